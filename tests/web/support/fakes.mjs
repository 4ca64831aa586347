// Test doubles for the page's core: a transport driven by the test, and timers whose
// clock the test moves.

export class FakeTransport {
  constructor() {
    this.sent = [];
    this.binary = [];
    this.closed = false;
    this.linkCode = null;
    this.bufferedAmount = 0;
    this.onOpen = () => {};
    this.onJson = () => {};
    this.onBinary = () => {};
    this.onClose = () => {};
    this._opened = false;
  }

  open() {
    this.opening = true;
  }

  sendJson(value) {
    if (this._opened && !this.closed) this.sent.push(JSON.parse(JSON.stringify(value)));
  }

  sendBinary(bytes) {
    if (this._opened && !this.closed) this.binary.push(bytes);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.onClose({ code: 1000, opened: this._opened });
  }

  // The test's side of the wire.
  agentOpens() {
    this._opened = true;
    this.onOpen();
  }

  agentSends(value) {
    this.onJson(value);
  }

  agentSendsBinary(bytes) {
    this.onBinary(bytes);
  }

  agentCloses(code) {
    this.closed = true;
    this.onClose({ code, opened: this._opened });
  }

  types() {
    return this.sent.map((message) => message.type);
  }
}

export class FakeTimers {
  constructor() {
    this.now = 0;
    this._next = 1;
    this._timers = new Map();
  }

  setTimeout(fn, ms) {
    const id = this._next++;
    this._timers.set(id, { fn, at: this.now + ms, every: null });
    return id;
  }

  setInterval(fn, ms) {
    const id = this._next++;
    this._timers.set(id, { fn, at: this.now + ms, every: ms });
    return id;
  }

  clearTimeout(id) {
    this._timers.delete(id);
  }

  clearInterval(id) {
    this._timers.delete(id);
  }

  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let nextId = null;
      let next = null;
      for (const [id, timer] of this._timers) {
        if (timer.at <= end && (!next || timer.at < next.at)) {
          next = timer;
          nextId = id;
        }
      }
      if (!next) break;
      this.now = next.at;
      if (next.every) next.at += next.every;
      else this._timers.delete(nextId);
      next.fn();
    }
    this.now = end;
  }

  get pending() {
    return this._timers.size;
  }
}
