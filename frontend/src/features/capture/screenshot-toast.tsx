// The small box that reports a region capture, with a copy button for errors.
import { CheckCircle, Copy, WarningCircle } from '@phosphor-icons/react';
import type { Toast } from './use-capture';

const COPY_LABEL = '复制错误信息';

interface ScreenshotToastProps {
  toast: Toast;
  onCopyError: (text: string) => void;
}

export function ScreenshotToast({ toast, onCopyError }: ScreenshotToastProps) {
  const isError = toast.tone === 'error';
  return (
    <div
      className={isError ? 'screenshot-toast is-error' : 'screenshot-toast is-success'}
      data-window-interactive=""
      role={isError ? 'alert' : 'status'}
      aria-live="polite"
    >
      {isError ? <WarningCircle size={17} weight="fill" /> : <CheckCircle size={17} weight="fill" />}
      <span>{toast.message}</span>
      {isError ? (
        <button
          type="button"
          className="screenshot-toast-copy"
          aria-label={COPY_LABEL}
          title={COPY_LABEL}
          onClick={() => onCopyError(toast.message)}
        >
          <Copy size={15} weight="bold" />
          复制
        </button>
      ) : null}
    </div>
  );
}
