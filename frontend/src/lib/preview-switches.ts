// Query switches of the browser preview: only their presence counts.

export type PreviewSwitch = 'fresh' | 'mockSpeech' | 'mockPickupSpeech' | 'mockUpdate' | 'mockCapture';

export function hasPreviewSwitch(search: string, name: PreviewSwitch): boolean {
  return new URLSearchParams(search).has(name);
}
