// Update prompt rules: what is on offer, the download's progress and the short notes line.
import type { AppUpdateDownloadEvent, AppUpdateStatus } from './records';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

export const NO_PROGRESS: DownloadProgress = { downloaded: 0, total: null };

export const UP_TO_DATE_TEXT = '当前已是最新版';
export const NOT_CONFIGURED_TEXT = '开发版本未配置更新源';
export const CHECK_FAILED_TEXT = '检查失败，请稍后重试';
export const INSTALL_FAILED_TEXT = '更新失败，请稍后重试';

const NOTES_MAX = 72;

export function isUpdateAvailable(info: AppUpdateStatus | null, status: UpdateStatus): boolean {
  return info?.available === true && status !== 'ready';
}

/** From the start of a download until the restart: nothing a check says may change the prompt then. */
export function installRunning(status: UpdateStatus): boolean {
  return status === 'downloading' || status === 'ready';
}

/** A timed or manual check does nothing while another runs or an install is under way. */
export function mayCheck(inFlight: boolean, status: UpdateStatus): boolean {
  return !inFlight && !installRunning(status);
}

/** What a manual check that found nothing says; a timed one says nothing. */
export function noUpdateMessage(answer: AppUpdateStatus): string {
  return answer.configured ? UP_TO_DATE_TEXT : NOT_CONFIGURED_TEXT;
}

export function applyDownloadEvent(progress: DownloadProgress, message: AppUpdateDownloadEvent): DownloadProgress {
  switch (message.event) {
    case 'Started':
      return { downloaded: 0, total: message.data?.contentLength || null };
    case 'Progress':
      return { ...progress, downloaded: progress.downloaded + (message.data?.chunkLength ?? 0) };
    case 'Finished':
      return progress.total === null ? progress : { ...progress, downloaded: progress.total };
    default:
      return progress;
  }
}

/** Whole percent, halves up, never above 100; 0 without a known total. */
export function updatePercent({ downloaded, total }: DownloadProgress): number {
  if (!total) return 0;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

/** The first line of the notes, trimmed, at most 72 characters; empty when there is none. */
export function notesLine(notes: string | null | undefined): string {
  if (!notes) return '';
  const trimmed = notes.trim();
  const cut = trimmed.indexOf('\n');
  return [...(cut < 0 ? trimmed : trimmed.slice(0, cut))].slice(0, NOTES_MAX).join('');
}
