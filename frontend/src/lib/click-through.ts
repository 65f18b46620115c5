// Whether the pet window should let mouse input fall through to the desktop.

export const INTERACTIVE_SELECTOR = '[data-window-interactive]';
export const CLICK_THROUGH_POLL_MS = 50;

export function insideViewport(x: number, y: number, width: number, height: number): boolean {
  return x >= 0 && x < width && y >= 0 && y < height;
}

/** Never while the pet is carried; otherwise only where no interactive element lies under the cursor. */
export function wantsPassthrough(lifted: boolean, overInteractive: boolean): boolean {
  return !lifted && !overInteractive;
}

/**
 * What the window's click-through is known to be: null until the page has set it, since a page
 * that was reloaded may find it as the last page left it.
 */
export type KnownPassthrough = boolean | null;

/** A step sends the wanted state unless the window is known to be in it already. */
export function mustSend(wanted: boolean, known: KnownPassthrough): boolean {
  return wanted !== known;
}

/**
 * When the poll ends (a failure, an unload), "off" goes out unless click-through is known to be
 * off and no "on" is still on its way.
 */
export function mustTurnOff(known: KnownPassthrough, sending: boolean | null): boolean {
  return known !== false || sending === true;
}
