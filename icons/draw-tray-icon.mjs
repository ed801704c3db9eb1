// Draws the program's picture, a golden line drawing of a ringed planet on a transparent ground,
// and writes the files made from it:
//
//   node icons/draw-tray-icon.mjs
//
// writes icons/32x32.png, icons/48x48.png, icons/64x64.png, icons/128x128.png and
// icons/128x128@2x.png. The build compiles all but 48x48.png into the program (embed-pages
// --icons), the tray's pixels included; the package installs every size into the icon theme,
// whose desktops ask for 48 pixels at least.
// The drawing is pure arithmetic on the pixel grid, so every run gives the same pixels.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { deflateSync } from 'node:zlib';

const GOLD = [226, 170, 52];
// The drawing on a 64-unit canvas; other sizes scale it.
const CENTRE = 32;
const PLANET_RADIUS = 15;
const RING_A = 28;
const RING_B = 9;
const RING_TILT = (-22 * Math.PI) / 180;
const STROKE = 3.2;
// Where one line passes behind another it stops this far short of it, so the crossing reads.
const GAP = 1.6;
const SUBSAMPLES = 8;

function ringLocal(x, y) {
  const dx = x - CENTRE;
  const dy = y - CENTRE;
  const c = Math.cos(RING_TILT);
  const s = Math.sin(RING_TILT);
  return [dx * c + dy * s, -dx * s + dy * c];
}

// Approximate distance to the ring's ellipse (first-order, exact enough for a stroke).
function ringDistance(lx, ly) {
  const g = (lx * lx) / (RING_A * RING_A) + (ly * ly) / (RING_B * RING_B) - 1;
  const grad = 2 * Math.hypot(lx / (RING_A * RING_A), ly / (RING_B * RING_B));
  return grad === 0 ? Infinity : Math.abs(g) / grad;
}

// Whether the point (in 64-unit coordinates) is covered by a line of the drawing.
function inked(x, y) {
  const fromCentre = Math.hypot(x - CENTRE, y - CENTRE);
  const planetLine = Math.abs(fromCentre - PLANET_RADIUS) <= STROKE / 2;
  const [lx, ly] = ringLocal(x, y);
  const toRing = ringDistance(lx, ly);
  const ringLine = toRing <= STROKE / 2;
  // Seen from above: the upper half of the ring is the far side and goes behind the planet,
  // the lower half passes in front of it.
  const farSide = ly < 0;
  const ringVisible = ringLine && !(farSide && fromCentre < PLANET_RADIUS + STROKE / 2 + GAP);
  const planetVisible = planetLine && !(!farSide && toRing < STROKE / 2 + GAP);
  return ringVisible || planetVisible;
}

/** The picture at size x size pixels, straight (not premultiplied) RGBA, row by row. */
export function drawTrayIcon(size = 64) {
  const scale = 64 / size;
  const out = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let hits = 0;
      for (let sy = 0; sy < SUBSAMPLES; sy++) {
        for (let sx = 0; sx < SUBSAMPLES; sx++) {
          const x = (px + (sx + 0.5) / SUBSAMPLES) * scale;
          const y = (py + (sy + 0.5) / SUBSAMPLES) * scale;
          if (inked(x, y)) hits++;
        }
      }
      const alpha = Math.round((255 * hits) / (SUBSAMPLES * SUBSAMPLES));
      if (alpha === 0) continue;
      out.set([...GOLD, alpha], (py * size + px) * 4);
    }
  }
  return out;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An 8-bit RGBA PNG of the pixels. */
export function encodePng(rgba, size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter choice, not interlaced
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const dir = dirname(fileURLToPath(import.meta.url));
  for (const [name, size] of [['32x32.png', 32], ['48x48.png', 48], ['64x64.png', 64], ['128x128.png', 128], ['128x128@2x.png', 256]]) {
    writeFileSync(join(dir, name), encodePng(drawTrayIcon(size), size));
  }
}
