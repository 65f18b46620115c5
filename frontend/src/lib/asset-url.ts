// Turns an image path of a pet into an address the page can load.

/** Addresses the page loads as they are: web and inline schemes, the shell's own file protocol. */
const PASS_THROUGH = /^(?:https?|data|blob|asset):/i;
const PAGE_ASSETS_PREFIX = '/assets/';
export const ASSET_PROTOCOL = 'asset';

export type ConvertFileSrc = (path: string, protocol: string) => string;

/**
 * In the pet window a local file path becomes a URL of the shell's local-file
 * protocol (served only inside the application-data directory); the browser
 * preview only has its own pictures, so paths stay as they are there.
 */
export function assetUrlFor(
  path: string | null | undefined,
  native: boolean,
  convertFileSrc: ConvertFileSrc,
): string {
  if (!path) return '';
  if (!native) return path;
  if (PASS_THROUGH.test(path) || path.startsWith(PAGE_ASSETS_PREFIX)) return path;
  return convertFileSrc(path, ASSET_PROTOCOL);
}
