// JSON forms of the native side's records, as the page receives them.

export interface SpeechLine {
  text: string;
  weight: number;
}

export interface LocalAction {
  name?: string;
  previewPath?: string;
  spritePath?: string;
  frameCount?: number | null;
  frameWidth?: number | null;
  frameHeight?: number | null;
  frameDurationMs?: number | null;
  looped?: boolean | null;
  mirrorForLeft?: boolean;
  speechPath?: string;
  speechTriggerProbability?: number;
  speechCooldownMs?: number;
  /** Only on the built-in preview pet: stands in for the speech-line file. */
  speechLines?: SpeechLine[];
}

export interface LocalPet {
  petId?: number;
  petKey: string;
  name: string;
  resourceVersion: unknown;
  format: string;
  defaultAction: string;
  coverPath: string;
  manifestPath: string | null;
  resourcePath: string | null;
  manifest: unknown;
  actions: Record<string, LocalAction>;
}

export interface DesktopState {
  pet: LocalPet | null;
  claimedAt: number | null;
}

export interface TodoItem {
  id: string;
  title: string;
  createdAt: number;
  dueAt: number | null;
  reminderMinutes: number | null;
  reminderContentHidden: boolean;
  reminderRepeatMinutes: number | null;
  remindedAt: number | null;
  completedAt: number | null;
}

/** What the to-do panel sends to create or change an entry. */
export interface TodoFields {
  title: string;
  dueAt?: number | null;
  reminderMinutes?: number | null;
  reminderContentHidden?: boolean;
  reminderRepeatMinutes?: number | null;
}

export interface TodoUpdate extends TodoFields {
  id: string;
}

export type ClaimPhase = 'validating' | 'downloading' | 'installing' | 'completed';

export interface ClaimProgress {
  phase: ClaimPhase;
  message: string;
  completedFiles: number;
  totalFiles: number;
  concurrency: number;
  attempt?: number | null;
  maxAttempts?: number | null;
}

export interface AppUpdateStatus {
  configured: boolean;
  available: boolean;
  currentVersion: string;
  version: string | null;
  notes: string | null;
  date: string | null;
}

export type AppUpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface CaptureResult {
  copied: boolean;
  saved: boolean;
  path: string | null;
}

export interface CursorPosition {
  x: number;
  y: number;
}

export interface PetMoveResult {
  hitBoundary: boolean;
  x: number;
}

export function nothingClaimed(): DesktopState {
  return { pet: null, claimedAt: null };
}

/** Window modes, in the page's order of precedence. */
export const WINDOW_MODES = ['reminder', 'claim', 'todo', 'update', 'menu', 'screenshot', 'lifted', 'speech', 'pet'] as const;
export type WindowMode = (typeof WINDOW_MODES)[number];
