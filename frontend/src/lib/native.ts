// The page's only road to the native side and to local storage: one function per
// command and shell operation, each answered natively in the pet window or by the
// browser preview's simulation. This is the one file that knows command names.
import { assetUrlFor } from './asset-url';
import { type NimbBridge, findBridge } from './bridge';
import { FAILURE_TEXTS, logFailure } from './failure-texts';
import { type PageStorage, createPageStorage } from './page-storage';
import { type Preview, createPreview } from './preview';
import { makePreviewPet } from './preview-pet';
import { hasPreviewSwitch } from './preview-switches';
import type {
  AppUpdateDownloadEvent,
  AppUpdateStatus,
  CaptureResult,
  ClaimProgress,
  CursorPosition,
  DesktopState,
  LocalAction,
  PetMoveResult,
  SpeechLine,
  TodoFields,
  TodoItem,
  TodoUpdate,
  WindowMode,
} from './records';
import { normalizeTodoList } from './todo-records';

export { normalizeTodo } from './todo-records';

const SHELL_APP_VERSION = 'shell|app_version';
const SHELL_START_DRAGGING = 'shell|window_start_dragging';
const SHELL_CLOSE_WINDOW = 'shell|window_close';

const DEFAULT_HOMEPAGE_URL = 'https://nimb.quorvel.example/';

/** The command arguments of one to-do entry: every key present, absent values as null. */
function todoArgs(fields: TodoFields) {
  return {
    title: fields.title,
    dueAt: fields.dueAt ?? null,
    reminderMinutes: fields.reminderMinutes ?? null,
    reminderContentHidden: fields.reminderContentHidden ?? false,
    reminderRepeatMinutes: fields.reminderRepeatMinutes ?? null,
  };
}

const nothing = (): void => undefined;

export type CommandLayer = ReturnType<typeof createCommandLayer>;

/** With a bridge every call goes to the native side; without one, to the preview. */
export function createCommandLayer(bridge: NimbBridge | undefined, preview: Preview, storage: PageStorage) {
  // The bridge's own promise, no other: the cursor poll calls this 20 times a second, and
  // each promise more costs the web process at rest. A bridge that throws at once still
  // answers through the promise.
  const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    try {
      return Promise.resolve((bridge as NimbBridge).invoke(command, args)) as Promise<T>;
    } catch (error) {
      return Promise.reject(error);
    }
  };

  /** A fresh channel per call; its handler is set before the command is sent. */
  const withChannel = <M, T>(command: string, args: Record<string, unknown>, onMessage: (message: M) => void) => {
    const channel = new (bridge as NimbBridge).Channel();
    channel.onmessage = (message) => onMessage(message as M);
    return call<T>(command, { ...args, onEvent: channel });
  };

  const native = bridge !== undefined;
  const choose = <A extends unknown[], R>(onNative: (...args: A) => Promise<R>, onPreview: (...args: A) => Promise<R>) =>
    native ? onNative : onPreview;

  const openHomepage = choose(() => call<null>('open_homepage').then(nothing), preview.openHomepage);

  return {
    isNative: native,
    toAssetUrl: (path: string | null | undefined): string =>
      assetUrlFor(path, native, (file, protocol) => (bridge as NimbBridge).convertFileSrc(file, protocol)),

    getAppVersion: choose(() => call<string>(SHELL_APP_VERSION), preview.getAppVersion),
    loadDesktopState: choose(() => call<DesktopState>('load_desktop_state'), preview.loadDesktopState),
    loadActionSpeech: choose(
      (actionName: string, _action?: LocalAction | null) => call<SpeechLine[]>('load_action_speech', { actionName }),
      preview.loadActionSpeech,
    ),
    getAutostartEnabled: choose(() => call<boolean>('get_autostart_enabled'), preview.getAutostartEnabled),
    setAutostartEnabled: choose(
      (enabled: boolean) => call<boolean>('set_autostart_enabled', { enabled }),
      preview.setAutostartEnabled,
    ),

    loadTodos: choose(() => call<unknown>('load_todos').then(normalizeTodoList), preview.loadTodos),
    createTodo: choose((fields: TodoFields) => call<TodoItem>('create_todo', todoArgs(fields)), preview.createTodo),
    updateTodo: choose(
      (fields: TodoUpdate) => call<TodoItem>('update_todo', { id: fields.id, ...todoArgs(fields) }),
      preview.updateTodo,
    ),
    setTodoCompleted: choose(
      (id: string, completed: boolean) => call<TodoItem>('set_todo_completed', { id, completed }),
      preview.setTodoCompleted,
    ),
    markTodoReminded: choose((id: string) => call<TodoItem>('mark_todo_reminded', { id }), preview.markTodoReminded),
    deleteTodo: choose((id: string) => call<null>('delete_todo', { id }).then(nothing), preview.deleteTodo),

    claimPet: choose(
      (claimCode: string, onProgress: (progress: ClaimProgress) => void) =>
        withChannel<ClaimProgress, DesktopState>('claim_pet', { claimCode }, onProgress),
      preview.claimPet,
    ),

    startWindowDrag: choose(() => call<null>(SHELL_START_DRAGGING).then(nothing), preview.startWindowDrag),
    isPrimaryButtonDown: choose(() => call<boolean>('is_primary_mouse_button_down'), preview.isPrimaryButtonDown),
    setWindowMode: choose(
      (mode: WindowMode, scale: number = 1) => call<null>('set_window_mode', { mode, scale }).then(nothing),
      (_mode: WindowMode, _scale?: number) => preview.setWindowMode(),
    ),
    getCursorPosition: choose(
      () => call<CursorPosition | null>('get_window_cursor_position'),
      preview.getCursorPosition,
    ),
    setPassthrough: choose(
      (passthrough: boolean) => call<null>('set_window_passthrough', { passthrough }).then(nothing),
      (_passthrough: boolean) => preview.setPassthrough(),
    ),
    movePetWindow: choose(
      (deltaX: number) => call<PetMoveResult>('move_pet_window', { deltaX }),
      (_deltaX: number) => preview.movePetWindow(),
    ),

    checkAppUpdate: choose(() => call<AppUpdateStatus>('check_app_update'), preview.checkAppUpdate),
    installAppUpdate: choose(
      (onEvent: (event: AppUpdateDownloadEvent) => void) =>
        withChannel<AppUpdateDownloadEvent, null>('install_app_update', {}, onEvent).then(nothing),
      preview.installAppUpdate,
    ),
    restartApp: choose(() => call<null>('restart_app').then(nothing), preview.restartApp),
    captureScreenRegion: choose(() => call<CaptureResult>('capture_screen_region'), preview.captureScreenRegion),
    closeAppWindow: choose(() => call<null>(SHELL_CLOSE_WINDOW).then(nothing), preview.closeAppWindow),
    openHomepage,
    openHomepageOrLog: (): Promise<void> => openHomepage().catch((error: unknown) => logFailure(FAILURE_TEXTS.homepage, error)),

    ...storage,
  };
}

// Everything below is fixed once, when the script loads.

const hasWindow = typeof window !== 'undefined';
const pageSearch = (): string => (hasWindow ? window.location.search : '');

const pageStorage = createPageStorage({
  store: () => window.localStorage,
  now: () => Date.now(),
  search: pageSearch,
});

export const PREVIEW_PET = makePreviewPet({
  mockSpeech: hasPreviewSwitch(pageSearch(), 'mockSpeech'),
  mockPickupSpeech: hasPreviewSwitch(pageSearch(), 'mockPickupSpeech'),
});

const layer = createCommandLayer(
  findBridge(hasWindow ? window : undefined),
  createPreview({
    storage: pageStorage,
    pet: PREVIEW_PET,
    now: () => Date.now(),
    random: () => Math.random(),
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    search: pageSearch,
    dispatch: (eventName) => window.dispatchEvent(new CustomEvent(eventName)),
    openWindow: (url, target, features) => {
      window.open(url, target, features);
    },
    homepageUrl: import.meta.env.VITE_NIMB_HOMEPAGE_URL || DEFAULT_HOMEPAGE_URL,
  }),
  pageStorage,
);

export const {
  isNative,
  toAssetUrl,
  getAppVersion,
  loadDesktopState,
  loadActionSpeech,
  getAutostartEnabled,
  setAutostartEnabled,
  loadTodos,
  createTodo,
  updateTodo,
  setTodoCompleted,
  markTodoReminded,
  deleteTodo,
  claimPet,
  startWindowDrag,
  isPrimaryButtonDown,
  setWindowMode,
  getCursorPosition,
  setPassthrough,
  movePetWindow,
  checkAppUpdate,
  installAppUpdate,
  restartApp,
  captureScreenRegion,
  closeAppWindow,
  openHomepage,
  openHomepageOrLog,
  readSmartAction,
  writeSmartAction,
  readPetScale,
  writePetScale,
  updatePromptAllowed,
  snoozeUpdate,
  readPreviewState,
  readPreviewTodos,
  writePreviewTodos,
} = layer;
