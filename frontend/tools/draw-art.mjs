// Draws the page's own pictures: the built-in preview cat in three poses, the
// preview's desktop wallpaper and the paw-print window icon.
//   node tools/draw-art.mjs            (writes public/assets/*.png and icons/*.png)
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Canvas,
  below,
  circle,
  curve,
  ellipse,
  hex,
  intersect,
  polyline,
  roundedPolygon,
  roundedRect,
  union,
} from './raster.mjs';
import { pawIcon } from './paw-icon.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

const INK = hex('#5b3a29');
const FUR = hex('#eba261');
const STRIPE = hex('#c9793d');
const CREAM = hex('#fff2de');
const PINK = hex('#f5a3a1');
const EAR = hex('#f8c4bf');
const EYE = hex('#3b2a22');
const WHITE = hex('#ffffff');
const CHEEK = hex('#f79a9a', 0.55);
const OUTLINE = 12;

const CAT_SIZE = 1254;
const MID = CAT_SIZE / 2;

const mirror = ([x, y]) => [CAT_SIZE - x, y];

function ears(c, headY) {
  const left = [
    [338, headY - 70],
    [382, headY - 330],
    [540, headY - 205],
  ];
  for (const tri of [left, left.map(mirror)]) {
    c.outlined(roundedPolygon(tri, 34), FUR, INK, OUTLINE);
  }
  const inner = [
    [392, headY - 120],
    [402, headY - 262],
    [490, headY - 190],
  ];
  for (const tri of [inner, inner.map(mirror)]) c.fill(roundedPolygon(tri, 18), EAR);
}

function face(c, { headY, eyes, mouth }) {
  const head = ellipse(MID, headY, 332, 268);
  c.outlined(head, FUR, INK, OUTLINE);
  // Tabby stripes on the forehead.
  for (const [x0, x1] of [
    [MID, MID],
    [MID - 70, MID - 58],
    [MID + 70, MID + 58],
  ]) {
    c.fill(intersect(polyline([[x0, headY - 262], [x1, headY - 188]], 15), head), STRIPE);
  }
  c.fill(intersect(polyline([[MID - 330, headY + 10], [MID - 262, headY + 18]], 13), head), STRIPE);
  c.fill(intersect(polyline([[MID + 330, headY + 10], [MID + 262, headY + 18]], 13), head), STRIPE);
  // Muzzle.
  c.fill(union(ellipse(MID - 52, headY + 86, 92, 64), ellipse(MID + 52, headY + 86, 92, 64)), CREAM);
  c.fill(ellipse(MID - 205, headY + 80, 48, 29), CHEEK);
  c.fill(ellipse(MID + 205, headY + 80, 48, 29), CHEEK);

  if (eyes === 'open') {
    for (const x of [MID - 128, MID + 128]) {
      c.fill(ellipse(x, headY - 2, 42, 54), EYE);
      c.fill(circle(x + 14, headY - 22, 15), WHITE);
      c.fill(circle(x - 12, headY + 20, 6.5), WHITE);
    }
  } else if (eyes === 'happy') {
    for (const x of [MID - 128, MID + 128]) {
      c.fill(polyline(curve([x - 44, headY + 8], [x, headY - 52], [x + 44, headY + 8]), 10), EYE);
    }
  } else {
    for (const x of [MID - 128, MID + 128]) {
      c.fill(polyline(curve([x - 46, headY - 6], [x, headY + 40], [x + 46, headY - 6]), 10), EYE);
    }
  }

  // Nose and mouth.
  c.fill(roundedPolygon([[MID - 24, headY + 52], [MID + 24, headY + 52], [MID, headY + 78]], 7), PINK);
  if (mouth === 'open') {
    const open = union(
      roundedPolygon([[MID - 42, headY + 100], [MID + 42, headY + 100], [MID, headY + 150]], 14),
      ellipse(MID, headY + 112, 40, 22),
    );
    c.outlined(open, hex('#b5524f'), INK, 7);
    c.fill(intersect(ellipse(MID, headY + 140, 24, 16), open), PINK);
  }
  c.fill(polyline([[MID, headY + 78], [MID, headY + 96]], 6), INK);
  c.fill(polyline(curve([MID, headY + 96], [MID - 14, headY + 124], [MID - 46, headY + 104]), 6), INK);
  c.fill(polyline(curve([MID, headY + 96], [MID + 14, headY + 124], [MID + 46, headY + 104]), 6), INK);

  // Whiskers.
  const whisker = hex('#5b3a29', 0.75);
  for (const sign of [-1, 1]) {
    c.fill(polyline([[MID + sign * 232, headY + 104], [MID + sign * 340, headY + 86]], 4.5), whisker);
    c.fill(polyline([[MID + sign * 232, headY + 126], [MID + sign * 336, headY + 140]], 4.5), whisker);
  }
}

function toeBeans(c, x, y, scale = 1) {
  c.fill(ellipse(x, y + 10 * scale, 26 * scale, 20 * scale), PINK);
  for (const dx of [-26, 0, 26]) c.fill(circle(x + dx * scale, y - 22 * scale, 10 * scale), PINK);
}

function sittingBody(c, { wave }) {
  // Tail curls up on the left, behind the body.
  const tail = polyline(curve([430, 1110], [170, 1120], [170, 860], [260, 700]), 46);
  c.outlined(tail, FUR, INK, OUTLINE);
  c.fill(polyline(curve([196, 820], [214, 800], [232, 786]), 20), STRIPE);
  c.fill(polyline(curve([178, 940], [200, 930], [222, 926]), 20), STRIPE);

  const body = ellipse(MID, 945, 292, 262);
  c.outlined(body, FUR, INK, OUTLINE);
  c.fill(intersect(ellipse(MID, 1000, 168, 190), body), CREAM);
  for (const x of [MID - 250, MID + 250]) {
    c.fill(intersect(polyline([[x, 900], [x + Math.sign(MID - x) * 60, 920]], 15), body), STRIPE);
  }
  // Hind feet.
  c.outlined(ellipse(MID - 205, 1170, 112, 56), FUR, INK, OUTLINE);
  c.outlined(ellipse(MID + 205, 1170, 112, 56), FUR, INK, OUTLINE);
  // Front legs and paws.
  const legs = wave ? [MID - 96] : [MID - 96, MID + 96];
  for (const x of legs) {
    c.outlined(polyline([[x, 960], [x, 1130]], 62), FUR, INK, OUTLINE);
    c.outlined(ellipse(x, 1168, 80, 52), CREAM, INK, OUTLINE);
    for (const dx of [-24, 24]) c.fill(polyline([[x + dx, 1140], [x + dx, 1170]], 5), INK);
  }
  if (wave) {
    // The raised paw on the right, waving beside the head.
    c.outlined(polyline(curve([MID + 150, 890], [MID + 300, 820], [MID + 380, 640]), 62), FUR, INK, OUTLINE);
    c.outlined(circle(MID + 392, 590, 86), CREAM, INK, OUTLINE);
    toeBeans(c, MID + 392, 600, 1.15);
    const motion = hex('#8c71c8', 0.85);
    c.fill(polyline(curve([MID + 505, 500], [MID + 548, 560], [MID + 530, 640]), 9), motion);
    c.fill(polyline(curve([MID + 555, 450], [MID + 612, 545], [MID + 584, 660]), 9), motion);
  }
}

function sittingCat(pose) {
  const c = new Canvas(CAT_SIZE, CAT_SIZE);
  const wave = pose === 'waving';
  sittingBody(c, { wave });
  const headY = 520;
  ears(c, headY);
  face(c, { headY, eyes: wave ? 'happy' : 'open', mouth: wave ? 'open' : 'closed' });
  return c;
}

function zee(c, x, y, size, color) {
  c.fill(
    polyline(
      [
        [x, y],
        [x + size, y],
        [x, y + size],
        [x + size, y + size],
      ],
      size * 0.11,
    ),
    color,
  );
}

function sleepingCat() {
  const c = new Canvas(CAT_SIZE, CAT_SIZE);
  // A loaf with the tail wrapped round the front.
  const body = ellipse(MID + 60, 1010, 440, 200);
  c.outlined(body, FUR, INK, OUTLINE);
  for (const x of [MID + 260, MID + 360, MID + 450]) {
    c.fill(intersect(polyline([[x, 820], [x - 20, 900]], 16), body), STRIPE);
  }
  c.fill(intersect(ellipse(MID - 10, 1120, 260, 90), body), CREAM);
  const tail = polyline(curve([MID + 470, 1090], [MID + 440, 1205], [MID + 40, 1205], [MID - 170, 1165]), 46);
  c.outlined(tail, FUR, INK, OUTLINE);
  c.fill(polyline([[MID + 200, 1168], [MID + 212, 1228]], 16), STRIPE);
  c.fill(polyline([[MID + 60, 1172], [MID + 66, 1232]], 16), STRIPE);
  // Paws tucked under the chin.
  for (const x of [MID - 190, MID + 10]) c.outlined(ellipse(x, 1120, 84, 48), CREAM, INK, OUTLINE);

  const headY = 800;
  const shift = -60;
  // The head rests low on the left; reuse the seated face moved aside.
  const head = new Canvas(CAT_SIZE, CAT_SIZE);
  ears(head, headY);
  face(head, { headY, eyes: 'closed', mouth: 'closed' });
  blit(c, head, shift, 0);

  const dream = hex('#8c71c8', 0.9);
  zee(c, 880, 470, 92, dream);
  zee(c, 1010, 350, 66, dream);
  zee(c, 1100, 262, 46, dream);
  return c;
}

/** Paints `layer` over `c`, moved by (dx, dy) whole pixels. */
function blit(c, layer, dx, dy) {
  for (let y = 0; y < c.height; y += 1) {
    const sy = y - dy;
    if (sy < 0 || sy >= layer.height) continue;
    for (let x = 0; x < c.width; x += 1) {
      const sx = x - dx;
      if (sx < 0 || sx >= layer.width) continue;
      const s = (sy * layer.width + sx) * 4;
      const a = layer.rgba[s + 3];
      if (a === 0) continue;
      const i = (y * c.width + x) * 4;
      const dst = c.rgba[i + 3];
      const out = a + dst * (1 - a);
      for (let k = 0; k < 3; k += 1) c.rgba[i + k] = (layer.rgba[s + k] * a + c.rgba[i + k] * dst * (1 - a)) / out;
      c.rgba[i + 3] = out;
    }
  }
}

// ---- Wallpaper ----

const mixColor = (a, b, t) => [0, 1, 2].map((k) => a[k] + (b[k] - a[k]) * t).concat(1);
const smooth = (t) => t * t * (3 - 2 * t);

function wallpaper() {
  const W = 1487;
  const H = 1058;
  const skyTop = hex('#a9d3ee');
  const skyLow = hex('#fde6d2');
  const sun = [1135, 300];
  const c = new Canvas(W, H, (x, y) => {
    const t = smooth(Math.min(1, y / 700));
    const base = mixColor(skyTop, skyLow, t);
    // A warm glow round the sun.
    const glow = Math.max(0, 1 - Math.hypot(x - sun[0], y - sun[1]) / 520) ** 2 * 0.55;
    return mixColor(base, hex('#fff1cf'), glow);
  });
  c.fill(circle(sun[0], sun[1], 92), hex('#fff6dc'), 2);

  const cloud = hex('#ffffff', 0.82);
  for (const [x, y, s] of [
    [250, 210, 1],
    [610, 130, 0.7],
    [880, 420, 0.85],
    [1330, 520, 0.6],
  ]) {
    c.fill(
      union(
        circle(x, y, 62 * s),
        circle(x + 70 * s, y - 28 * s, 78 * s),
        circle(x + 160 * s, y, 60 * s),
        roundedRect(x - 40 * s, y, x + 200 * s, y + 50 * s, 25 * s),
      ),
      cloud,
      2,
    );
  }

  const hills = [
    ['#c5dccf', (x) => 600 + 46 * Math.sin(x / 250) + 24 * Math.sin(x / 91 + 1.2)],
    ['#a5cfb6', (x) => 700 + 58 * Math.sin(x / 300 + 2.1) + 20 * Math.sin(x / 120 + 0.4)],
    ['#86bf9d', (x) => 812 + 44 * Math.sin(x / 215 + 0.6) + 16 * Math.sin(x / 70 + 2.5)],
    ['#6fae8a', (x) => 930 + 34 * Math.sin(x / 260 + 4.1) + 12 * Math.sin(x / 85)],
  ];
  for (const [color, top] of hills) c.fill(below(top, W), hex(color), 1.5);

  // Round trees on the middle hill.
  const mid = hills[2][1];
  for (const x of [150, 236, 980, 1060, 1390]) {
    const ground = mid(x);
    c.fill(polyline([[x, ground - 8], [x, ground - 60]], 7), hex('#7b5a43'));
    c.fill(circle(x, ground - 92, 44), hex('#5f9f7b'), 1.5);
    c.fill(circle(x - 14, ground - 104, 18), hex('#79b893', 0.8), 1.5);
  }
  // Little flowers in the front.
  const near = hills[3][1];
  for (let i = 0; i < 26; i += 1) {
    const x = 40 + i * 56 + ((i * 37) % 23);
    const y = near(x) + 30 + ((i * 53) % 70);
    const petal = i % 3 === 0 ? hex('#ffd7e0') : i % 3 === 1 ? hex('#fff3c4') : hex('#ffffff');
    for (let k = 0; k < 5; k += 1) {
      const a = (k / 5) * Math.PI * 2;
      c.fill(circle(x + Math.cos(a) * 7, y + Math.sin(a) * 7, 5.5), petal, 1.2);
    }
    c.fill(circle(x, y, 4), hex('#f2b756'), 1.2);
  }
  return c;
}

function write(relative, canvas, options) {
  const path = join(root, relative);
  mkdirSync(dirname(path), { recursive: true });
  const png = canvas.toPng(options);
  writeFileSync(path, png);
  console.log(`${relative}: ${canvas.width} x ${canvas.height}, ${png.length} bytes`);
}

write('public/assets/cat-sitting.png', sittingCat('sitting'));
write('public/assets/cat-waving.png', sittingCat('waving'));
write('public/assets/cat-sleeping.png', sleepingCat());
write('public/assets/desktop-wallpaper.png', wallpaper(), { alpha: false });
write('icons/icon-32.png', pawIcon(32));
write('icons/icon-128.png', pawIcon(128));
write('icons/icon-128@2x.png', pawIcon(256));
