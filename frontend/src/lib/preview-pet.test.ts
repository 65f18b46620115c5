import { expect, test } from 'vitest';
import { makePreviewPet } from './preview-pet';

test('the preview pet has exactly its seven actions with their names and pictures', () => {
  const pet = makePreviewPet({ mockSpeech: false, mockPickupSpeech: false });
  expect(pet).toMatchObject({
    petId: 1,
    petKey: 'preview-cat',
    name: '小栗',
    resourceVersion: 1,
    format: 'zanther-pet-sprite-multi-v1',
    defaultAction: 'idle',
    coverPath: '/assets/cat-sitting.png',
    manifestPath: null,
    resourcePath: null,
    manifest: null,
  });
  const summary = Object.entries(pet.actions).map(([key, a]) => [key, a.name, a.spritePath, a.looped]);
  expect(summary).toEqual([
    ['idle', '待机', '/assets/cat-sitting.png', true],
    ['picked_up', '被拎起', '/assets/cat-waving.png', true],
    ['typing', '打字', '/assets/cat-sitting.png', true],
    ['walk_right', '向右行走', '/assets/cat-sitting.png', true],
    ['greet', '打招呼', '/assets/cat-waving.png', false],
    ['wave', '挥手', '/assets/cat-waving.png', true],
    ['sleep', '睡觉', '/assets/cat-sleeping.png', true],
  ]);
  for (const action of Object.values(pet.actions)) {
    expect(action).toMatchObject({ frameCount: 1, frameWidth: 1254, frameHeight: 1254, frameDurationMs: 160 });
  }
  expect(pet.actions.walk_right?.mirrorForLeft).toBe(true);
  expect(pet.actions.idle?.speechLines?.map((l) => l.text)).toEqual(['今天也会一直陪着你。', '忙完了就来摸摸我吧。']);
  expect(pet.actions.picked_up?.speechLines?.map((l) => l.text)).toEqual(['慢一点，我还在晃呢！', '要带我去哪里呀？']);
});

test.each([
  [false, false, 0.08, 0.45, 10_000],
  [true, false, 1, 0.45, 10_000],
  [false, true, 0.08, 1, 0],
])('switches mockSpeech %s, mockPickupSpeech %s', (mockSpeech, mockPickupSpeech, idle, pickup, pickupCooldown) => {
  const pet = makePreviewPet({ mockSpeech, mockPickupSpeech });
  expect(pet.actions.idle).toMatchObject({ speechPath: 'preview-idle.jsonl', speechTriggerProbability: idle, speechCooldownMs: 10_000 });
  expect(pet.actions.picked_up).toMatchObject({
    speechPath: 'preview-picked-up.jsonl',
    speechTriggerProbability: pickup,
    speechCooldownMs: pickupCooldown,
  });
});
