// The built-in pet of the browser preview: three still pictures standing in for sprite strips.
import type { LocalAction, LocalPet, SpeechLine } from './records';

export const CAT_SITTING = '/assets/cat-sitting.png';
export const CAT_WAVING = '/assets/cat-waving.png';
export const CAT_SLEEPING = '/assets/cat-sleeping.png';

const PICTURE_SIZE = 1254;
const FRAME_MS = 160;
const SPEECH_COOLDOWN_MS = 10_000;
const IDLE_SPEECH_CHANCE = 0.08;
const PICKUP_SPEECH_CHANCE = 0.45;

const lines = (...texts: string[]): SpeechLine[] => texts.map((text) => ({ text, weight: 1 }));

function still(name: string, picture: string, looped: boolean, extra: Partial<LocalAction> = {}): LocalAction {
  return {
    name,
    previewPath: picture,
    spritePath: picture,
    frameCount: 1,
    frameWidth: PICTURE_SIZE,
    frameHeight: PICTURE_SIZE,
    frameDurationMs: FRAME_MS,
    looped,
    ...extra,
  };
}

export interface PreviewPetSwitches {
  mockSpeech: boolean;
  mockPickupSpeech: boolean;
}

export function makePreviewPet({ mockSpeech, mockPickupSpeech }: PreviewPetSwitches): LocalPet {
  return {
    petId: 1,
    petKey: 'preview-cat',
    name: '小栗',
    resourceVersion: 1,
    format: 'zanther-pet-sprite-multi-v1',
    defaultAction: 'idle',
    coverPath: CAT_SITTING,
    manifestPath: null,
    resourcePath: null,
    manifest: null,
    actions: {
      idle: still('待机', CAT_SITTING, true, {
        speechPath: 'preview-idle.jsonl',
        speechTriggerProbability: mockSpeech ? 1 : IDLE_SPEECH_CHANCE,
        speechCooldownMs: SPEECH_COOLDOWN_MS,
        speechLines: lines('今天也会一直陪着你。', '忙完了就来摸摸我吧。'),
      }),
      picked_up: still('被拎起', CAT_WAVING, true, {
        speechPath: 'preview-picked-up.jsonl',
        speechTriggerProbability: mockPickupSpeech ? 1 : PICKUP_SPEECH_CHANCE,
        speechCooldownMs: mockPickupSpeech ? 0 : SPEECH_COOLDOWN_MS,
        speechLines: lines('慢一点，我还在晃呢！', '要带我去哪里呀？'),
      }),
      typing: still('打字', CAT_SITTING, true),
      walk_right: still('向右行走', CAT_SITTING, true, { mirrorForLeft: true }),
      greet: still('打招呼', CAT_WAVING, false),
      wave: still('挥手', CAT_WAVING, true),
      sleep: still('睡觉', CAT_SLEEPING, true),
    },
  };
}
