import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createPageStorage } from './page-storage';
import { createPreview } from './preview';
import { makePreviewPet } from './preview-pet';
import type { ClaimProgress, TodoItem } from './records';
import { MemoryStorage } from './test-storage';

const START = Date.UTC(2026, 4, 1, 8, 30, 0, 250);

function setup(search = '') {
  const memory = new MemoryStorage();
  const now = () => Date.now();
  const storage = createPageStorage({ store: () => memory, now, search: () => search });
  const events: string[] = [];
  const opened: string[][] = [];
  const pet = makePreviewPet({ mockSpeech: false, mockPickupSpeech: false });
  const preview = createPreview({
    storage,
    pet,
    now,
    random: () => 0.123456789,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    search: () => search,
    dispatch: (name) => events.push(name),
    openWindow: (...args) => opened.push(args),
    homepageUrl: 'https://home.test/',
  });
  const storedTodos = (): TodoItem[] => JSON.parse(memory.items.get('quorvel.nimb.preview-todos') ?? 'null');
  return { memory, storage, preview, events, opened, pet, storedTodos };
}

/** Settles a promise without letting it reject unobserved while timers run. */
function track<T>(promise: Promise<T>) {
  const outcome: { value?: T; error?: unknown; done: boolean } = { done: false };
  promise.then(
    (value) => Object.assign(outcome, { value, done: true }),
    (error: unknown) => Object.assign(outcome, { error, done: true }),
  );
  return outcome;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('preview to-dos', () => {
  test('create stores the new item first with a time id, trimmed title and normalised reminder', async () => {
    const { preview, storedTodos } = setup();
    const first = await preview.createTodo({ title: '  tea  ', dueAt: 10, reminderMinutes: 5, reminderContentHidden: true, reminderRepeatMinutes: 30 });
    vi.advanceTimersByTime(1000);
    const second = await preview.createTodo({ title: 'walk', reminderMinutes: null, reminderContentHidden: true, reminderRepeatMinutes: 30 });
    expect(first).toEqual({
      id: `${START}-4fzzzx`,
      title: 'tea',
      createdAt: START,
      dueAt: 10,
      reminderMinutes: 5,
      reminderContentHidden: true,
      reminderRepeatMinutes: 30,
      remindedAt: null,
      completedAt: null,
    });
    expect(second).toMatchObject({
      id: `${START + 1000}-4fzzzx`,
      createdAt: START + 1000,
      dueAt: null,
      reminderMinutes: null,
      reminderContentHidden: false,
      reminderRepeatMinutes: null,
    });
    expect(storedTodos().map((t) => t.title)).toEqual(['walk', 'tea']);
  });

  test.each([
    ['only the title', { title: 'new' }, 500],
    ['the due time', { dueAt: 99 }, null],
    ['the lead time', { reminderMinutes: 10 }, null],
    ['the repeat', { reminderRepeatMinutes: 60 }, null],
    ['the hidden flag only', { reminderContentHidden: false }, 500],
  ])('update changing %s keeps or clears remindedAt', async (_case, change, remindedAt) => {
    const { preview, storedTodos } = setup();
    const item = await preview.createTodo({ title: 'tea', dueAt: 10, reminderMinutes: 5, reminderContentHidden: true, reminderRepeatMinutes: 30 });
    vi.setSystemTime(500);
    await preview.markTodoReminded(item.id);
    const fields = { id: item.id, title: ' tea ', dueAt: 10, reminderMinutes: 5, reminderContentHidden: true, reminderRepeatMinutes: 30, ...change };
    const updated = await preview.updateTodo(fields);
    expect(updated.remindedAt).toBe(remindedAt);
    expect(updated.title).toBe(fields.title.trim());
    expect(storedTodos()).toEqual([updated]);
  });

  test('complete, uncomplete and remind stamp the current time', async () => {
    const { preview } = setup();
    const item = await preview.createTodo({ title: 'tea' });
    vi.setSystemTime(START + 5);
    expect((await preview.setTodoCompleted(item.id, true)).completedAt).toBe(START + 5);
    expect((await preview.setTodoCompleted(item.id, false)).completedAt).toBeNull();
    vi.setSystemTime(START + 9);
    expect((await preview.markTodoReminded(item.id)).remindedAt).toBe(START + 9);
  });

  test('an unknown id fails with the fixed text and leaves the stored list untouched', async () => {
    const { preview, memory } = setup();
    await preview.createTodo({ title: 'tea' });
    const before = memory.items.get('quorvel.nimb.preview-todos');
    await expect(preview.deleteTodo('missing')).rejects.toBe('没有找到这条待办');
    await expect(preview.updateTodo({ id: 'missing', title: 'x' })).rejects.toBe('没有找到这条待办');
    await expect(preview.setTodoCompleted('missing', true)).rejects.toBe('没有找到这条待办');
    await expect(preview.markTodoReminded('missing')).rejects.toBe('没有找到这条待办');
    expect(memory.items.get('quorvel.nimb.preview-todos')).toBe(before);
  });

  test('delete removes every item with the id; a failing write fails the operation', async () => {
    const { preview, memory, storedTodos } = setup();
    await preview.createTodo({ title: 'twin one' });
    await preview.createTodo({ title: 'twin two' });
    vi.advanceTimersByTime(1);
    await preview.createTodo({ title: 'keep' });
    const twinId = storedTodos()[2]?.id as string;
    await preview.deleteTodo(twinId);
    expect(storedTodos().map((t) => t.title)).toEqual(['keep']);
    memory.failWrites = true;
    await expect(preview.createTodo({ title: 'lost' })).rejects.toThrow('QuotaExceededError');
  });
});

describe('preview claim', () => {
  test('sends three messages at 0, 1600 and 2200 ms and answers the preview pet at 2600 ms', async () => {
    const { preview, memory, pet } = setup();
    const messages: Array<[number, ClaimProgress]> = [];
    const claim = track(preview.claimPet('abcd-efgh ijkl', (m) => messages.push([Date.now() - START, m])));
    await vi.advanceTimersByTimeAsync(2599);
    expect(claim.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(messages).toEqual([
      [0, { phase: 'validating', message: '正在验证领取码…', completedFiles: 0, totalFiles: 0, concurrency: 0 }],
      [1600, { phase: 'downloading', message: '正在下载桌宠资源 3/6', completedFiles: 3, totalFiles: 6, concurrency: 2 }],
      [2200, { phase: 'installing', message: '正在搭建本地小窝…', completedFiles: 6, totalFiles: 6, concurrency: 1 }],
    ]);
    const claimedAt = Math.floor((START + 2600) / 1000);
    expect(claim.value).toEqual({ pet, claimedAt });
    expect(JSON.parse(memory.items.get('quorvel.nimb.preview-state') as string)).toEqual({ pet, claimedAt });
  });

  test('an 11-character code fails after 1600 ms with only the validating message', async () => {
    const { preview, memory } = setup();
    const phases: string[] = [];
    const claim = track(preview.claimPet('ABCD-EFGH-IJK', (m) => phases.push(m.phase)));
    await vi.advanceTimersByTimeAsync(1599);
    expect(claim.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(claim.error).toBe('请输入完整的 12 位领取码');
    await vi.advanceTimersByTimeAsync(5000);
    expect(phases).toEqual(['validating']);
    expect(memory.items.has('quorvel.nimb.preview-state')).toBe(false);
  });

  test('the claim is stored with fresh too, and fresh hides it from loading', async () => {
    const { preview, memory } = setup('?fresh');
    const claim = track(preview.claimPet('ABCDEFGHIJKL', () => undefined));
    await vi.advanceTimersByTimeAsync(2600);
    expect(claim.value?.pet?.petKey).toBe('preview-cat');
    expect(memory.items.has('quorvel.nimb.preview-state')).toBe(true);
    await expect(preview.loadDesktopState()).resolves.toEqual({ pet: null, claimedAt: null });
  });

  test('a failing state write fails the claim', async () => {
    const { preview, memory } = setup();
    memory.failWrites = true;
    const claim = track(preview.claimPet('ABCDEFGHIJKL', () => undefined));
    await vi.advanceTimersByTimeAsync(2600);
    expect(String(claim.error)).toContain('QuotaExceededError');
  });
});

describe('preview update, capture and window operations', () => {
  test('without mockUpdate the check answers at once that nothing is configured', async () => {
    const { preview } = setup();
    await expect(preview.checkAppUpdate()).resolves.toEqual({
      configured: false,
      available: false,
      currentVersion: '0.1.0',
      version: null,
      notes: null,
      date: null,
    });
  });

  test('with mockUpdate the check finds 0.2.0 after 450 ms, dated then', async () => {
    const { preview } = setup('?mockUpdate');
    const check = track(preview.checkAppUpdate());
    await vi.advanceTimersByTimeAsync(449);
    expect(check.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(check.value).toEqual({
      configured: true,
      available: true,
      currentVersion: '0.1.0',
      version: '0.2.0',
      notes: '新增更自然的桌宠动作，并优化本地资源加载。',
      date: new Date(START + 450).toISOString(),
    });
  });

  test('install reports Started, ten chunks 90 ms apart, then Finished', async () => {
    const { preview } = setup();
    const events: Array<[number, unknown]> = [];
    const install = track(preview.installAppUpdate((e) => events.push([Date.now() - START, e])));
    await vi.advanceTimersByTimeAsync(899);
    expect(install.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(install.done).toBe(true);
    expect(events[0]).toEqual([0, { event: 'Started', data: { contentLength: 100 } }]);
    expect(events.slice(1, 11)).toEqual(
      Array.from({ length: 10 }, (_, i) => [90 * (i + 1), { event: 'Progress', data: { chunkLength: 10 } }]),
    );
    expect(events[11]).toEqual([900, { event: 'Finished' }]);
    expect(events).toHaveLength(12);
  });

  test('capture fails at once without mockCapture and succeeds after 450 ms with it', async () => {
    await expect(setup().preview.captureScreenRegion()).rejects.toBe('区域截屏请在ZorblinNimb 桌面客户端中使用');
    const capture = track(setup('?mockCapture=no').preview.captureScreenRegion());
    await vi.advanceTimersByTimeAsync(449);
    expect(capture.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(capture.value).toEqual({ copied: true, saved: true, path: null });
  });

  test('restart and close dispatch their events; the home page opens in a new context', async () => {
    const { preview, events, opened } = setup();
    await preview.restartApp();
    await preview.closeAppWindow();
    await preview.openHomepage();
    expect(events).toEqual(['quorvel-preview-restart', 'quorvel-preview-close']);
    expect(opened).toEqual([['https://home.test/', '_blank', 'noopener,noreferrer']]);
  });

  test('the window and pointer commands answer their stand-ins', async () => {
    const { preview, pet } = setup();
    await expect(preview.getAppVersion()).resolves.toBe('0.0.x');
    await expect(preview.isPrimaryButtonDown()).resolves.toBe(false);
    await expect(preview.getCursorPosition()).resolves.toBeNull();
    await expect(preview.movePetWindow()).resolves.toEqual({ hitBoundary: false, x: 0 });
    await expect(preview.setWindowMode()).resolves.toBeUndefined();
    await expect(preview.setPassthrough()).resolves.toBeUndefined();
    await expect(preview.startWindowDrag()).resolves.toBeUndefined();
    await expect(preview.loadActionSpeech('idle', pet.actions.idle)).resolves.toEqual([
      { text: '今天也会一直陪着你。', weight: 1 },
      { text: '忙完了就来摸摸我吧。', weight: 1 },
    ]);
    await expect(preview.loadActionSpeech('typing', pet.actions.typing)).resolves.toEqual([]);
    await expect(preview.loadActionSpeech('missing', undefined)).resolves.toEqual([]);
  });

  test('autostart is kept as the exact text "true"', async () => {
    const { preview, memory } = setup();
    await expect(preview.getAutostartEnabled()).resolves.toBe(false);
    await expect(preview.setAutostartEnabled(true)).resolves.toBe(true);
    await expect(preview.getAutostartEnabled()).resolves.toBe(true);
    memory.items.set('quorvel.nimb.preview-autostart', 'yes');
    await expect(preview.getAutostartEnabled()).resolves.toBe(false);
    memory.failWrites = true;
    await expect(preview.setAutostartEnabled(true)).resolves.toBe(true);
  });
});
