import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

import { buildPage, buildScript } from '../../tools/build-web.mjs';
import { encodePng, encodeIco } from '../../tools/brand.mjs';

const WEB = new URL('../../web/', import.meta.url).pathname;

test('the served page is the build of its sources', () => {
  const committed = readFileSync(`${WEB}viewer.html`, 'utf8');
  assert.ok(committed === buildPage(), 'web/viewer.html is out of date: run node tools/build-web.mjs');
});

test('the page loads its scripts in order and inlines everything else', () => {
  const page = buildPage();
  const scripts = [...page.matchAll(/<script src="([^"]+)"><\/script>/g)].map((match) => match[1]);
  assert.deepEqual(scripts, ['prevod.js', 'prevod-app.js', 'account.js']);
  assert.ok(!/@@[A-Z]+@@/.test(page), 'every placeholder was filled');
  assert.ok(!/\b(src|href)="(https?:)?\/\//.test(page), 'nothing is loaded from elsewhere');
  const ids = [...page.matchAll(/\sid="([^"]+)"/g)].map((match) => match[1]);
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), [], 'element ids are unique');
  const script = buildScript();
  assert.ok(!/^\s*(import|export)\b/m.test(script), 'module syntax was removed');
  assert.ok(!/innerHTML|insertAdjacentHTML|document\.write/.test(script), 'no markup is built from text');
});

test('brand images are well-formed', () => {
  const png = readFileSync(`${WEB}brand/logo.png`);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.readUInt32BE(16), 256);
  assert.equal(readFileSync(`${WEB}brand/zemrix.png`).readUInt32BE(16), 512);

  const ico = readFileSync(`${WEB}brand/zemrix.ico`);
  assert.equal(ico.readUInt16LE(2), 1, 'an icon');
  const count = ico.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; i++) {
    const entry = 6 + 16 * i;
    const size = ico[entry] || 256;
    const length = ico.readUInt32LE(entry + 8);
    const offset = ico.readUInt32LE(entry + 12);
    const image = ico.subarray(offset, offset + length);
    assert.equal(image.readUInt32BE(16), size, `entry ${i} holds a PNG of its size`);
    sizes.push(size);
  }
  assert.deepEqual(sizes, [16, 24, 32, 48, 64, 128, 256]);
});

test('the PNG and ICO writers', () => {
  const pixels = new Uint8Array(2 * 2 * 4).map((_, i) => i * 7);
  const png = encodePng(2, pixels);
  // Chunks: IHDR, IDAT, IEND, each with a correct length and the data inflating back.
  let offset = 8;
  const chunks = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    chunks.push([png.toString('ascii', offset + 4, offset + 8), png.subarray(offset + 8, offset + 8 + length)]);
    offset += 12 + length;
  }
  assert.equal(offset, png.length);
  assert.deepEqual(chunks.map(([type]) => type), ['IHDR', 'IDAT', 'IEND']);
  const rows = inflateSync(chunks[1][1]);
  assert.deepEqual([...rows], [0, ...pixels.subarray(0, 8), 0, ...pixels.subarray(8)]);

  const ico = encodeIco([{ size: 256, png }, { size: 16, png }]);
  assert.equal(ico[6], 0, '256 is written as 0');
  assert.equal(ico[6 + 16], 16);
  assert.equal(ico.readUInt32LE(6 + 12), 6 + 32);
});
