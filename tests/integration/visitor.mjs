// A visitor's side of a session, for black-box tests: a WebSocket client that records
// every message and can wait for one.
import WebSocket from 'ws';

export class Visitor {
  constructor(url, options = {}) {
    this.messages = [];
    this.frames = [];
    this.chunks = [];
    this.waiters = [];
    this.ws = new WebSocket(url, options);
    this.opened = new Promise((resolve, reject) => {
      this.ws.on('open', resolve);
      this.ws.on('unexpected-response', (req, res) => reject(Object.assign(new Error('refused'), { status: res.statusCode })));
      this.ws.on('error', reject);
    });
    this.closed = new Promise((resolve) => this.ws.on('close', (code) => resolve(code)));
    this.ws.on('message', (data, isBinary) => {
      if (isBinary) {
        const bytes = Buffer.from(data);
        if (bytes.subarray(0, 4).equals(Buffer.from('ZMF\x01', 'latin1'))) this.chunks.push(bytes.subarray(4));
        else this.frames.push({ at: Date.now(), bytes });
      } else {
        this.messages.push(JSON.parse(data.toString()));
      }
      this.wake();
    });
    this.ws.on('close', () => this.wake());
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  send(message) { this.ws.send(typeof message === 'string' ? message : JSON.stringify(message)); }
  sendBytes(bytes) { this.ws.send(bytes, { binary: true }); }
  close() { this.ws.close(); return this.closed; }

  // Resolves with the first message (from `from` on) for which `match` holds.
  next(match, { timeoutMs = 10000, from = 0 } = {}) {
    const test = typeof match === 'string' ? (m) => m.type === match : match;
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.messages.slice(from).find(test);
        if (found) { done(); resolve(found); }
      };
      const timer = setTimeout(() => { done(); reject(new Error(`no such message; got ${JSON.stringify(this.messages)}`)); }, timeoutMs);
      const done = () => { clearTimeout(timer); this.waiters = this.waiters.filter((w) => w !== check); };
      this.waiters.push(check);
      check();
    });
  }

  // Waits until `condition()` holds, checking at every message.
  until(condition, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const check = () => { if (condition()) { done(); resolve(); } };
      const timer = setTimeout(() => { done(); reject(new Error('condition not met')); }, timeoutMs);
      const done = () => { clearTimeout(timer); this.waiters = this.waiters.filter((w) => w !== check); };
      this.waiters.push(check);
      check();
    });
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
