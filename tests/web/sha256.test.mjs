import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';

import { Sha256, isSha256Hex } from '../../web/src/core/sha256.mjs';

const hex = (data) => new Sha256().update(data).hex();
const ascii = (text) => new TextEncoder().encode(text);

test('published test vectors', () => {
  const vectors = [
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1'],
    ['abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu',
      'cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1'],
  ];
  for (const [text, expected] of vectors) assert.equal(hex(ascii(text)), expected, JSON.stringify(text));
});

test('one million "a" fed in uneven pieces', () => {
  const hash = new Sha256();
  const piece = ascii('a'.repeat(9973));
  let left = 1000000;
  while (left > 0) {
    const n = Math.min(left, piece.length);
    hash.update(piece.subarray(0, n));
    left -= n;
  }
  assert.equal(hash.hex(), 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0');
});

test('streaming matches one-shot hashing at every padding boundary', () => {
  // Lengths around the 55/56/64-byte padding edges and several blocks.
  for (const length of [1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096 + 3]) {
    const data = randomBytes(length);
    const expected = createHash('sha256').update(data).digest('hex');
    assert.equal(hex(data), expected, `length ${length} at once`);
    for (const split of [1, 3, 63, 64, 65]) {
      const hash = new Sha256();
      for (let offset = 0; offset < length; offset += split) hash.update(data.subarray(offset, offset + split));
      hash.update(new Uint8Array(0));
      assert.equal(hash.hex(), expected, `length ${length} in pieces of ${split}`);
    }
  }
});

test('accepts ArrayBuffer and other views; refuses use after digest', () => {
  const data = randomBytes(300);
  const expected = createHash('sha256').update(data).digest('hex');
  const buffer = data.buffer.slice(data.byteOffset, data.byteOffset + data.length);
  assert.equal(hex(buffer), expected);
  assert.equal(hex(new DataView(buffer)), expected);
  const hash = new Sha256().update(data);
  assert.equal(hash.hex(), expected);
  assert.equal(hash.hex(), expected, 'digest can be read twice');
  assert.throws(() => hash.update(data));
  assert.throws(() => new Sha256().update('text'), TypeError);
});

test('digest format check', () => {
  assert.ok(isSha256Hex('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'));
  for (const bad of ['E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855', 'abc', '', null,
    'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85g']) {
    assert.equal(isSha256Hex(bad), false, String(bad));
  }
});
