// File transfer in both directions.
//
// FileSendQueue sends the visitor's files to the host one after another: SHA-256 of the
// whole file first (the agent checks it at the end), then `file_begin`, the bytes in
// binary messages, and `file_end`. HostFileReceiver takes the files the host copied:
// each announced with its size and SHA-256, received in tagged chunks, checked, and only
// then handed over for saving.
//
// Both talk to a channel: { sendJson(value), sendBinary(bytes), bufferedAmount } (the
// session), and take the agent's file messages through onAgentMessage.

import { Emitter } from './emitter.mjs';
import { Sha256, isSha256Hex } from './sha256.mjs';
import { msg, MAX_FILE_SIZE } from './protocol.mjs';
import { fileErrorReason, hostFileErrorReason } from './reasons.mjs';

export const SEND_CHUNK_BYTES = 256 * 1024;
export const HASH_CHUNK_BYTES = 1024 * 1024;
// Bytes the WebSocket may hold unsent before file reading pauses, so a large file does
// not sit in memory and frames and chat keep flowing beside it.
export const SEND_HIGH_WATER_BYTES = 2 * 1024 * 1024;
// The agent's replies to the files the visitor sends.
export const SEND_REPLY_TYPES = ['file_ready', 'file_error', 'file_done'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class TransferStopped extends Error {}

// SHA-256 of a Blob (a File), read in pieces. onProgress(bytesDone) after each piece;
// shouldStop() is asked between pieces and ends the work with TransferStopped.
export async function hashBlob(blob, { onProgress = () => {}, shouldStop = () => false,
  chunkBytes = HASH_CHUNK_BYTES } = {}) {
  const hash = new Sha256();
  for (let offset = 0; offset < blob.size; offset += chunkBytes) {
    if (shouldStop()) throw new TransferStopped();
    hash.update(new Uint8Array(await blob.slice(offset, offset + chunkBytes).arrayBuffer()));
    onProgress(Math.min(blob.size, offset + chunkBytes));
  }
  return hash.hex();
}

let nextTransferId = 1;

// Item states: queued, hashing, announcing, sending, finishing, done, failed, cancelled.
export class FileSendQueue extends Emitter {
  constructor(channel) {
    super();
    this._channel = channel;
    this.items = [];
    this._running = false;
    this._waiter = null;
  }

  // Adds files (File or Blob objects with a name) at the end of the queue.
  add(files) {
    const added = [];
    for (const file of files) {
      const item = {
        id: nextTransferId++, file, name: String(file.name ?? ''), size: file.size,
        state: 'queued', done: 0, error: null, storedName: '', cancelRequested: false,
      };
      this.items.push(item);
      added.push(item);
      this.emit('changed', item);
    }
    this._pump();
    return added;
  }

  cancel(id) {
    const item = this.items.find((entry) => entry.id === id);
    if (!item || isFinal(item.state)) return;
    item.cancelRequested = true;
    if (item.state === 'queued') this._settle(item, 'cancelled');
  }

  // Removes finished items from the list.
  clearFinished() {
    this.items = this.items.filter((item) => !isFinal(item.state));
    this.emit('changed', null);
  }

  get busy() {
    return this.items.some((item) => !isFinal(item.state));
  }

  // Ends every transfer: the connection is gone or the files feature was switched off.
  abortAll(reason) {
    for (const item of this.items) {
      if (!isFinal(item.state)) this._settle(item, 'failed', reason);
    }
    if (this._waiter) {
      const { reject } = this._waiter;
      this._waiter = null;
      reject(new TransferStopped());
    }
  }

  // file_ready, file_error and file_done from the agent.
  onAgentMessage(message) {
    if (!this._waiter) return;
    if (!SEND_REPLY_TYPES.includes(message.type)) return;
    const { resolve } = this._waiter;
    this._waiter = null;
    resolve(message);
  }

  _expectReply() {
    return new Promise((resolve, reject) => {
      this._waiter = { resolve, reject };
    });
  }

  async _pump() {
    if (this._running) return;
    this._running = true;
    try {
      for (;;) {
        const item = this.items.find((entry) => entry.state === 'queued');
        if (!item) break;
        await this._sendOne(item);
      }
    } finally {
      this._running = false;
    }
  }

  async _sendOne(item) {
    if (item.size > MAX_FILE_SIZE) {
      this._settle(item, 'failed', { key: 'file.error.too_large', args: [MAX_FILE_SIZE / 1048576] });
      return;
    }
    try {
      this._set(item, 'hashing', 0);
      const sha256 = await hashBlob(item.file, {
        onProgress: (done) => this._set(item, 'hashing', done),
        shouldStop: () => item.cancelRequested || isFinal(item.state),
      });
      this._stopIfNeeded(item);
      this._set(item, 'announcing', 0);
      this._channel.sendJson(msg.fileBegin(item.name, item.size, sha256));
      const ready = await this._expectReply();
      if (ready.type !== 'file_ready') {
        this._settle(item, 'failed', fileErrorReason(ready.message));
        return;
      }
      item.storedName = String(ready.name ?? '');
      await this._sendBytes(item);
      this._set(item, 'finishing', item.size);
      this._channel.sendJson(msg.fileEnd());
      const result = await this._expectReply();
      if (result.type === 'file_done') {
        item.storedName = String(result.name ?? item.storedName);
        this._settle(item, 'done');
      } else {
        this._settle(item, 'failed', fileErrorReason(result.message));
      }
    } catch (error) {
      if (isFinal(item.state)) return;
      if (error instanceof TransferStopped) {
        // The agent holds the begun file until told otherwise.
        if (['sending', 'announcing'].includes(item.state) && item.storedName) {
          this._channel.sendJson(msg.fileCancel());
        }
        this._settle(item, 'cancelled');
        return;
      }
      this._settle(item, 'failed', { key: 'file.error.read', args: [] });
    }
  }

  async _sendBytes(item) {
    this._set(item, 'sending', 0);
    for (let offset = 0; offset < item.size; offset += SEND_CHUNK_BYTES) {
      while (this._channel.bufferedAmount > SEND_HIGH_WATER_BYTES) {
        this._stopIfNeeded(item);
        await sleep(15);
      }
      this._stopIfNeeded(item);
      const piece = await item.file.slice(offset, offset + SEND_CHUNK_BYTES).arrayBuffer();
      this._stopIfNeeded(item);
      this._channel.sendBinary(new Uint8Array(piece));
      this._set(item, 'sending', Math.min(item.size, offset + piece.byteLength));
    }
  }

  _stopIfNeeded(item) {
    if (item.cancelRequested || isFinal(item.state)) throw new TransferStopped();
  }

  _set(item, state, done) {
    item.state = state;
    item.done = done;
    this.emit('changed', item);
  }

  _settle(item, state, error = null) {
    item.state = state;
    item.error = error;
    this.emit('changed', item);
  }
}

export function isFinal(state) {
  return state === 'done' || state === 'failed' || state === 'cancelled';
}

// A name from the other computer, made safe to save under: no folders, no characters that
// file systems refuse, no leading dots.
export function safeFileName(name) {
  let value = String(name ?? '').split(/[/\\]/).pop();
  value = value.replace(/[\u0000-\u001f<>:"|?*\u007f]/g, '_').trim().replace(/^[.\s]+/, '');
  if (!value) value = 'fajl';
  return [...value].slice(0, 180).join('');
}

// Receives the files that the host copied. createSink({ name, size }) gives where the bytes
// go: { write(bytes), finish(), abort() }, each may return a promise; finish is called only
// for a file whose size and SHA-256 match what was announced.
//
// Item states: receiving, checking, saved, failed.
export class HostFileReceiver extends Emitter {
  constructor(channel, createSink) {
    super();
    this._channel = channel;
    this._createSink = createSink;
    this.offer = [];
    this.batch = null;
    this._current = null;
    this._chain = Promise.resolve();
  }

  get busy() {
    return this.batch !== null;
  }

  // Asks the host for the offered files. Returns false when there is nothing to ask for
  // or a batch is still arriving.
  request() {
    if (!this.offer.length || this.busy) return false;
    this._channel.sendJson(msg.fetchHostFiles());
    this.batch = { total: this.offer.length, items: [], finished: false };
    this.emit('batch', this.batch);
    return true;
  }

  onAgentMessage(message) {
    switch (message.type) {
      case 'ostava_fajlovi':
        this._onOffer(message.fajlovi);
        break;
      case 'fajlovi_poc':
        this._ensureBatch(Number.isInteger(message.broj) ? message.broj : 0);
        break;
      case 'fajl_poc':
        this._onFileStart(message);
        break;
      case 'fajl_kraj':
        this._onFileEnd();
        break;
      case 'fajl_greska':
        this._onFileError(message);
        break;
      case 'fajlovi_kraj':
        this._onBatchEnd();
        break;
      default:
        break;
    }
  }

  // One tagged chunk, the tag already taken off.
  onChunk(bytes) {
    const file = this._current;
    if (!file || file.item.state !== 'receiving') return;
    const item = file.item;
    if (item.received + bytes.length > item.size) {
      this._fail(file, { key: 'hostfile.error.too_many', args: [] });
      return;
    }
    // The bytes are copied: the sink may keep them beyond this message's buffer.
    const copy = bytes.slice();
    file.hash.update(copy);
    item.received += copy.length;
    this._queue(async () => {
      if (file.item.state === 'failed') return;
      try {
        await file.sink.write(copy);
      } catch (error) {
        file.writeError = error;
      }
    });
    this.emit('changed', item);
  }

  // The connection is gone: whatever is half received is thrown away.
  abortAll() {
    if (this._current) this._fail(this._current, { key: 'hostfile.error.interrupted', args: [] });
    if (this.batch) {
      this.batch = null;
      this.emit('batch', null);
    }
  }

  _onOffer(list) {
    const files = Array.isArray(list) ? list : [];
    this.offer = files
      .filter((entry) => entry && typeof entry === 'object')
      .map((entry) => ({
        name: safeFileName(entry.ime),
        size: Number.isFinite(entry.velicina) ? entry.velicina : 0,
      }));
    this.emit('offer', this.offer);
  }

  _ensureBatch(total) {
    if (!this.batch) this.batch = { total, items: [], finished: false };
    else this.batch.total = total || this.batch.total;
    this.emit('batch', this.batch);
  }

  _onFileStart(message) {
    this._ensureBatch(Number.isInteger(message.broj) ? message.broj : 0);
    if (this._current) this._fail(this._current, { key: 'hostfile.error.interrupted', args: [] });
    const item = {
      index: Number.isInteger(message.redni) ? message.redni : this.batch.items.length + 1,
      name: safeFileName(message.ime),
      size: Number.isSafeInteger(message.velicina) ? message.velicina : -1,
      received: 0, state: 'receiving', error: null,
    };
    this.batch.items.push(item);
    const expected = typeof message.sha256 === 'string' ? message.sha256 : '';
    if (item.size < 0 || item.size > MAX_FILE_SIZE || !isSha256Hex(expected)) {
      item.state = 'failed';
      item.error = { key: 'hostfile.error.bad_announce', args: [] };
      this.emit('changed', item);
      return;
    }
    let sink;
    try {
      sink = this._createSink({ name: item.name, size: item.size });
    } catch {
      item.state = 'failed';
      item.error = { key: 'hostfile.error.save', args: [] };
      this.emit('changed', item);
      return;
    }
    this._current = { item, sink, expected, hash: new Sha256(), writeError: null };
    this.emit('changed', item);
  }

  _onFileEnd() {
    const file = this._current;
    if (!file) return;
    this._current = null;
    if (file.item.state !== 'receiving') return;
    file.item.state = 'checking';
    this.emit('changed', file.item);
    this._queue(() => this._complete(file));
  }

  // Runs after every write of the file has finished.
  async _complete(file) {
    const item = file.item;
    if (file.writeError) {
      this._fail(file, { key: 'hostfile.error.save', args: [] });
      return;
    }
    if (item.received !== item.size) {
      this._fail(file, { key: 'hostfile.error.incomplete', args: [item.received, item.size] });
      return;
    }
    if (file.hash.hex() !== file.expected) {
      this._fail(file, { key: 'hostfile.error.checksum', args: [] });
      return;
    }
    try {
      await file.sink.finish();
    } catch {
      this._fail(file, { key: 'hostfile.error.save', args: [] });
      return;
    }
    item.state = 'saved';
    this.emit('changed', item);
    this.emit('saved', item);
  }

  // Sink work runs one step at a time, in the order the messages came.
  _queue(step) {
    this._chain = this._chain.then(step).catch(() => {});
  }

  _onFileError(message) {
    const error = hostFileErrorReason(message.poruka);
    const name = safeFileName(message.ime);
    if (this._current && this._current.item.name === name) {
      this._fail(this._current, error);
      return;
    }
    this._ensureBatch(0);
    const item = { index: this.batch.items.length + 1, name, size: -1, received: 0, state: 'failed', error };
    this.batch.items.push(item);
    this.emit('changed', item);
  }

  _onBatchEnd() {
    if (this._current) this._fail(this._current, { key: 'hostfile.error.interrupted', args: [] });
    const batch = this.batch;
    this.batch = null;
    this._queue(() => {
      if (batch) {
        batch.finished = true;
        this.emit('finished', batch);
      }
      this.emit('batch', null);
    });
  }

  _fail(file, error) {
    if (this._current === file) this._current = null;
    file.item.state = 'failed';
    file.item.error = error;
    this.emit('changed', file.item);
    // Nothing was saved; a failing clean-up changes nothing for the visitor.
    this._queue(() => file.sink.abort());
  }
}
