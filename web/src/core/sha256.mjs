// Incremental SHA-256 (FIPS 180-4). SubtleCrypto only digests a whole buffer at once, and
// files of up to 2 GiB are hashed here piece by piece while they are read or received.

const SHA256_K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

const SHA256_INITIAL = [
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
];

export class Sha256 {
  constructor() {
    this._h = new Int32Array(SHA256_INITIAL);
    this._w = new Int32Array(64);
    this._block = new Uint8Array(64);
    this._blockUsed = 0;
    this._length = 0; // bytes hashed so far
    this._finished = false;
  }

  // Adds bytes (a Uint8Array, ArrayBuffer or any typed-array view). Returns this.
  update(data) {
    if (this._finished) throw new Error('Sha256: update after digest');
    const bytes = toBytes(data);
    let offset = 0;
    this._length += bytes.length;
    if (this._blockUsed > 0) {
      const take = Math.min(64 - this._blockUsed, bytes.length);
      this._block.set(bytes.subarray(0, take), this._blockUsed);
      this._blockUsed += take;
      offset = take;
      if (this._blockUsed < 64) return this;
      this._blocks(this._block, 0, 64);
      this._blockUsed = 0;
    }
    offset = this._blocks(bytes, offset, bytes.length);
    if (offset < bytes.length) {
      this._block.set(bytes.subarray(offset), 0);
      this._blockUsed = bytes.length - offset;
    }
    return this;
  }

  // The 32-byte digest; the object cannot be updated afterwards.
  digest() {
    if (!this._finished) this._finish();
    const out = new Uint8Array(32);
    for (let i = 0; i < 8; i++) {
      const v = this._h[i];
      out[i * 4] = v >>> 24;
      out[i * 4 + 1] = v >>> 16;
      out[i * 4 + 2] = v >>> 8;
      out[i * 4 + 3] = v;
    }
    return out;
  }

  // The digest as 64 lowercase hexadecimal digits.
  hex() {
    let text = '';
    for (const byte of this.digest()) text += byte.toString(16).padStart(2, '0');
    return text;
  }

  _finish() {
    const bitsHigh = Math.floor(this._length / 0x20000000);
    const bitsLow = (this._length % 0x20000000) * 8;
    const block = this._block;
    block[this._blockUsed++] = 0x80;
    if (this._blockUsed > 56) {
      block.fill(0, this._blockUsed);
      this._blocks(block, 0, 64);
      this._blockUsed = 0;
    }
    block.fill(0, this._blockUsed, 56);
    writeUint32BE(block, 56, bitsHigh);
    writeUint32BE(block, 60, bitsLow);
    this._blocks(block, 0, 64);
    this._finished = true;
  }

  // Hashes the whole 64-byte blocks of bytes[offset..end) and returns where it stopped.
  _blocks(bytes, offset, end) {
    const w = this._w;
    const h = this._h;
    let h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4], h5 = h[5], h6 = h[6], h7 = h[7];
    while (offset + 64 <= end) {
      for (let i = 0; i < 16; i++) {
        const p = offset + i * 4;
        w[i] = (bytes[p] << 24) | (bytes[p + 1] << 16) | (bytes[p + 2] << 8) | bytes[p + 3];
      }
      for (let i = 16; i < 64; i++) {
        const x = w[i - 15];
        const y = w[i - 2];
        const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
        const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
        w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
      }
      let a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, k = h7;
      for (let i = 0; i < 64; i++) {
        const s1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
        const t1 = (k + s1 + ((e & f) ^ (~e & g)) + SHA256_K[i] + w[i]) | 0;
        const s0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
        const t2 = (s0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        k = g; g = f; f = e; e = (d + t1) | 0;
        d = c; c = b; b = a; a = (t1 + t2) | 0;
      }
      h0 = (h0 + a) | 0; h1 = (h1 + b) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0;
      h4 = (h4 + e) | 0; h5 = (h5 + f) | 0; h6 = (h6 + g) | 0; h7 = (h7 + k) | 0;
      offset += 64;
    }
    h[0] = h0; h[1] = h1; h[2] = h2; h[3] = h3; h[4] = h4; h[5] = h5; h[6] = h6; h[7] = h7;
    return offset;
  }
}

function writeUint32BE(bytes, offset, value) {
  bytes[offset] = value >>> 24;
  bytes[offset + 1] = value >>> 16;
  bytes[offset + 2] = value >>> 8;
  bytes[offset + 3] = value;
}

function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('Sha256: bytes expected');
}

// True for a digest as the agent writes it: 64 lowercase hexadecimal digits.
export function isSha256Hex(text) {
  return typeof text === 'string' && /^[0-9a-f]{64}$/.test(text);
}
