// The prompt that offers a new version and shows its download.
import { CheckCircle, CloudArrowDown, ShieldCheck, WarningCircle, X } from '@phosphor-icons/react';
import type { AppUpdateStatus } from '../../lib/records';
import { type DownloadProgress, INSTALL_FAILED_TEXT, type UpdateStatus, notesLine, updatePercent } from '../../lib/update-rules';

const LATER = '稍后提醒';

interface UpdateBubbleProps {
  info: AppUpdateStatus | null;
  status: UpdateStatus;
  progress: DownloadProgress;
  error: string;
  onInstall: () => void;
  onLater: () => void;
  onRestart: () => void;
}

export function UpdateBubble({ info, status, progress, error, onInstall, onLater, onRestart }: UpdateBubbleProps) {
  const ready = status === 'ready';
  const downloading = status === 'downloading';
  const percent = updatePercent(progress);
  const notes = notesLine(info?.notes);
  return (
    <section className="update-bubble" data-window-interactive="" aria-live="polite" aria-labelledby="update-title">
      {!downloading && !ready ? (
        <button type="button" className="bubble-close" aria-label={LATER} title={LATER} onClick={onLater}>
          <X size={17} weight="bold" />
        </button>
      ) : null}
      <div className="update-heading">
        {ready ? <CheckCircle size={21} weight="fill" /> : <CloudArrowDown size={21} weight="fill" />}
        <div>
          <h2 id="update-title">{ready ? '新版本准备好了' : `发现新版本 v ${info?.version ?? ''}`}</h2>
          <p>{ready ? '重启后即可使用本次更新' : `当前版本 v ${info?.currentVersion || '-'}`}</p>
        </div>
      </div>
      {status === 'error' ? (
        <p className="update-error" role="alert">
          <WarningCircle size={16} weight="fill" />
          {error || INSTALL_FAILED_TEXT}
        </p>
      ) : downloading ? (
        <div className="update-download" aria-label={`正在下载更新 ${percent}%`}>
          <div className="update-progress-track">
            <span style={{ width: `${percent}%` }} />
          </div>
          <p>{progress.total ? `正在下载 ${percent}%` : '正在准备下载…'}</p>
        </div>
      ) : notes && !ready ? (
        <p className="update-notes">{notes}</p>
      ) : null}
      <div className="update-actions">
        {ready ? (
          <button type="button" className="update-primary" onClick={onRestart}>
            立即重启
          </button>
        ) : (
          <>
            <button type="button" className="update-later" disabled={downloading} onClick={onLater}>
              稍后
            </button>
            <button type="button" className="update-primary" disabled={downloading} onClick={onInstall}>
              {status === 'error' ? '重新下载' : '立即更新'}
            </button>
          </>
        )}
      </div>
      <p className="update-safe-note">
        <ShieldCheck size={14} weight="fill" />
        安装包会先校验签名
      </p>
    </section>
  );
}
