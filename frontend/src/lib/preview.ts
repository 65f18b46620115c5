// The browser preview's stand-ins for the native commands: local storage, timers and the built-in pet.
import type {
  AppUpdateDownloadEvent,
  AppUpdateStatus,
  CaptureResult,
  ClaimProgress,
  CursorPosition,
  DesktopState,
  LocalAction,
  LocalPet,
  PetMoveResult,
  SpeechLine,
  TodoFields,
  TodoItem,
  TodoUpdate,
} from './records';
import type { PageStorage } from './page-storage';
import { hasPreviewSwitch } from './preview-switches';

export const PREVIEW_VERSION = '0.0.x';
export const PREVIEW_RESTART_EVENT = 'quorvel-preview-restart';
export const PREVIEW_CLOSE_EVENT = 'quorvel-preview-close';

export const TODO_NOT_FOUND = '没有找到这条待办';
export const CLAIM_CODE_INCOMPLETE = '请输入完整的 12 位领取码';
export const CAPTURE_NEEDS_DESKTOP = '区域截屏请在ZorblinNimb 桌面客户端中使用';

const CLAIM_CODE_LENGTH = 12;
const CLAIM_VALIDATE_MS = 1_600;
const CLAIM_DOWNLOAD_MS = 600;
const CLAIM_INSTALL_MS = 400;
const MOCK_REPLY_MS = 450;
const INSTALL_CHUNKS = 10;
const INSTALL_CHUNK_MS = 90;
const INSTALL_CHUNK_BYTES = 10;
const PREVIEW_CURRENT_VERSION = '0.1.0';
const MOCK_UPDATE_VERSION = '0.2.0';
const MOCK_UPDATE_NOTES = '新增更自然的桌宠动作，并优化本地资源加载。';
const ID_SUFFIX_CHARS = 6;

export interface PreviewDeps {
  storage: PageStorage;
  pet: LocalPet;
  now: () => number;
  random: () => number;
  wait: (ms: number) => Promise<void>;
  search: () => string;
  dispatch: (eventName: string) => void;
  openWindow: (url: string, target: string, features: string) => void;
  homepageUrl: string;
}

interface ReminderSettings {
  reminderContentHidden: boolean;
  reminderRepeatMinutes: number | null;
}

/** Hiding and repeating only mean something for an entry that has a reminder. */
function reminderSettings(fields: TodoFields): ReminderSettings {
  const reminderMinutes = fields.reminderMinutes ?? null;
  const hasReminder = reminderMinutes !== null;
  return {
    reminderContentHidden: hasReminder && fields.reminderContentHidden === true,
    reminderRepeatMinutes: hasReminder ? (fields.reminderRepeatMinutes ?? null) : null,
  };
}

function withoutSeparators(code: string): string {
  return code.replace(/[\s-]/g, '').toUpperCase();
}

export type Preview = ReturnType<typeof createPreview>;

export function createPreview(deps: PreviewDeps) {
  const { storage, now, wait } = deps;

  /** Applies `change` to every entry with the id; no entry with it is the operation's failure. */
  const changeTodo = async (id: string, change: (item: TodoItem) => TodoItem): Promise<TodoItem> => {
    const todos = storage.readPreviewTodos();
    let changed: TodoItem | undefined;
    const next = todos.map((item) => {
      if (item.id !== id) return item;
      changed = change(item);
      return changed;
    });
    if (changed === undefined) throw TODO_NOT_FOUND;
    storage.writePreviewTodos(next);
    return changed;
  };

  const newTodoId = (createdAt: number): string =>
    `${createdAt}-${deps.random().toString(36).slice(2, 2 + ID_SUFFIX_CHARS)}`;

  return {
    getAppVersion: async (): Promise<string> => PREVIEW_VERSION,
    loadDesktopState: async (): Promise<DesktopState> => storage.readPreviewState(),
    loadActionSpeech: async (_actionName: string, action?: LocalAction | null): Promise<SpeechLine[]> =>
      Array.isArray(action?.speechLines) ? action.speechLines : [],
    getAutostartEnabled: async (): Promise<boolean> => storage.readPreviewAutostart(),
    setAutostartEnabled: async (enabled: boolean): Promise<boolean> => {
      storage.writePreviewAutostart(enabled);
      return enabled;
    },

    loadTodos: async (): Promise<TodoItem[]> => storage.readPreviewTodos(),
    createTodo: async (fields: TodoFields): Promise<TodoItem> => {
      const createdAt = now();
      const item: TodoItem = {
        id: newTodoId(createdAt),
        title: fields.title.trim(),
        createdAt,
        dueAt: fields.dueAt ?? null,
        reminderMinutes: fields.reminderMinutes ?? null,
        ...reminderSettings(fields),
        remindedAt: null,
        completedAt: null,
      };
      storage.writePreviewTodos([item, ...storage.readPreviewTodos()]);
      return item;
    },
    updateTodo: (fields: TodoUpdate): Promise<TodoItem> => {
      const dueAt = fields.dueAt ?? null;
      const reminderMinutes = fields.reminderMinutes ?? null;
      const settings = reminderSettings(fields);
      return changeTodo(fields.id, (item) => {
        const timingChanged =
          item.dueAt !== dueAt ||
          item.reminderMinutes !== reminderMinutes ||
          item.reminderRepeatMinutes !== settings.reminderRepeatMinutes;
        return {
          ...item,
          title: fields.title.trim(),
          dueAt,
          reminderMinutes,
          ...settings,
          remindedAt: timingChanged ? null : item.remindedAt,
        };
      });
    },
    setTodoCompleted: (id: string, completed: boolean): Promise<TodoItem> =>
      changeTodo(id, (item) => ({ ...item, completedAt: completed ? now() : null })),
    markTodoReminded: (id: string): Promise<TodoItem> => changeTodo(id, (item) => ({ ...item, remindedAt: now() })),
    deleteTodo: async (id: string): Promise<void> => {
      const todos = storage.readPreviewTodos();
      const rest = todos.filter((item) => item.id !== id);
      if (rest.length === todos.length) throw TODO_NOT_FOUND;
      storage.writePreviewTodos(rest);
    },

    claimPet: async (claimCode: string, onProgress: (progress: ClaimProgress) => void): Promise<DesktopState> => {
      onProgress({ phase: 'validating', message: '正在验证领取码…', completedFiles: 0, totalFiles: 0, concurrency: 0 });
      await wait(CLAIM_VALIDATE_MS);
      if ([...withoutSeparators(claimCode)].length !== CLAIM_CODE_LENGTH) throw CLAIM_CODE_INCOMPLETE;
      onProgress({
        phase: 'downloading',
        message: '正在下载桌宠资源 3/6',
        completedFiles: 3,
        totalFiles: 6,
        concurrency: 2,
      });
      await wait(CLAIM_DOWNLOAD_MS);
      onProgress({ phase: 'installing', message: '正在搭建本地小窝…', completedFiles: 6, totalFiles: 6, concurrency: 1 });
      await wait(CLAIM_INSTALL_MS);
      const state: DesktopState = { pet: deps.pet, claimedAt: Math.floor(now() / 1000) };
      storage.writePreviewState(state);
      return state;
    },

    startWindowDrag: async (): Promise<void> => undefined,
    isPrimaryButtonDown: async (): Promise<boolean> => false,
    setWindowMode: async (): Promise<void> => undefined,
    getCursorPosition: async (): Promise<CursorPosition | null> => null,
    setPassthrough: async (): Promise<void> => undefined,
    movePetWindow: async (): Promise<PetMoveResult> => ({ hitBoundary: false, x: 0 }),

    checkAppUpdate: async (): Promise<AppUpdateStatus> => {
      if (!hasPreviewSwitch(deps.search(), 'mockUpdate')) {
        return {
          configured: false,
          available: false,
          currentVersion: PREVIEW_CURRENT_VERSION,
          version: null,
          notes: null,
          date: null,
        };
      }
      await wait(MOCK_REPLY_MS);
      return {
        configured: true,
        available: true,
        currentVersion: PREVIEW_CURRENT_VERSION,
        version: MOCK_UPDATE_VERSION,
        notes: MOCK_UPDATE_NOTES,
        date: new Date(now()).toISOString(),
      };
    },
    installAppUpdate: async (onEvent: (event: AppUpdateDownloadEvent) => void): Promise<void> => {
      onEvent({ event: 'Started', data: { contentLength: INSTALL_CHUNKS * INSTALL_CHUNK_BYTES } });
      for (let chunk = 0; chunk < INSTALL_CHUNKS; chunk += 1) {
        await wait(INSTALL_CHUNK_MS);
        onEvent({ event: 'Progress', data: { chunkLength: INSTALL_CHUNK_BYTES } });
      }
      onEvent({ event: 'Finished' });
    },
    restartApp: async (): Promise<void> => deps.dispatch(PREVIEW_RESTART_EVENT),
    captureScreenRegion: async (): Promise<CaptureResult> => {
      if (!hasPreviewSwitch(deps.search(), 'mockCapture')) throw CAPTURE_NEEDS_DESKTOP;
      await wait(MOCK_REPLY_MS);
      return { copied: true, saved: true, path: null };
    },
    closeAppWindow: async (): Promise<void> => deps.dispatch(PREVIEW_CLOSE_EVENT),
    openHomepage: async (): Promise<void> => deps.openWindow(deps.homepageUrl, '_blank', 'noopener,noreferrer'),
  };
}
