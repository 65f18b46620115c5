import { expect, test } from 'vitest';
import { busyLabel, claimStage, enteredLength, formatClaimCode, isCompleteCode } from './claim-code';
import type { ClaimProgress } from './records';

test.each([
  ['', ''],
  ['abcd', 'ABCD'],
  ['abcde', 'ABCD-E'],
  ['abcd-efgh-j', 'ABCD-EFGH-J'],
  ['oOiIlL', '0011-11'],
  [' ab cd\tef ', 'ABCD-EF'],
  ['éa中b-c', 'ABC'],
  ['ABCDEFGHJKMNPQRS', 'ABCD-EFGH-JKMN'],
  ['ABCD-', 'ABCD'],
  ['abc-d-e', 'ABCD-E'],
  ['!!!', ''],
])('formatClaimCode(%j) is %j', (input, expected) => {
  expect(formatClaimCode(input)).toBe(expected);
});

test.each([
  ['', 0, false],
  ['ABCD-EFGH-JKM', 11, false],
  ['ABCD-EFGH-JKMN', 12, true],
])('%j has %i characters entered', (code, length, complete) => {
  expect(enteredLength(code)).toBe(length);
  expect(isCompleteCode(code)).toBe(complete);
});

const progress = (phase: string, completedFiles: number, totalFiles: number): ClaimProgress => ({
  phase: phase as ClaimProgress['phase'],
  message: 'm',
  completedFiles,
  totalFiles,
  concurrency: 0,
});

test.each([
  ['validating', 0, 0, 0, '正在验证领取码…'],
  ['downloading', 3, 6, 1, '下载资源 3/6'],
  ['downloading', 0, 0, 1, '正在下载桌宠资源…'],
  ['installing', 6, 6, 2, '正在搭建本地小窝…'],
  ['completed', 6, 6, 2, '正在搭建本地小窝…'],
  ['idle', 0, 0, 0, '正在下载桌宠资源…'],
])('phase %s with %i/%i: stage %i, label %j', (phase, done, total, stage, label) => {
  expect(claimStage(phase)).toBe(stage);
  expect(busyLabel(progress(phase, done, total))).toBe(label);
});
