// A tiny anti-aliased rasteriser over signed distances, and a PNG writer, for
// drawing the page's own pictures without any image library.
import { deflateSync } from 'node:zlib';

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);

export function hex(color, alpha = 1) {
  const n = Number.parseInt(color.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, alpha];
}

// ---- Shapes: { d(x, y) -> signed distance in pixels (negative inside), box } ----

const box = (x0, y0, x1, y1) => ({ x0, y0, x1, y1 });
const growBox = (b, m) => box(b.x0 - m, b.y0 - m, b.x1 + m, b.y1 + m);
const joinBox = (a, b) => box(Math.min(a.x0, b.x0), Math.min(a.y0, b.y0), Math.max(a.x1, b.x1), Math.max(a.y1, b.y1));

export function circle(cx, cy, r) {
  return { d: (x, y) => Math.hypot(x - cx, y - cy) - r, box: box(cx - r, cy - r, cx + r, cy + r) };
}

/** An ellipse turned by `angle` radians; the distance is a close approximation. */
export function ellipse(cx, cy, rx, ry, angle = 0) {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const reach = Math.max(rx, ry);
  return {
    d: (x, y) => {
      const dx = x - cx;
      const dy = y - cy;
      const px = dx * c + dy * s;
      const py = -dx * s + dy * c;
      const k0 = Math.hypot(px / rx, py / ry);
      const k1 = Math.hypot(px / (rx * rx), py / (ry * ry));
      return k1 === 0 ? -Math.min(rx, ry) : (k0 * (k0 - 1)) / k1;
    },
    box: box(cx - reach, cy - reach, cx + reach, cy + reach),
  };
}

function segmentDistance(x, y, ax, ay, bx, by) {
  const px = x - ax;
  const py = y - ay;
  const ex = bx - ax;
  const ey = by - ay;
  const len2 = ex * ex + ey * ey;
  const t = len2 === 0 ? 0 : clamp01((px * ex + py * ey) / len2);
  return Math.hypot(px - ex * t, py - ey * t);
}

/** A stroke of width 2r along a polyline of [x, y] points. */
export function polyline(points, r) {
  let b = box(Infinity, Infinity, -Infinity, -Infinity);
  for (const [x, y] of points) b = joinBox(b, box(x, y, x, y));
  return {
    d: (x, y) => {
      let best = Infinity;
      for (let i = 1; i < points.length; i += 1) {
        const [ax, ay] = points[i - 1];
        const [bx, by] = points[i];
        best = Math.min(best, segmentDistance(x, y, ax, ay, bx, by));
      }
      return best - r;
    },
    box: growBox(b, r),
  };
}

/** Points along a quadratic or cubic Bézier curve. */
export function curve(p0, p1, p2, p3 = null, steps = 28) {
  const points = [];
  for (let i = 0; i <= steps; i += 1) {
    const t = i / steps;
    const u = 1 - t;
    if (p3 === null) {
      points.push([u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0], u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]]);
    } else {
      const a = u * u * u;
      const b = 3 * u * u * t;
      const c = 3 * u * t * t;
      const e = t * t * t;
      points.push([a * p0[0] + b * p1[0] + c * p2[0] + e * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + e * p3[1]]);
    }
  }
  return points;
}

/** A filled polygon with corners rounded by r. */
export function roundedPolygon(points, r = 0) {
  let b = box(Infinity, Infinity, -Infinity, -Infinity);
  for (const [x, y] of points) b = joinBox(b, box(x, y, x, y));
  return {
    d: (x, y) => {
      let best = Infinity;
      let inside = false;
      for (let i = 0, j = points.length - 1; i < points.length; j = i, i += 1) {
        const [xi, yi] = points[i];
        const [xj, yj] = points[j];
        best = Math.min(best, segmentDistance(x, y, xj, yj, xi, yi));
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
      }
      return (inside ? -best : best) - r;
    },
    box: growBox(b, r),
  };
}

export function roundedRect(x0, y0, x1, y1, r) {
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const hx = (x1 - x0) / 2 - r;
  const hy = (y1 - y0) / 2 - r;
  return {
    d: (x, y) => {
      const qx = Math.abs(x - cx) - hx;
      const qy = Math.abs(y - cy) - hy;
      return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
    },
    box: box(x0, y0, x1, y1),
  };
}

export function union(...shapes) {
  return {
    d: (x, y) => shapes.reduce((best, s) => Math.min(best, s.d(x, y)), Infinity),
    box: shapes.map((s) => s.box).reduce(joinBox),
  };
}

/** The part of `shape` that lies inside `mask`. */
export function intersect(shape, mask) {
  return { d: (x, y) => Math.max(shape.d(x, y), mask.d(x, y)), box: shape.box };
}

export function subtract(shape, cut) {
  return { d: (x, y) => Math.max(shape.d(x, y), -cut.d(x, y)), box: shape.box };
}

/** Everything below a curve y = top(x) (a slope-corrected distance). */
export function below(top, width) {
  return {
    d: (x, y) => {
      const h = top(x);
      const slope = (top(x + 1) - top(x - 1)) / 2;
      return (h - y) / Math.sqrt(1 + slope * slope);
    },
    box: box(0, -1e9, width, 1e9),
  };
}

/** The shape grown by `by` pixels on every side (for outlines). */
export function grow(shape, by) {
  return { d: (x, y) => shape.d(x, y) - by, box: growBox(shape.box, by) };
}

// ---- Canvas ----

export class Canvas {
  constructor(width, height, background = null) {
    this.width = width;
    this.height = height;
    this.rgba = new Float32Array(width * height * 4);
    if (background) this.paint((x, y) => background(x, y));
  }

  /** Colours every pixel from a function of its centre (opaque backgrounds). */
  paint(colorAt) {
    for (let y = 0; y < this.height; y += 1) {
      for (let x = 0; x < this.width; x += 1) {
        const [r, g, b, a] = colorAt(x + 0.5, y + 0.5);
        const i = (y * this.width + x) * 4;
        this.rgba[i] = r;
        this.rgba[i + 1] = g;
        this.rgba[i + 2] = b;
        this.rgba[i + 3] = a;
      }
    }
  }

  /** Paints `shape` over what is there; `color` is [r, g, b, a] or a function of (x, y). */
  fill(shape, color, softness = 1) {
    const x0 = Math.max(0, Math.floor(shape.box.x0 - softness - 1));
    const y0 = Math.max(0, Math.floor(shape.box.y0 - softness - 1));
    const x1 = Math.min(this.width, Math.ceil(shape.box.x1 + softness + 1));
    const y1 = Math.min(this.height, Math.ceil(shape.box.y1 + softness + 1));
    const colorAt = typeof color === 'function' ? color : () => color;
    for (let y = y0; y < y1; y += 1) {
      for (let x = x0; x < x1; x += 1) {
        const px = x + 0.5;
        const py = y + 0.5;
        const coverage = clamp01(0.5 - shape.d(px, py) / softness);
        if (coverage <= 0) continue;
        const [r, g, b, a] = colorAt(px, py);
        const src = a * coverage;
        const i = (y * this.width + x) * 4;
        const dst = this.rgba[i + 3];
        const out = src + dst * (1 - src);
        if (out <= 0) continue;
        this.rgba[i] = (r * src + this.rgba[i] * dst * (1 - src)) / out;
        this.rgba[i + 1] = (g * src + this.rgba[i + 1] * dst * (1 - src)) / out;
        this.rgba[i + 2] = (b * src + this.rgba[i + 2] * dst * (1 - src)) / out;
        this.rgba[i + 3] = out;
      }
    }
  }

  /** A cartoon shape: an outline of `width` pixels around a filled body. */
  outlined(shape, color, outline, width) {
    this.fill(grow(shape, width), outline);
    this.fill(shape, color);
  }

  toPng({ alpha = true } = {}) {
    const channels = alpha ? 4 : 3;
    const stride = this.width * channels;
    const raw = Buffer.alloc((stride + 1) * this.height);
    const row = Buffer.alloc(stride);
    const previous = Buffer.alloc(stride);
    for (let y = 0; y < this.height; y += 1) {
      for (let x = 0; x < this.width; x += 1) {
        const i = (y * this.width + x) * 4;
        const a = this.rgba[i + 3];
        // Fully transparent pixels carry no colour, which keeps the file small.
        for (let c = 0; c < 3; c += 1) row[x * channels + c] = alpha && a === 0 ? 0 : Math.round(this.rgba[i + c]);
        if (alpha) row[x * channels + 3] = Math.round(a * 255);
      }
      // The "up" filter: smooth pictures compress far better with it.
      const offset = y * (stride + 1);
      raw[offset] = 2;
      for (let k = 0; k < stride; k += 1) raw[offset + 1 + k] = (row[k] - previous[k]) & 255;
      row.copy(previous);
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(this.width, 0);
    header.writeUInt32BE(this.height, 4);
    header[8] = 8;
    header[9] = alpha ? 6 : 2;
    return Buffer.concat([
      Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
      chunk('IHDR', header),
      chunk('IDAT', deflateSync(raw, { level: 9 })),
      chunk('IEND', Buffer.alloc(0)),
    ]);
  }
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
