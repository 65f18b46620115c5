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
