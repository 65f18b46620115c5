// The pet menu's rules: how the pet's actions are grouped, and what each quick tool says in each state.
import { ACTION_DISPLAY_NAMES } from './pet-actions';
import type { LocalPet } from './records';
import type { UpdateStatus } from './update-rules';

export interface ActionGroup {
  key: string;
  label: string;
  actions: string[];
}

export const ACTION_MENU_GROUPS: readonly ActionGroup[] = [
  { key: 'interaction', label: '互动', actions: ['poked', 'petted', 'touch_head', 'greet', 'happy', 'sad'] },
  { key: 'daily', label: '日常', actions: ['waiting', 'sleep', 'typing', 'play', 'eat', 'jump'] },
  { key: 'special', label: '特别', actions: ['attack'] },
];
const OTHER_GROUP = { key: 'other', label: '更多' };

export const MENU_HIDDEN_ACTIONS: readonly string[] = ['idle', 'walk', 'walk_left', 'walk_right', 'picked_up'];

const DISPLAY_ORDER = new Map(ACTION_DISPLAY_NAMES.map(([name], index) => [name, index]));
const GROUPED = new Set(ACTION_MENU_GROUPS.flatMap((group) => group.actions));

/** Built-in names in the display-name order, then the rest in locale-aware order. */
function compareOther(a: string, b: string): number {
  const ia = DISPLAY_ORDER.get(a);
  const ib = DISPLAY_ORDER.get(b);
  if (ia !== undefined && ib !== undefined) return ia - ib;
  if (ia !== undefined) return -1;
  if (ib !== undefined) return 1;
  return a.localeCompare(b);
}

export function buildActionGroups(pet: LocalPet | null | undefined): ActionGroup[] {
  const actions = pet && typeof pet.actions === 'object' && pet.actions !== null ? Object.keys(pet.actions) : [];
  const listed = new Set(actions.filter((name) => name !== pet?.defaultAction && !MENU_HIDDEN_ACTIONS.includes(name)));
  const groups = ACTION_MENU_GROUPS.map((group) => ({ ...group, actions: group.actions.filter((name) => listed.has(name)) }));
  const other = [...listed].filter((name) => !GROUPED.has(name)).sort(compareOther);
  return [...groups, { ...OTHER_GROUP, actions: other }].filter((group) => group.actions.length > 0);
}

const TODO_TOOL = '离线待办';

export function todoMenuLabel(count: number): { label: string; title: string } {
  if (count <= 0) return { label: TODO_TOOL, title: TODO_TOOL };
  return { label: `${TODO_TOOL}，${count} 件未完成`, title: `${TODO_TOOL} · ${count} 件未完成` };
}

export function captureMenuLabel(capturing: boolean): { label: string; title: string } {
  return capturing ? { label: '正在截屏', title: '正在截屏…' } : { label: '区域截屏', title: '区域截屏' };
}

export function updateMenuEntry(status: UpdateStatus, available: boolean): { label: string; title: string; disabled: boolean } {
  const disabled = status === 'checking' || status === 'downloading';
  if (status === 'checking') return { label: '正在检查更新', title: '正在检查…', disabled };
  const text = available ? '安装新版本' : '检查更新';
  return { label: text, title: text, disabled };
}

export type AutostartStatus = 'loading' | 'idle' | 'saving';

export function autostartText(status: AutostartStatus): string {
  if (status === 'loading') return '正在读取…';
  return status === 'saving' ? '正在保存…' : '开机启动';
}

/** A switched-on smart action can always be switched off. */
export function smartToggleDisabled(canSmartWalk: boolean, smartEnabled: boolean): boolean {
  return !canSmartWalk && !smartEnabled;
}

export const AUTOSTART_ON_TEXT = '已开启开机启动';
export const AUTOSTART_OFF_TEXT = '已关闭开机启动';

export function autostartSavedText(enabled: boolean): string {
  return enabled ? AUTOSTART_ON_TEXT : AUTOSTART_OFF_TEXT;
}
