// Claim-code input rules and the claim bubble's progress wording.
import type { ClaimProgress } from './records';

export const CLAIM_CODE_LENGTH = 12;
const GROUP_SIZE = 4;

export const CLAIM_IDLE_MESSAGE = '领取后会安全保存在本机';
export const CLAIM_CODE_INCOMPLETE_TEXT = '请输入完整的 12 位领取码';
const VALIDATING_LABEL = '正在验证领取码…';
const INSTALLING_LABEL = '正在搭建本地小窝…';
const DOWNLOADING_LABEL = '正在下载桌宠资源…';
const DOWNLOAD_COUNT_PREFIX = '下载资源 ';

export const IDLE_PROGRESS: ClaimProgress = {
  phase: 'idle' as ClaimProgress['phase'],
  message: CLAIM_IDLE_MESSAGE,
  completedFiles: 0,
  totalFiles: 0,
  concurrency: 0,
};

export const VALIDATING_PROGRESS: ClaimProgress = {
  phase: 'validating',
  message: VALIDATING_LABEL,
  completedFiles: 0,
  totalFiles: 0,
  concurrency: 0,
};

/** Capitals, O as 0, I and L as 1, only A-Z and 0-9, at most 12, in groups of four. */
export function formatClaimCode(value: string): string {
  const plain = value
    .toUpperCase()
    .replace(/O/g, '0')
    .replace(/[IL]/g, '1')
    .replace(/[^A-Z0-9]/g, '')
    .slice(0, CLAIM_CODE_LENGTH);
  const groups: string[] = [];
  for (let start = 0; start < plain.length; start += GROUP_SIZE) groups.push(plain.slice(start, start + GROUP_SIZE));
  return groups.join('-');
}

export function enteredLength(code: string): number {
  return code.replace(/-/g, '').length;
}

export function isCompleteCode(code: string): boolean {
  return enteredLength(code) === CLAIM_CODE_LENGTH;
}

/** 0 validating, 1 downloading, 2 installing (and completed). */
export function claimStage(phase: string): number {
  if (phase === 'installing' || phase === 'completed') return 2;
  return phase === 'downloading' ? 1 : 0;
}

export function busyLabel(progress: ClaimProgress): string {
  if (progress.phase === 'validating') return VALIDATING_LABEL;
  if (progress.phase === 'installing' || progress.phase === 'completed') return INSTALLING_LABEL;
  if (progress.totalFiles !== 0) return `${DOWNLOAD_COUNT_PREFIX}${progress.completedFiles}/${progress.totalFiles}`;
  return DOWNLOADING_LABEL;
}
