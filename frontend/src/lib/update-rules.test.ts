import { expect, test } from 'vitest';
import type { AppUpdateDownloadEvent, AppUpdateStatus } from './records';
import {
  type DownloadProgress,
  applyDownloadEvent,
  isUpdateAvailable,
  installRunning,
  mayCheck,
  noUpdateMessage,
  notesLine,
  updatePercent,
} from './update-rules';

const offer = (available: boolean, configured = true): AppUpdateStatus => ({
  configured,
  available,
  currentVersion: '0.1.0',
  version: available ? '0.2.0' : null,
  notes: null,
  date: null,
});

test.each([
  [null, 'idle', false],
  [offer(true), 'available', true],
  [offer(true), 'downloading', true],
  [offer(true), 'error', true],
  [offer(true), 'ready', false],
  [offer(false), 'idle', false],
] as const)('isUpdateAvailable %#', (info, status, expected) => expect(isUpdateAvailable(info, status)).toBe(expected));

test.each([
  [false, 'idle', true],
  [false, 'available', true],
  [false, 'error', true],
  [true, 'checking', false],
  [false, 'downloading', false],
  [false, 'ready', false],
] as const)('mayCheck(in flight %j, %s) is %j', (inFlight, status, expected) => expect(mayCheck(inFlight, status)).toBe(expected));

test.each([
  ['idle', false],
  ['checking', false],
  ['available', false],
  ['downloading', true],
  ['ready', true],
  ['error', false],
] as const)('installRunning(%s) is %j', (status, expected) => expect(installRunning(status)).toBe(expected));

test.each([
  [true, '当前已是最新版'],
  [false, '开发版本未配置更新源'],
])('no update, configured %j: %j', (configured, text) => expect(noUpdateMessage(offer(false, configured))).toBe(text));

const start = (contentLength: number | null): AppUpdateDownloadEvent => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength: number): AppUpdateDownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const FINISHED: AppUpdateDownloadEvent = { event: 'Finished' };

test.each([
  ['known total', [start(100), chunk(30), chunk(25)], { downloaded: 55, total: 100 }, 55],
  ['finished fills a known total', [start(100), chunk(30), FINISHED], { downloaded: 100, total: 100 }, 100],
  ['null length', [start(null), chunk(30), FINISHED], { downloaded: 30, total: null }, 0],
  ['zero length counts as unknown', [start(0), chunk(5)], { downloaded: 5, total: null }, 0],
  ['missing chunk length', [start(10), { event: 'Progress', data: {} } as AppUpdateDownloadEvent], { downloaded: 0, total: 10 }, 0],
  ['more than announced', [start(10), chunk(15)], { downloaded: 15, total: 10 }, 100],
  ['start resets', [start(10), chunk(5), start(20)], { downloaded: 0, total: 20 }, 0],
])('download progress: %s', (_name, events, expected, percent) => {
  const progress = events.reduce<DownloadProgress>(applyDownloadEvent, { downloaded: 0, total: null });
  expect(progress).toEqual(expected);
  expect(updatePercent(progress)).toBe(percent);
});

test.each([
  [{ downloaded: 1, total: 200 }, 1],
  [{ downloaded: 1, total: 3 }, 33],
  [{ downloaded: 2, total: 3 }, 67],
])('updatePercent(%j) is %i (halves up)', (progress, percent) => expect(updatePercent(progress)).toBe(percent));

test.each([
  [null, ''],
  ['', ''],
  ['   \n  ', ''],
  ['  新增动作。 ', '新增动作。'],
  ['第一行\n第二行', '第一行'],
  ['长'.repeat(80), '长'.repeat(72)],
])('notesLine(%j) is %j', (notes, line) => expect(notesLine(notes)).toBe(line));
