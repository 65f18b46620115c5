import { describe, expect, test } from 'vitest';
import { createPageStorage } from './page-storage';
import { MemoryStorage } from './test-storage';

const NOW = 1_700_000_000_000;

function setup(entries: Record<string, string> = {}, search = '') {
  const memory = new MemoryStorage(entries);
  const storage = createPageStorage({ store: () => memory, now: () => NOW, search: () => search });
  return { memory, storage };
}

describe('readers fall back to their defaults', () => {
  test.each([
    ['nothing stored', {}, 1, false],
    ['pet scale 5', { 'quorvel.nimb.pet-scale': '5' }, 3, false],
    ['pet scale 0.1', { 'quorvel.nimb.pet-scale': '0.1' }, 0.8, false],
    ['pet scale garbage', { 'quorvel.nimb.pet-scale': 'big' }, 1, false],
    ['pet scale empty', { 'quorvel.nimb.pet-scale': '' }, 1, false],
    ['pet scale 1.7', { 'quorvel.nimb.pet-scale': '1.7' }, 1.7, false],
    ['smart action on', { 'quorvel.nimb.smart-action': 'true' }, 1, true],
    ['smart action TRUE', { 'quorvel.nimb.smart-action': 'TRUE' }, 1, false],
  ])('%s', (_case, entries, scale, smart) => {
    const { storage } = setup(entries);
    expect(storage.readPetScale()).toBe(scale);
    expect(storage.readSmartAction()).toBe(smart);
  });

  test('a storage that cannot be read gives every default', () => {
    const { memory, storage } = setup({
      'quorvel.nimb.pet-scale': '2',
      'quorvel.nimb.smart-action': 'true',
      'quorvel.nimb.update-snooze': JSON.stringify({ version: '0.2.0', until: NOW + 1 }),
      'quorvel.nimb.preview-state': JSON.stringify({ pet: { petKey: 'x' }, claimedAt: 3 }),
      'quorvel.nimb.preview-todos': '[]',
      'quorvel.nimb.preview-autostart': 'true',
    });
    memory.failReads = true;
    expect(storage.readPetScale()).toBe(1);
    expect(storage.readSmartAction()).toBe(false);
    expect(storage.updatePromptAllowed('0.2.0')).toBe(true);
    expect(storage.readPreviewState()).toEqual({ pet: null, claimedAt: null });
    expect(storage.readPreviewTodos()).toEqual([]);
    expect(storage.readPreviewAutostart()).toBe(false);
  });
});

describe('writers', () => {
  test('store clamped shortest texts and flags', () => {
    const { memory, storage } = setup();
    storage.writePetScale(2.95 + 0.1);
    expect(memory.items.get('quorvel.nimb.pet-scale')).toBe('3');
    storage.writePetScale(1.25);
    expect(memory.items.get('quorvel.nimb.pet-scale')).toBe('1.25');
    storage.writeSmartAction(true);
    expect(memory.items.get('quorvel.nimb.smart-action')).toBe('true');
    storage.writeSmartAction(false);
    expect(memory.items.get('quorvel.nimb.smart-action')).toBe('false');
    storage.writePreviewAutostart(true);
    expect(memory.items.get('quorvel.nimb.preview-autostart')).toBe('true');
  });

  test('a snooze holds back the same version for 24 hours and replaces the last one', () => {
    const { memory, storage } = setup();
    storage.snoozeUpdate('0.2.0');
    expect(JSON.parse(memory.items.get('quorvel.nimb.update-snooze') as string)).toEqual({
      version: '0.2.0',
      until: NOW + 86_400_000,
    });
    expect(storage.updatePromptAllowed('0.2.0')).toBe(false);
    expect(storage.updatePromptAllowed('0.3.0')).toBe(true);
    storage.snoozeUpdate('0.3.0');
    expect(storage.updatePromptAllowed('0.2.0')).toBe(true);
    expect(storage.updatePromptAllowed('0.3.0')).toBe(false);
  });

  test('settings ignore a failing write and keep what was stored; preview records do not', () => {
    const stored = {
      'quorvel.nimb.pet-scale': '1.5',
      'quorvel.nimb.smart-action': 'false',
      'quorvel.nimb.update-snooze': JSON.stringify({ version: '0.1.9', until: NOW + 1 }),
      'quorvel.nimb.preview-autostart': 'false',
    };
    const { memory, storage } = setup(stored);
    memory.failWrites = true;
    expect(() => storage.writePetScale(2)).not.toThrow();
    expect(() => storage.writeSmartAction(true)).not.toThrow();
    expect(() => storage.snoozeUpdate('0.2.0')).not.toThrow();
    expect(() => storage.writePreviewAutostart(true)).not.toThrow();
    expect(() => storage.writePreviewTodos([])).toThrow('QuotaExceededError');
    expect(() => storage.writePreviewState({ pet: null, claimedAt: 1 })).toThrow('QuotaExceededError');
    expect(Object.fromEntries(memory.items)).toEqual(stored);
    expect([storage.readPetScale(), storage.readSmartAction(), storage.readPreviewAutostart()]).toEqual([1.5, false, false]);
    expect(storage.updatePromptAllowed('0.2.0')).toBe(true);

    // A refused write leaves the storage usable: the next one is kept.
    memory.failWrites = false;
    storage.writePetScale(2);
    storage.snoozeUpdate('0.2.0');
    expect(storage.readPetScale()).toBe(2);
    expect(storage.updatePromptAllowed('0.2.0')).toBe(false);
  });
});

describe('preview records', () => {
  const claimed = JSON.stringify({ pet: { petKey: 'preview-cat' }, claimedAt: 12 });

  test.each([
    ['missing', undefined, '', { pet: null, claimedAt: null }],
    ['stored null', 'null', '', { pet: null, claimedAt: null }],
    ['not JSON', '{pet', '', { pet: null, claimedAt: null }],
    ['a claim', claimed, '', { pet: { petKey: 'preview-cat' }, claimedAt: 12 }],
    ['an empty object', '{}', '', { pet: null, claimedAt: null }],
    ['a list', '[1]', '', { pet: null, claimedAt: null }],
    ['a claim hidden by fresh', claimed, '?fresh', { pet: null, claimedAt: null }],
    ['a claim hidden by fresh with a value', claimed, '?a=1&fresh=0', { pet: null, claimedAt: null }],
  ])('state: %s', (_case, stored, search, expected) => {
    const { storage } = setup(stored === undefined ? {} : { 'quorvel.nimb.preview-state': stored }, search);
    expect(storage.readPreviewState()).toEqual(expected);
  });

  test.each([
    ['missing', undefined, 0],
    ['not JSON', '[{', 0],
    ['an object', '{"id":"1"}', 0],
    ['two items', JSON.stringify([{ id: 'a', title: 'x' }, { id: 'b', title: 'y', reminderContentHidden: true }]), 2],
  ])('to-dos: %s', (_case, stored, count) => {
    const { storage } = setup(stored === undefined ? {} : { 'quorvel.nimb.preview-todos': stored });
    const todos = storage.readPreviewTodos();
    expect(todos).toHaveLength(count);
    for (const todo of todos) expect(todo).toMatchObject({ reminderRepeatMinutes: null });
    if (count === 2) expect(todos.map((t) => t.reminderContentHidden)).toEqual([false, true]);
  });
});
