// Region capture as the page starts it, the toast that reports it, and copying an error text.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/error-text';
import { captureScreenRegion } from '../../lib/native';

const TOAST_MS = 2_800;
export const CAPTURED_TEXT = '截屏已到粘贴板';
export const COPIED_TEXT = '错误信息已复制';
export const COPY_FAILED_TEXT = '无法复制错误信息，请稍后重试';

export type ToastTone = 'success' | 'error';
export interface Toast {
  message: string;
  tone: ToastTone;
}

type ScreenshotStatus = 'idle' | 'capturing';

export interface CaptureDeps {
  markActivity: () => void;
  closeMenu: () => void;
}

/** The clipboard interface when the web view offers it, else the document's copy command. */
async function writeClipboard(text: string): Promise<void> {
  if (typeof navigator.clipboard?.writeText === 'function') {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.setAttribute('aria-hidden', 'true');
  Object.assign(area.style, { position: 'fixed', top: '0', left: '0', opacity: '0', pointerEvents: 'none' });
  document.body.append(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error('copy refused');
  } finally {
    area.remove();
  }
}

export function useCapture(deps: CaptureDeps) {
  const [screenshotStatus, setScreenshotStatus] = useState<ScreenshotStatus>('idle');
  const [toast, setToast] = useState<Toast | null>(null);
  const latest = useRef(deps);
  latest.current = deps;
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const capturing = useRef(false);

  const showToast = useCallback((message: string, tone: ToastTone = 'success') => {
    if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    setToast({ message, tone });
    toastTimer.current = setTimeout(() => {
      toastTimer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);

  const captureRegion = useCallback(() => {
    if (capturing.current) return;
    capturing.current = true;
    const d = latest.current;
    d.markActivity();
    setScreenshotStatus('capturing');
    d.closeMenu();
    captureScreenRegion()
      .then(
        () => showToast(CAPTURED_TEXT, 'success'),
        (error: unknown) => showToast(errorText(error), 'error'),
      )
      .finally(() => {
        capturing.current = false;
        setScreenshotStatus('idle');
      });
  }, [showToast]);

  const copyErrorText = useCallback(
    (text: string) => {
      writeClipboard(text).then(
        () => showToast(COPIED_TEXT, 'success'),
        () => showToast(COPY_FAILED_TEXT, 'error'),
      );
    },
    [showToast],
  );

  useEffect(
    () => () => {
      if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    },
    [],
  );

  return { screenshotStatus, toast, captureRegion, showToast, copyErrorText };
}
