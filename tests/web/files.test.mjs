import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';

import {
  FileSendQueue, HostFileReceiver, hashBlob, safeFileName, SEND_CHUNK_BYTES,
} from '../../web/src/core/files.mjs';

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

async function until(condition, what) {
  for (let i = 0; i < 400; i++) {
    if (condition()) return;
    await settle();
  }
  assert.fail(`waited in vain for ${what}`);
}

// The agent's side of the wire for the send queue.
function fakeChannel() {
  return {
    json: [],
    bytes: [],
    bufferedAmount: 0,
    sendJson(value) {
      this.json.push(value);
    },
    sendBinary(bytes) {
      this.bytes.push(bytes);
    },
  };
}

function namedBlob(bytes, name) {
  const blob = new Blob([bytes]);
  Object.defineProperty(blob, 'name', { value: name });
  return blob;
}

test('hashBlob reads in pieces and matches a one-shot digest', async () => {
  const data = randomBytes(3 * 1024 + 17);
  const progress = [];
  const hex = await hashBlob(new Blob([data]), { chunkBytes: 1024, onProgress: (done) => progress.push(done) });
  assert.equal(hex, sha(data));
  assert.deepEqual(progress, [1024, 2048, 3072, 3089]);
  assert.equal(await hashBlob(new Blob([])), sha(Buffer.alloc(0)));
});

test('send queue: begin with size and digest, bytes in order, end; then the next file', async () => {
  const channel = fakeChannel();
  const queue = new FileSendQueue(channel);
  const first = randomBytes(SEND_CHUNK_BYTES * 2 + 5);
  const second = Buffer.from('drugi');
  const [a, b] = queue.add([namedBlob(first, 'izvjestaj.pdf'), namedBlob(second, 'b.txt')]);

  await until(() => channel.json.length === 1, 'file_begin');
  assert.deepEqual(channel.json[0], { type: 'file_begin', name: 'izvjestaj.pdf', size: first.length, sha256: sha(first) });
  assert.equal(b.state, 'queued', 'one file at a time');
  queue.onAgentMessage({ type: 'file_ready', name: 'izvjestaj.pdf' });
  await until(() => channel.json.length === 2, 'file_end');
  assert.deepEqual(channel.json[1], { type: 'file_end' });
  assert.deepEqual(channel.bytes.map((piece) => piece.length), [SEND_CHUNK_BYTES, SEND_CHUNK_BYTES, 5]);
  assert.deepEqual(Buffer.concat(channel.bytes), first);
  queue.onAgentMessage({ type: 'file_done', name: 'izvjestaj (2).pdf', size: first.length, path: 'C:\\x' });
  await until(() => a.state === 'done', 'first done');
  assert.equal(a.storedName, 'izvjestaj (2).pdf');

  await until(() => channel.json.length === 3, 'second file_begin');
  assert.equal(channel.json[2].name, 'b.txt');
  queue.onAgentMessage({ type: 'file_ready', name: 'b.txt' });
  await until(() => channel.json.length === 4, 'second file_end');
  queue.onAgentMessage({ type: 'file_error', message: 'Kontrolna suma se ne poklapa - fajl je ostecen' });
  await until(() => b.state === 'failed', 'second failed');
  assert.deepEqual(b.error, { key: 'file.error.checksum', args: [] });
  assert.equal(queue.busy, false);
});

test('send queue: an empty file sends no bytes; a refused begin sends none either', async () => {
  const channel = fakeChannel();
  const queue = new FileSendQueue(channel);
  const [empty, refused] = queue.add([namedBlob(Buffer.alloc(0), 'prazno.txt'), namedBlob(Buffer.from('x'), 'x.txt')]);
  await until(() => channel.json.length === 1, 'begin');
  assert.equal(channel.json[0].size, 0);
  queue.onAgentMessage({ type: 'file_ready', name: 'prazno.txt' });
  await until(() => channel.json.length === 2, 'end');
  queue.onAgentMessage({ type: 'file_done', name: 'prazno.txt', size: 0 });
  await until(() => empty.state === 'done', 'empty done');
  await until(() => channel.json.length === 3, 'second begin');
  queue.onAgentMessage({ type: 'file_error', message: 'Prenos fajlova nije odobren' });
  await until(() => refused.state === 'failed', 'refused');
  assert.deepEqual(refused.error, { key: 'file.error.not_granted', args: [] });
  assert.equal(channel.bytes.length, 0);
  assert.equal(channel.json.length, 3, 'no file_end after a refusal');
});

test('send queue: cancel while sending tells the agent; cancel while queued sends nothing', async () => {
  const channel = fakeChannel();
  const queue = new FileSendQueue(channel);
  channel.bufferedAmount = 10 * 1024 * 1024; // the socket is full: sending waits
  const [big, later] = queue.add([namedBlob(randomBytes(SEND_CHUNK_BYTES * 3), 'big.bin'), namedBlob(Buffer.from('y'), 'y')]);
  queue.cancel(later.id);
  assert.equal(later.state, 'cancelled');
  await until(() => channel.json.length === 1, 'begin');
  queue.onAgentMessage({ type: 'file_ready', name: 'big.bin' });
  await until(() => big.state === 'sending', 'sending');
  queue.cancel(big.id);
  await until(() => big.state === 'cancelled', 'cancelled');
  assert.deepEqual(channel.json.map((m) => m.type), ['file_begin', 'file_cancel']);
  assert.equal(channel.bytes.length, 0, 'nothing was sent while the socket was full');
});

test('send queue: a cancel during the announcement waits for the answer, then cancels', async () => {
  const channel = fakeChannel();
  const queue = new FileSendQueue(channel);
  const [item] = queue.add([namedBlob(Buffer.from('abc'), 'a')]);
  await until(() => channel.json.length === 1, 'begin');
  queue.cancel(item.id);
  queue.onAgentMessage({ type: 'file_ready', name: 'a' });
  await until(() => item.state === 'cancelled', 'cancelled');
  assert.deepEqual(channel.json.map((m) => m.type), ['file_begin', 'file_cancel']);
});

test('send queue: losing the connection fails everything still open', async () => {
  const channel = fakeChannel();
  const queue = new FileSendQueue(channel);
  const items = queue.add([namedBlob(Buffer.from('a'), 'a'), namedBlob(Buffer.from('b'), 'b')]);
  await until(() => channel.json.length === 1, 'begin');
  queue.abortAll({ key: 'file.error.interrupted', args: [] });
  await settle();
  assert.deepEqual(items.map((item) => item.state), ['failed', 'failed']);
  assert.equal(items[0].error.key, 'file.error.interrupted');
  assert.equal(channel.json.length, 1);
});

test('send queue: files over 2 GiB are refused without asking the agent', async () => {
  const channel = fakeChannel();
  const queue = new FileSendQueue(channel);
  const huge = { name: 'huge.iso', size: 2147483649, slice: () => assert.fail('must not be read') };
  const [item] = queue.add([huge]);
  await until(() => item.state === 'failed', 'refused');
  assert.deepEqual(item.error, { key: 'file.error.too_large', args: [2048] });
  assert.equal(channel.json.length, 0);
});

// A sink that records what the receiver hands it.
function recordingSinks() {
  const sinks = [];
  const create = ({ name, size }) => {
    const sink = {
      name, size, pieces: [], finished: false, aborted: false,
      write(bytes) { this.pieces.push(Buffer.from(bytes)); },
      finish() { this.finished = true; },
      abort() { this.aborted = true; },
    };
    sinks.push(sink);
    return sink;
  };
  return { sinks, create };
}

test('receiver: offer, request, files checked against their digest before saving', async () => {
  const channel = fakeChannel();
  const { sinks, create } = recordingSinks();
  const receiver = new HostFileReceiver(channel, create);
  const saved = [];
  receiver.on('saved', (item) => saved.push(item.name));

  receiver.onAgentMessage({ type: 'ostava_fajlovi', fajlovi: [{ ime: 'a.txt', velicina: 6 }, { ime: 'b.bin', velicina: 4 }] });
  assert.deepEqual(receiver.offer, [{ name: 'a.txt', size: 6 }, { name: 'b.bin', size: 4 }]);
  assert.ok(receiver.request());
  assert.deepEqual(channel.json, [{ type: 'ostava_fajlovi_preuzmi' }]);
  assert.equal(receiver.request(), false, 'not twice while a batch arrives');

  const a = Buffer.from('zdravo');
  const b = Buffer.from('abcd');
  receiver.onAgentMessage({ type: 'fajlovi_poc', broj: 2 });
  receiver.onAgentMessage({ type: 'fajl_poc', redni: 1, broj: 2, ime: 'a.txt', velicina: 6, sha256: sha(a) });
  // Chunks come without their tag: the session has already taken it off.
  receiver.onChunk(a.subarray(0, 2));
  receiver.onChunk(a.subarray(2));
  receiver.onAgentMessage({ type: 'fajl_kraj' });
  receiver.onAgentMessage({ type: 'fajl_poc', redni: 2, broj: 2, ime: 'b.bin', velicina: 4, sha256: sha(Buffer.from('abcX')) });
  receiver.onChunk(b);
  receiver.onAgentMessage({ type: 'fajl_kraj' });
  receiver.onAgentMessage({ type: 'fajlovi_kraj' });
  await settle();

  assert.deepEqual(Buffer.concat(sinks[0].pieces), a);
  assert.equal(sinks[0].finished, true);
  assert.equal(sinks[1].finished, false, 'a file that fails its digest is never saved');
  assert.equal(sinks[1].aborted, true);
  assert.deepEqual(saved, ['a.txt']);
  assert.equal(receiver.busy, false);
});

test('receiver: short, overlong, badly announced and failed files', async () => {
  const channel = fakeChannel();
  const { sinks, create } = recordingSinks();
  const receiver = new HostFileReceiver(channel, create);
  const states = [];
  receiver.on('finished', (batch) => states.push(...batch.items.map((item) => [item.name, item.state, item.error?.key])));

  receiver.onAgentMessage({ type: 'fajlovi_poc', broj: 5 });
  // cut short: fewer bytes than announced
  receiver.onAgentMessage({ type: 'fajl_poc', redni: 1, broj: 5, ime: 'kratak', velicina: 10, sha256: sha(Buffer.from('12345')) });
  receiver.onChunk(Buffer.from('12345'));
  receiver.onAgentMessage({ type: 'fajl_kraj' });
  // more bytes than announced
  receiver.onAgentMessage({ type: 'fajl_poc', redni: 2, broj: 5, ime: 'dug', velicina: 2, sha256: sha(Buffer.from('ab')) });
  receiver.onChunk(Buffer.from('abc'));
  receiver.onChunk(Buffer.from('d'));
  receiver.onAgentMessage({ type: 'fajl_kraj' });
  // announced without a usable digest: skipped, its chunks dropped
  receiver.onAgentMessage({ type: 'fajl_poc', redni: 3, broj: 5, ime: '../../tajno', velicina: 2, sha256: 'ABC' });
  receiver.onChunk(Buffer.from('zz'));
  receiver.onAgentMessage({ type: 'fajl_kraj' });
  // refused by the host before its announcement
  receiver.onAgentMessage({ type: 'fajl_greska', ime: 'veliki.iso', poruka: 'fajl je veci od 2 GB' });
  // fails half way
  receiver.onAgentMessage({ type: 'fajl_poc', redni: 5, broj: 5, ime: 'nestao.txt', velicina: 4, sha256: sha(Buffer.from('wxyz')) });
  receiver.onChunk(Buffer.from('wx'));
  receiver.onAgentMessage({ type: 'fajl_greska', ime: 'nestao.txt', poruka: 'No such file' });
  receiver.onAgentMessage({ type: 'fajlovi_kraj' });
  await settle();

  assert.deepEqual(states, [
    ['kratak', 'failed', 'hostfile.error.incomplete'],
    ['dug', 'failed', 'hostfile.error.too_many'],
    ['tajno', 'failed', 'hostfile.error.bad_announce'],
    ['veliki.iso', 'failed', 'hostfile.error.too_large'],
    ['nestao.txt', 'failed', 'hostfile.error.unreadable'],
  ]);
  assert.ok(sinks.every((sink) => !sink.finished && sink.aborted));
  assert.equal(sinks.length, 3, 'no sink for the badly announced or refused files');
});

test('receiver: the connection ends in the middle of a file', async () => {
  const { sinks, create } = recordingSinks();
  const receiver = new HostFileReceiver(fakeChannel(), create);
  receiver.onAgentMessage({ type: 'fajl_poc', redni: 1, broj: 1, ime: 'a', velicina: 4, sha256: sha(Buffer.from('abcd')) });
  receiver.onChunk(Buffer.from('ab'));
  receiver.abortAll();
  receiver.onChunk(Buffer.from('cd'));
  await settle();
  assert.equal(sinks[0].aborted, true);
  assert.equal(sinks[0].finished, false);
  assert.ok(Buffer.concat(sinks[0].pieces).length <= 2, 'nothing after the end is written');
});

test('names from the other computer are made safe to save', () => {
  const cases = [
    ['izvjestaj.pdf', 'izvjestaj.pdf'],
    ['..\\..\\Windows\\system.ini', 'system.ini'],
    ['../../etc/passwd', 'passwd'],
    ['.bashrc', 'bashrc'],
    ['a<b>c:d"e|f?g*h', 'a_b_c_d_e_f_g_h'],
    ['ime\u0000\u001f.txt', 'ime__.txt'],
    ['   ', 'fajl'],
    ['', 'fajl'],
    [null, 'fajl'],
    ['x'.repeat(200), 'x'.repeat(180)],
  ];
  for (const [name, expected] of cases) assert.equal(safeFileName(name), expected, String(name));
});
