import { expect, test } from 'vitest';
import {
  autostartSavedText,
  autostartText,
  buildActionGroups,
  captureMenuLabel,
  smartToggleDisabled,
  todoMenuLabel,
  updateMenuEntry,
} from './menu-rules';
import type { LocalPet } from './records';

const petWith = (names: string[], defaultAction = 'idle'): LocalPet => ({
  petKey: 'p',
  name: 'P',
  resourceVersion: 1,
  format: 'f',
  defaultAction,
  coverPath: '',
  manifestPath: null,
  resourcePath: null,
  manifest: null,
  actions: Object.fromEntries(names.map((name) => [name, {}])),
});

const shape = (pet: LocalPet | null) => buildActionGroups(pet).map((g) => [g.label, g.actions]);

test.each([
  ['no pet', null, []],
  ['only hidden and default actions', petWith(['idle', 'walk', 'walk_left', 'walk_right', 'picked_up', 'rest'], 'rest'), []],
  [
    'the preview pet',
    petWith(['idle', 'picked_up', 'typing', 'walk_right', 'greet', 'wave', 'sleep']),
    [
      ['互动', ['greet']],
      ['日常', ['sleep', 'typing']],
      ['更多', ['wave']],
    ],
  ],
  [
    'fixed order inside groups, empty groups dropped',
    petWith(['sad', 'poked', 'attack', 'happy']),
    [
      ['互动', ['poked', 'happy', 'sad']],
      ['特别', ['attack']],
    ],
  ],
  [
    'unnamed actions after built-in ones, in locale order',
    petWith(['zeta', 'wave', 'alpha', 'Beta']),
    [['更多', ['wave', 'alpha', 'Beta', 'zeta']]],
  ],
  ['the default action is never listed', petWith(['greet', 'wave'], 'wave'), [['互动', ['greet']]]],
])('buildActionGroups: %s', (_name, pet, expected) => expect(shape(pet)).toEqual(expected));

test.each([
  [0, '离线待办', '离线待办'],
  [3, '离线待办，3 件未完成', '离线待办 · 3 件未完成'],
])('todo entry with %i open', (count, label, title) => expect(todoMenuLabel(count)).toEqual({ label, title }));

test.each([
  [true, '正在截屏', '正在截屏…'],
  [false, '区域截屏', '区域截屏'],
])('capture entry while capturing %j', (capturing, label, title) => expect(captureMenuLabel(capturing)).toEqual({ label, title }));

test.each([
  ['checking', false, '正在检查更新', '正在检查…', true],
  ['idle', false, '检查更新', '检查更新', false],
  ['available', true, '安装新版本', '安装新版本', false],
  ['downloading', true, '安装新版本', '安装新版本', true],
  ['error', true, '安装新版本', '安装新版本', false],
  ['ready', false, '检查更新', '检查更新', false],
] as const)('update entry in %s (offer %j)', (status, available, label, title, disabled) =>
  expect(updateMenuEntry(status, available)).toEqual({ label, title, disabled }),
);

test.each([
  ['loading', '正在读取…'],
  ['saving', '正在保存…'],
  ['idle', '开机启动'],
] as const)('autostart entry while %s', (status, text) => expect(autostartText(status)).toBe(text));

test.each([
  [true, '已开启开机启动'],
  [false, '已关闭开机启动'],
])('autostart read back %j', (enabled, text) => expect(autostartSavedText(enabled)).toBe(text));

test.each([
  [true, false, false],
  [false, false, true],
  [false, true, false],
  [true, true, false],
])('smart switch: can walk %j, on %j, disabled %j', (can, on, disabled) => expect(smartToggleDisabled(can, on)).toBe(disabled));
