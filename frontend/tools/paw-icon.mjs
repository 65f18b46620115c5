// The paw-print icon of the program: a coral paw print on a cream rounded square,
// drawn at any size (the window icon, the Linux icons and the Windows icon group).
import { Canvas, circle, ellipse, hex, roundedRect, union } from './raster.mjs';

/** The paw drawn on a `size` × `size` canvas; the shapes are laid out on a 32-pixel grid. */
export function pawIcon(size) {
  const s = size / 32;
  const c = new Canvas(size, size);
  c.fill(roundedRect(0.5 * s, 0.5 * s, size - 0.5 * s, size - 0.5 * s, 7 * s), hex('#fff4e2'));
  const coral = hex('#ff6d71');
  c.fill(
    union(ellipse(16 * s, 21.3 * s, 6.2 * s, 4.9 * s), ellipse(16 * s, 19 * s, 4.4 * s, 3.6 * s)),
    coral,
  );
  for (const [x, y] of [
    [7.1, 15.4],
    [10.3, 10.6],
    [16, 8.6],
    [21.7, 10.6],
    [24.9, 15.4],
  ]) {
    c.fill(circle(x * s, y * s, 2.55 * s), coral);
  }
  return c;
}
