#!/usr/bin/env node
// Draws the Zemrix brand images from one geometric description: a rounded square in the
// brand blue with a white Z. Writes
//   web/brand/logo.png    256 x 256
//   web/brand/zemrix.png  512 x 512
//   web/brand/zemrix.ico  16, 24, 32, 48, 64, 128 and 256 pixel PNG images in one icon
//   web/src/ui/logo.svg   the same drawing for the page (inlined by tools/build-web.mjs)
// using nothing but Node's zlib: shapes are sampled 4 x 4 times per pixel and written as
// 8-bit RGBA PNG.
//
//   node tools/brand.mjs

import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The drawing, on a 64 x 64 grid.
const GRID = 64;
const CORNER = 14;
const TOP_COLOUR = [0x3a, 0xb2, 0xec]; // lighter family member, top left
const BOTTOM_COLOUR = [0x1f, 0x86, 0xc2]; // darker family member, bottom right; #2ea2dd midway
const Z_SHAPE = [
  [17, 15], [47, 15], [47, 23], [28.5, 41], [47, 41], [47, 49],
  [17, 49], [17, 41], [35.5, 23], [17, 23],
];
const SAMPLES = 4;

function insideRoundedSquare(x, y) {
  if (x < 0 || y < 0 || x > GRID || y > GRID) return false;
  const cx = Math.min(Math.max(x, CORNER), GRID - CORNER);
  const cy = Math.min(Math.max(y, CORNER), GRID - CORNER);
  return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2;
}

function insidePolygon(x, y, points) {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const [xi, yi] = points[i];
    const [xj, yj] = points[j];
    if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

function backgroundAt(x, y) {
  const t = Math.min(1, Math.max(0, (x + y) / (2 * GRID)));
  return TOP_COLOUR.map((top, i) => top + (BOTTOM_COLOUR[i] - top) * t);
}

// RGBA pixels (straight alpha) of the drawing at size x size.
export function render(size) {
  const pixels = new Uint8Array(size * size * 4);
  const scale = GRID / size;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const x = (px + (sx + 0.5) / SAMPLES) * scale;
          const y = (py + (sy + 0.5) / SAMPLES) * scale;
          if (!insideRoundedSquare(x, y)) continue;
          const colour = insidePolygon(x, y, Z_SHAPE) ? [255, 255, 255] : backgroundAt(x, y);
          r += colour[0];
          g += colour[1];
          b += colour[2];
          a += 1;
        }
      }
      const at = (py * size + px) * 4;
      if (a > 0) {
        pixels[at] = Math.round(r / a);
        pixels[at + 1] = Math.round(g / a);
        pixels[at + 2] = Math.round(b / a);
        pixels[at + 3] = Math.round((a * 255) / (SAMPLES * SAMPLES));
      }
    }
  }
  return pixels;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

export function encodePng(size, pixels) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0; // no filter
    Buffer.from(pixels.buffer, y * size * 4, size * 4).copy(rows, y * (size * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// An ICO file holding one PNG image per size (Windows Vista and later read PNG entries).
export function encodeIco(images) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = 6 + 16 * images.length;
  for (const { size, png } of images) {
    const entry = Buffer.alloc(16);
    entry[0] = size >= 256 ? 0 : size;
    entry[1] = size >= 256 ? 0 : size;
    entry.writeUInt16LE(1, 4); // colour planes
    entry.writeUInt16LE(32, 6); // bits per pixel
    entry.writeUInt32LE(png.length, 8);
    entry.writeUInt32LE(offset, 12);
    entries.push(entry);
    offset += png.length;
  }
  return Buffer.concat([header, ...entries, ...images.map((image) => image.png)]);
}

export function logoSvg() {
  const hex = (colour) => `#${colour.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
  const [first, ...rest] = Z_SHAPE;
  const path = `M${first.join(' ')}${rest.map((point) => `L${point.join(' ')}`).join('')}Z`;
  return [
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${GRID} ${GRID}" role="img" aria-label="Zemrix">`,
    '<defs><linearGradient id="zemrix-logo-fill" x1="0" y1="0" x2="1" y2="1">',
    `<stop offset="0" stop-color="${hex(TOP_COLOUR)}"/><stop offset="1" stop-color="${hex(BOTTOM_COLOUR)}"/>`,
    '</linearGradient></defs>',
    `<rect width="${GRID}" height="${GRID}" rx="${CORNER}" fill="url(#zemrix-logo-fill)"/>`,
    `<path d="${path}" fill="#fff"/>`,
    '</svg>',
  ].join('');
}

function main() {
  const brand = join(ROOT, 'web', 'brand');
  mkdirSync(brand, { recursive: true });
  const png = (size) => encodePng(size, render(size));
  const logo = png(256); // also the icon's 256 pixel entry
  writeFileSync(join(brand, 'logo.png'), logo);
  writeFileSync(join(brand, 'zemrix.png'), png(512));
  writeFileSync(join(brand, 'zemrix.ico'),
    encodeIco([16, 24, 32, 48, 64, 128, 256].map((size) => ({ size, png: size === 256 ? logo : png(size) }))));
  writeFileSync(join(ROOT, 'web', 'src', 'ui', 'logo.svg'), `${logoSvg()}\n`);
  console.log('wrote web/brand/logo.png, zemrix.png, zemrix.ico and web/src/ui/logo.svg');
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
