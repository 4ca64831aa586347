// Transports carry the session's messages, JSON objects and binary payloads, in order.
// The session logic uses only this surface, so that a relayed, end-to-end encrypted
// transport can take the place of the direct WebSocket:
//
//   open()               starts connecting; exactly one onClose follows sooner or later
//   sendJson(value)      sends one JSON text message (dropped when not open)
//   sendBinary(bytes)    sends one binary message (dropped when not open)
//   bufferedAmount       bytes accepted by sendBinary/sendJson and not yet on the wire
//   close()              closes; onClose follows
//
// and reports through callbacks that the owner sets before open():
//
//   onOpen()                  session messages may flow (a relayed transport calls it
//                             after its key agreement and sets `linkCode` before)
//   onJson(value)             one text message, parsed; null when it was not a JSON object
//                             with a `type`
//   onBinary(bytes)           one binary message as a Uint8Array
//   onClose({ code, opened }) the connection is gone; `opened` tells whether onOpen came

import { parseAgentText } from './protocol.mjs';

export const DEFAULT_AGENT_PORT = 7443;

export class DirectTransport {
  // url: the agent's ws:// or wss:// session address. WebSocketImpl is for tests.
  constructor(url, WebSocketImpl = globalThis.WebSocket) {
    this.url = url;
    this.linkCode = null;
    this._WebSocket = WebSocketImpl;
    this._ws = null;
    this._opened = false;
    this._closed = false;
    this.onOpen = () => {};
    this.onJson = () => {};
    this.onBinary = () => {};
    this.onClose = () => {};
  }

  open() {
    let ws;
    try {
      ws = new this._WebSocket(this.url);
    } catch {
      // A malformed address or a blocked scheme throws at construction.
      queueMicrotask(() => this._reportClose(1006));
      return;
    }
    this._ws = ws;
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => {
      this._opened = true;
      this.onOpen();
    };
    ws.onmessage = (event) => {
      if (typeof event.data === 'string') this.onJson(parseAgentText(event.data));
      else this.onBinary(new Uint8Array(event.data));
    };
    ws.onclose = (event) => this._reportClose(event.code);
    // An error is always followed by close, which carries what we need.
    ws.onerror = () => {};
  }

  get isOpen() {
    return this._opened && !this._closed;
  }

  get bufferedAmount() {
    return this._ws ? this._ws.bufferedAmount : 0;
  }

  sendJson(value) {
    if (this.isOpen) this._ws.send(JSON.stringify(value));
  }

  sendBinary(bytes) {
    if (this.isOpen) this._ws.send(bytes);
  }

  close() {
    if (this._ws && !this._closed) {
      try {
        this._ws.close(1000);
      } catch {
        // Closing an unopened socket can throw in older engines; onclose still follows.
      }
    } else if (!this._ws) {
      this._reportClose(1000);
    }
  }

  _reportClose(code) {
    if (this._closed) return;
    this._closed = true;
    this.onClose({ code, opened: this._opened });
  }
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

// True when the page comes from this computer itself; only then may the visitor type
// another agent's address (the agent admits loopback pages from anywhere, but other pages
// only from their own origin).
export function mayChooseAgent(location) {
  if (location.protocol !== 'http:' && location.protocol !== 'https:') return true;
  return LOOPBACK_HOSTS.has(location.hostname.toLowerCase());
}

// Works out where to connect. `text` is what the visitor typed (empty: the agent that
// served the page): a host, host:port, or an http(s)/ws(s) address; the port defaults to
// the agent's. Returns { ok: true, sessionUrl, infoUrl, host } or { ok: false, key }.
export function agentAddress(text, location) {
  const typed = String(text ?? '').trim();
  if (!typed) {
    if (location.protocol !== 'http:' && location.protocol !== 'https:') {
      return { ok: false, key: 'address.required' };
    }
    return addressOf(location.protocol === 'https:', location.host);
  }
  const schemeMatch = /^([a-z][a-z0-9+.-]*):\/\//i.exec(typed);
  let secure = location.protocol === 'https:';
  let rest = typed;
  if (schemeMatch) {
    const scheme = schemeMatch[1].toLowerCase();
    if (!['http', 'https', 'ws', 'wss'].includes(scheme)) return { ok: false, key: 'address.invalid' };
    secure = scheme === 'https' || scheme === 'wss';
    rest = typed.slice(schemeMatch[0].length);
  }
  const authority = rest.split(/[/?#]/, 1)[0];
  if (!authority || authority.includes('@') || /\s/.test(authority)) {
    return { ok: false, key: 'address.invalid' };
  }
  let url;
  try {
    url = new URL(`http://${authority}`);
  } catch {
    return { ok: false, key: 'address.invalid' };
  }
  if (!url.hostname) return { ok: false, key: 'address.invalid' };
  const portWritten = /:\d+$/.test(authority);
  const port = portWritten ? authority.slice(authority.lastIndexOf(':') + 1) : String(DEFAULT_AGENT_PORT);
  if (Number(port) < 1 || Number(port) > 65535) return { ok: false, key: 'address.invalid' };
  return addressOf(secure, `${url.hostname}:${Number(port)}`);
}

function addressOf(secure, host) {
  return {
    ok: true,
    host,
    sessionUrl: `${secure ? 'wss' : 'ws'}://${host}/ws/session?auth=1`,
    infoUrl: `${secure ? 'https' : 'http'}://${host}/api/info`,
  };
}
