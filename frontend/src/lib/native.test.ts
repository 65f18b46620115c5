import { describe, expect, test, vi } from 'vitest';
import type { BridgeChannel, NimbBridge } from './bridge';
import { createCommandLayer } from './native';
import { createPageStorage } from './page-storage';
import { createPreview } from './preview';
import { makePreviewPet } from './preview-pet';
import { MemoryStorage } from './test-storage';

class FakeChannel implements BridgeChannel {
  onmessage: ((message: unknown) => void) | null = null;
  toJSON() {
    return 'channel';
  }
}

function fakeBridge(answer: (command: string) => unknown = () => null) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge: NimbBridge = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      const value = answer(command);
      if (value instanceof Rejection) throw value.text;
      return value;
    },
    Channel: FakeChannel,
    convertFileSrc: (path, protocol) => `${protocol}://localhost/${encodeURIComponent(path)}`,
  };
  return { bridge, calls };
}

class Rejection {
  constructor(readonly text: string) {}
}

function layerWith(bridge: NimbBridge | undefined) {
  const storage = createPageStorage({ store: () => new MemoryStorage(), now: () => 0, search: () => '' });
  const preview = createPreview({
    storage,
    pet: makePreviewPet({ mockSpeech: false, mockPickupSpeech: false }),
    now: () => 0,
    random: () => 0.5,
    wait: async () => undefined,
    search: () => '',
    dispatch: () => undefined,
    openWindow: () => undefined,
    homepageUrl: 'https://home.test/',
  });
  return createCommandLayer(bridge, preview, storage);
}

type Layer = ReturnType<typeof layerWith>;

describe('in the pet window every function sends its command with every argument key', () => {
  const onProgress = () => undefined;
  test.each<[string, (l: Layer) => Promise<unknown>, string, Record<string, unknown>]>([
    ['getAppVersion', (l) => l.getAppVersion(), 'shell|app_version', {}],
    ['loadDesktopState', (l) => l.loadDesktopState(), 'load_desktop_state', {}],
    ['loadActionSpeech', (l) => l.loadActionSpeech('idle', { speechLines: [] }), 'load_action_speech', { actionName: 'idle' }],
    ['getAutostartEnabled', (l) => l.getAutostartEnabled(), 'get_autostart_enabled', {}],
    ['setAutostartEnabled', (l) => l.setAutostartEnabled(true), 'set_autostart_enabled', { enabled: true }],
    ['loadTodos', (l) => l.loadTodos(), 'load_todos', {}],
    ['createTodo (sparse)', (l) => l.createTodo({ title: ' tea ' }), 'create_todo',
      { title: ' tea ', dueAt: null, reminderMinutes: null, reminderContentHidden: false, reminderRepeatMinutes: null }],
    ['createTodo (full)', (l) => l.createTodo({ title: 'tea', dueAt: 5, reminderMinutes: 10, reminderContentHidden: true, reminderRepeatMinutes: 60 }),
      'create_todo', { title: 'tea', dueAt: 5, reminderMinutes: 10, reminderContentHidden: true, reminderRepeatMinutes: 60 }],
    ['updateTodo', (l) => l.updateTodo({ id: 'a', title: 'tea', dueAt: 0 }), 'update_todo',
      { id: 'a', title: 'tea', dueAt: 0, reminderMinutes: null, reminderContentHidden: false, reminderRepeatMinutes: null }],
    ['setTodoCompleted', (l) => l.setTodoCompleted('a', false), 'set_todo_completed', { id: 'a', completed: false }],
    ['markTodoReminded', (l) => l.markTodoReminded('a'), 'mark_todo_reminded', { id: 'a' }],
    ['deleteTodo', (l) => l.deleteTodo('a'), 'delete_todo', { id: 'a' }],
    ['startWindowDrag', (l) => l.startWindowDrag(), 'shell|window_start_dragging', {}],
    ['isPrimaryButtonDown', (l) => l.isPrimaryButtonDown(), 'is_primary_mouse_button_down', {}],
    ['setWindowMode', (l) => l.setWindowMode('menu', 1.5), 'set_window_mode', { mode: 'menu', scale: 1.5 }],
    ['setWindowMode without scale', (l) => l.setWindowMode('pet'), 'set_window_mode', { mode: 'pet', scale: 1 }],
    ['getCursorPosition', (l) => l.getCursorPosition(), 'get_window_cursor_position', {}],
    ['setPassthrough', (l) => l.setPassthrough(true), 'set_window_passthrough', { passthrough: true }],
    ['movePetWindow', (l) => l.movePetWindow(-3), 'move_pet_window', { deltaX: -3 }],
    ['checkAppUpdate', (l) => l.checkAppUpdate(), 'check_app_update', {}],
    ['restartApp', (l) => l.restartApp(), 'restart_app', {}],
    ['captureScreenRegion', (l) => l.captureScreenRegion(), 'capture_screen_region', {}],
    ['closeAppWindow', (l) => l.closeAppWindow(), 'shell|window_close', {}],
    ['openHomepage', (l) => l.openHomepage(), 'open_homepage', {}],
    ['claimPet', (l) => l.claimPet('ABCD', onProgress), 'claim_pet', { claimCode: 'ABCD', onEvent: 'channel' }],
    ['installAppUpdate', (l) => l.installAppUpdate(onProgress), 'install_app_update', { onEvent: 'channel' }],
  ])('%s', async (_name, run, command, args) => {
    const { bridge, calls } = fakeBridge();
    await run(layerWith(bridge));
    expect(calls).toHaveLength(1);
    const [sent, sentArgs] = calls[0] as [string, Record<string, unknown>];
    expect(sent).toBe(command);
    expect(JSON.parse(JSON.stringify(sentArgs))).toEqual(args);
  });
});

describe('answers in the pet window', () => {
  test('records come back unchanged, the to-do list normalised', async () => {
    const state = { pet: null, claimedAt: 7 };
    const { bridge } = fakeBridge((command) =>
      command === 'load_todos' ? [{ id: 'a', title: 't' }] : command === 'load_desktop_state' ? state : null,
    );
    const layer = layerWith(bridge);
    await expect(layer.loadDesktopState()).resolves.toBe(state);
    await expect(layer.loadTodos()).resolves.toEqual([
      { id: 'a', title: 't', reminderContentHidden: false, reminderRepeatMinutes: null },
    ]);
    await expect(layer.deleteTodo('a')).resolves.toBeUndefined();
  });

  test('a bridge that throws at once still answers through the promise', async () => {
    const bridge: NimbBridge = {
      invoke: () => {
        throw 'not serialisable';
      },
      Channel: FakeChannel,
      convertFileSrc: () => '',
    };
    await expect(layerWith(bridge).setPassthrough(true)).rejects.toBe('not serialisable');
  });

  test('a to-do answer that is not a list is the empty list', async () => {
    const { bridge } = fakeBridge(() => ({ todos: [] }));
    await expect(layerWith(bridge).loadTodos()).resolves.toEqual([]);
  });

  test('errors reach the caller as the native text', async () => {
    const { bridge } = fakeBridge(() => new Rejection('无法读取本地待办：disk'));
    await expect(layerWith(bridge).loadTodos()).rejects.toBe('无法读取本地待办：disk');
  });

  test('channel messages reach the callback that was set before the command was sent', async () => {
    let sentChannel: FakeChannel | undefined;
    const received: unknown[] = [];
    const bridge: NimbBridge = {
      invoke: async (_command, args) => {
        sentChannel = args.onEvent as FakeChannel;
        sentChannel.onmessage?.({ phase: 'validating' });
        sentChannel.onmessage?.({ phase: 'downloading' });
        return { pet: null, claimedAt: null };
      },
      Channel: FakeChannel,
      convertFileSrc: () => '',
    };
    const layer = layerWith(bridge);
    await layer.claimPet('X', (m) => received.push(m));
    const first = sentChannel;
    await layer.claimPet('X', () => undefined);
    expect(received).toEqual([{ phase: 'validating' }, { phase: 'downloading' }]);
    expect(sentChannel).not.toBe(first);
  });

  test('openHomepageOrLog writes a failure to the console and resolves', async () => {
    const { bridge } = fakeBridge(() => new Rejection('explorer missing'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(layerWith(bridge).openHomepageOrLog()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('无法打开ZorblinNimb 主页', 'explorer missing');
    error.mockRestore();
  });

  test('local file paths go through the shell conversion; the preview keeps them', () => {
    const { bridge } = fakeBridge();
    expect(layerWith(bridge).toAssetUrl('C:\\p\\a.png')).toBe('asset://localhost/C%3A%5Cp%5Ca.png');
    expect(layerWith(undefined).toAssetUrl('C:\\p\\a.png')).toBe('C:\\p\\a.png');
  });
});

test('without a bridge nothing is sent and the preview answers', async () => {
  const layer = layerWith(undefined);
  expect(layer.isNative).toBe(false);
  await expect(layer.getAppVersion()).resolves.toBe('0.0.x');
  await expect(layer.movePetWindow(3)).resolves.toEqual({ hitBoundary: false, x: 0 });
});
