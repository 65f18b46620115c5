// A pet record for tests: no pictures, the given actions.
import type { LocalPet } from './records';

export function testPet(actions: LocalPet['actions'] = {}, extra: Partial<LocalPet> = {}): LocalPet {
  return {
    petKey: 'p',
    name: 'p',
    resourceVersion: 1,
    format: 'zanther-pet-sprite-multi-v1',
    defaultAction: 'idle',
    coverPath: '',
    manifestPath: null,
    resourcePath: null,
    manifest: null,
    actions,
    ...extra,
  };
}

/** A pet with an empty record for each name. */
export const petWith = (names: string[], extra: Partial<LocalPet> = {}): LocalPet =>
  testPet(Object.fromEntries(names.map((name) => [name, {}])), extra);
