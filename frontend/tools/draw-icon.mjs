// Build step of the Windows program: writes the paw-print icon file of its icon group,
// one 32-bit PNG image per size (an icon file may hold PNG images; Windows reads them
// from Vista on), drawn by the same code as the Linux icons.
//   node tools/draw-icon.mjs <out.ico> <size>...
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { pawIcon } from './paw-icon.mjs';

const ICONDIR_BYTES = 6;
const ENTRY_BYTES = 16;

/** The icon file of PNG images: its directory, then each image's bytes in order. */
function iconFile(pngs) {
  const header = Buffer.alloc(ICONDIR_BYTES + ENTRY_BYTES * pngs.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // an icon, not a cursor
  header.writeUInt16LE(pngs.length, 4);
  let offset = header.length;
  pngs.forEach(({ size, png }, i) => {
    const at = ICONDIR_BYTES + ENTRY_BYTES * i;
    // 256 pixels is written as 0: the field is one byte.
    header[at] = size >= 256 ? 0 : size;
    header[at + 1] = size >= 256 ? 0 : size;
    header[at + 2] = 0; // no palette
    header[at + 3] = 0;
    header.writeUInt16LE(1, at + 4); // planes
    header.writeUInt16LE(32, at + 6); // bits per pixel
    header.writeUInt32LE(png.length, at + 8);
    header.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...pngs.map(({ png }) => png)]);
}

const [out, ...sizeArgs] = process.argv.slice(2);
const sizes = sizeArgs.map(Number);
if (!out || sizes.length === 0 || sizes.some((n) => !Number.isInteger(n) || n < 1 || n > 256)) {
  console.error('usage: node tools/draw-icon.mjs <out.ico> <size 1..256>...');
  process.exit(2);
}
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, iconFile(sizes.map((size) => ({ size, png: pawIcon(size).toPng() }))));
