// The panel in which the user claims a pet with a 12-character code.
import { ArrowSquareOut, CheckCircle, CloudArrowDown, PawPrint, ShieldCheck, WarningCircle, X } from '@phosphor-icons/react';
import { CLAIM_IDLE_MESSAGE, busyLabel, claimStage, isCompleteCode } from '../../lib/claim-code';
import { closeAppWindow, openHomepageOrLog } from '../../lib/native';
import type { DesktopState } from '../../lib/records';
import { useClaim } from './use-claim';

const CLOSE_BUBBLE = '关闭领取框';
const CLOSE_APP = '关闭应用';
const TITLE_REPLACE = '换一只桌宠';
const TITLE_FIRST = '领取你的桌宠';
const CODE_LABEL = '12 位领取码';
const CODE_PLACEHOLDER = '输入 12 位领取码';
const CLAIM_BUTTON = '开始领取';
const CREATE_LINK = '没有领取码？去创建';
const STAGES = [0, 1, 2] as const;

interface ClaimBubbleProps {
  hasPet: boolean;
  onClaimed: (state: DesktopState) => void;
  onCancel: () => void;
}

export function ClaimBubble({ hasPet, onClaimed, onCancel }: ClaimBubbleProps) {
  const { code, busy, progress, error, change, submit } = useClaim(onClaimed);
  const closeLabel = hasPet ? CLOSE_BUBBLE : CLOSE_APP;
  const stage = claimStage(progress.phase);
  return (
    <section className="claim-bubble" data-window-interactive="" aria-labelledby="claim-title">
      <button
        type="button"
        className="bubble-close"
        aria-label={closeLabel}
        title={closeLabel}
        onClick={hasPet ? onCancel : () => void closeAppWindow()}
      >
        <X size={18} weight="bold" />
      </button>
      <div className="bubble-title-row">
        <PawPrint size={22} weight="fill" aria-hidden="true" />
        <h1 id="claim-title">{hasPet ? TITLE_REPLACE : TITLE_FIRST}</h1>
        <PawPrint size={22} weight="fill" aria-hidden="true" />
      </div>
      <form onSubmit={submit}>
        <label htmlFor="claim-code">{CODE_LABEL}</label>
        <div className={error ? 'claim-input-wrap has-error' : 'claim-input-wrap'}>
          <input
            id="claim-code"
            type="text"
            value={code}
            placeholder={CODE_PLACEHOLDER}
            autoComplete="off"
            spellCheck={false}
            inputMode="text"
            disabled={busy}
            onChange={(event) => change(event.target.value)}
          />
        </div>
        <button type="submit" className="claim-button" disabled={busy || !isCompleteCode(code)}>
          {busy ? <CloudArrowDown size={22} weight="bold" /> : <PawPrint size={22} weight="fill" />}
          {busy ? busyLabel(progress) : CLAIM_BUTTON}
        </button>
        <button type="button" className="claim-create-link" disabled={busy} onClick={() => void openHomepageOrLog()}>
          {CREATE_LINK}
          <ArrowSquareOut size={13} weight="bold" />
        </button>
      </form>
      {error ? (
        <p className="claim-message is-error" role="alert">
          <WarningCircle size={17} weight="fill" />
          {error}
        </p>
      ) : busy ? (
        <p className="claim-message" role="status" aria-live="polite">
          <CloudArrowDown size={17} weight="fill" />
          {progress.message}
        </p>
      ) : (
        <p className="claim-message">
          <ShieldCheck size={17} weight="fill" />
          {CLAIM_IDLE_MESSAGE}
        </p>
      )}
      {busy ? (
        <div className="build-progress" aria-label={progress.message}>
          {STAGES.map((mark) => (
            <span key={mark} className={mark <= stage ? 'is-complete' : undefined}>
              {mark < stage ? <CheckCircle size={14} weight="fill" /> : null}
            </span>
          ))}
        </div>
      ) : null}
    </section>
  );
}
