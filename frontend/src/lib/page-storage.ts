// The page's entries in the web view's local storage, with the fallbacks of their readers.
import { type DesktopState, type LocalPet, type TodoItem, nothingClaimed } from './records';
import { hasPreviewSwitch } from './preview-switches';
import {
  flagFromText,
  flagToText,
  petScaleFromText,
  petScaleToText,
  promptAllowedBy,
  snoozeFor,
} from './settings';
import { normalizeTodoList } from './todo-records';

export const SMART_ACTION_KEY = 'quorvel.nimb.smart-action';
export const PET_SCALE_KEY = 'quorvel.nimb.pet-scale';
export const UPDATE_SNOOZE_KEY = 'quorvel.nimb.update-snooze';
export const PREVIEW_STATE_KEY = 'quorvel.nimb.preview-state';
export const PREVIEW_TODOS_KEY = 'quorvel.nimb.preview-todos';
export const PREVIEW_AUTOSTART_KEY = 'quorvel.nimb.preview-autostart';

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface PageStorageDeps {
  /** Asked at every use: reaching local storage can itself throw (blocked storage). */
  store: () => StorageLike;
  now: () => number;
  /** The page address's query text, read at each call (the switch fresh). */
  search: () => string;
}

export type PageStorage = ReturnType<typeof createPageStorage>;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function createPageStorage({ store, now, search }: PageStorageDeps) {
  const read = (key: string): string | null => {
    try {
      return store().getItem(key);
    } catch {
      return null;
    }
  };
  const writeIgnoringFailure = (key: string, value: string): void => {
    try {
      store().setItem(key, value);
    } catch {
      // A setting that cannot be kept only falls back to its default next time.
    }
  };
  const parsed = (key: string): unknown => {
    const text = read(key);
    if (text === null) return null;
    try {
      return JSON.parse(text);
    } catch {
      return null;
    }
  };

  return {
    readSmartAction: (): boolean => flagFromText(read(SMART_ACTION_KEY)),
    writeSmartAction: (enabled: boolean): void => writeIgnoringFailure(SMART_ACTION_KEY, flagToText(enabled)),

    readPetScale: (): number => petScaleFromText(read(PET_SCALE_KEY)),
    writePetScale: (scale: number): void => writeIgnoringFailure(PET_SCALE_KEY, petScaleToText(scale)),

    updatePromptAllowed: (version: string): boolean => promptAllowedBy(read(UPDATE_SNOOZE_KEY), version, now()),
    snoozeUpdate: (version: string): void =>
      writeIgnoringFailure(UPDATE_SNOOZE_KEY, JSON.stringify(snoozeFor(version, now()))),

    readPreviewState: (): DesktopState => {
      if (hasPreviewSwitch(search(), 'fresh')) return nothingClaimed();
      const value = parsed(PREVIEW_STATE_KEY);
      if (!isRecord(value)) return nothingClaimed();
      // A record missing a key means that part is absent, never undefined.
      return {
        pet: isRecord(value.pet) ? (value.pet as unknown as LocalPet) : null,
        claimedAt: typeof value.claimedAt === 'number' ? value.claimedAt : null,
      };
    },
    /** A failure is the claim's failure: the claimed pet must not silently vanish. */
    writePreviewState: (state: DesktopState): void => store().setItem(PREVIEW_STATE_KEY, JSON.stringify(state)),

    readPreviewTodos: (): TodoItem[] => normalizeTodoList(parsed(PREVIEW_TODOS_KEY)),
    /** A failure is the calling operation's failure: a lost to-do must not look saved. */
    writePreviewTodos: (todos: TodoItem[]): void => store().setItem(PREVIEW_TODOS_KEY, JSON.stringify(todos)),

    readPreviewAutostart: (): boolean => flagFromText(read(PREVIEW_AUTOSTART_KEY)),
    writePreviewAutostart: (enabled: boolean): void => writeIgnoringFailure(PREVIEW_AUTOSTART_KEY, flagToText(enabled)),
  };
}
