// One visit to an agent: the connection's state machine and the session messages.
//
// States: idle -> connecting -> admitting -> (awaiting ->) active -> ended, and from
// ended a new visit starts again with connecting. "admitting" is the time between the
// open connection (the login message is sent at once) and the agent's first answer.
// Every way out ends in "ended" through one path (`_end`), which reports why exactly once.

import { Emitter } from './emitter.mjs';
import {
  FEATURES, CONFIG_KEYS, msg, normalizeGrants, normalizeMonitors, classifyBinary,
  loginFieldFits, clipboardTextFits,
} from './protocol.mjs';
import { deniedReason, closeReason, errorReason } from './reasons.mjs';
import { prettyAgentId } from './agentinfo.mjs';

const SESSION_TRANSITIONS = {
  idle: ['connecting'],
  connecting: ['admitting', 'ended'],
  admitting: ['awaiting', 'active', 'ended'],
  awaiting: ['active', 'ended'],
  active: ['ended'],
  ended: ['connecting'],
};

// Kinds of agent messages that belong to file transfer; the session passes them on as
// 'file' events for the file queue and the receiver.
const FILE_MESSAGE_TYPES = new Set([
  'file_ready', 'file_error', 'file_done', 'ostava_fajlovi', 'ostava_fajlovi_spremni',
  'fajlovi_poc', 'fajl_poc', 'fajl_kraj', 'fajl_greska', 'fajlovi_kraj',
]);

export class Session extends Emitter {
  // timers and now are for tests.
  constructor({
    timers = globalThis, now = () => performance.now(), pingIntervalMs = 2000,
    connectTimeoutMs = 15000,
  } = {}) {
    super();
    this._timers = timers;
    this._now = now;
    this._pingIntervalMs = pingIntervalMs;
    this._connectTimeoutMs = connectTimeoutMs;
    this._transport = null;
    this._pingTimer = null;
    this._connectTimer = null;
    this.state = 'idle';
    this.pendingFeatures = new Set();
    this._clear();
  }

  _clear() {
    this.grants = normalizeGrants(null);
    this.pendingFeatures.clear();
    this.info = {
      hostname: '', agentId: '', version: '', inbox: '', reason: '', inputEnabled: true,
      monitors: [], monitor: 1, quality: null, maxWidth: null,
    };
    this.rttMs = null;
    this._activeSince = Infinity;
    this.linkCode = null;
    this.endReason = null;
  }

  get isActive() {
    return this.state === 'active';
  }

  // Whether input events may be sent now.
  get canControl() {
    return this.state === 'active' && this.grants.control && this.info.inputEnabled;
  }

  get bufferedAmount() {
    return this._transport ? this._transport.bufferedAmount : 0;
  }

  // Starts a visit over a fresh transport (see transport.mjs). Returns { ok: false, key }
  // without connecting when a field is too long for the agent, else { ok: true }.
  connect({ transport, name, password }) {
    if (!loginFieldFits(name)) return { ok: false, key: 'login.name_too_long' };
    if (!loginFieldFits(password)) return { ok: false, key: 'login.password_too_long' };
    this._clear();
    this._move('connecting');
    this._transport = transport;
    transport.onOpen = () => {
      if (this.state !== 'connecting') return;
      this._timers.clearTimeout(this._connectTimer);
      this.linkCode = transport.linkCode ?? null;
      transport.sendJson(msg.authenticate(name ?? '', password ?? ''));
      this._move('admitting');
      this._startPings();
    };
    transport.onJson = (value) => this._onJson(value);
    transport.onBinary = (bytes) => this._onBinary(bytes);
    transport.onClose = ({ code, opened }) => {
      this._end('closed', closeReason(code, opened, this.state));
    };
    this._connectTimer = this._timers.setTimeout(() => {
      if (this.state === 'connecting') transport.close();
    }, this._connectTimeoutMs);
    transport.open();
    return { ok: true };
  }

  // The visitor ends the visit.
  leave() {
    this._end('left', { key: 'ended.left', args: [] });
  }

  sendChat(text) {
    const value = String(text ?? '').trim();
    if (!value || !['admitting', 'awaiting', 'active'].includes(this.state)) return false;
    this._send(msg.chat(value));
    return true;
  }

  // Switches a feature on (request) or off (revoke); the answer arrives as a 'grant' event.
  setFeature(feature, on) {
    if (!this.isActive || !FEATURES.includes(feature)) return;
    if (Boolean(this.grants[feature]) === Boolean(on)) return;
    this.pendingFeatures.add(feature);
    this._send(on ? msg.request(feature) : msg.revoke(feature));
    this.emit('grants', { ...this.grants });
  }

  sendInput(event) {
    if (!this.canControl) return false;
    this._send(event);
    return true;
  }

  sendConfig(settings) {
    if (this.isActive) this._send(msg.config(settings));
  }

  // Sends clipboard text to the host. Returns false when it is not allowed now or the text
  // is empty or longer than the agent accepts.
  sendClipboard(text) {
    if (!this.isActive || !this.grants.clipboard || !clipboardTextFits(text)) return false;
    this._send(msg.clipboard(text));
    return true;
  }

  // For the file transfer modules.
  sendJson(value) {
    if (this.isActive) this._send(value);
  }

  sendBinary(bytes) {
    if (this.isActive) this._transport.sendBinary(bytes);
  }

  _send(value) {
    if (this._transport) this._transport.sendJson(value);
  }

  _move(next) {
    const previous = this.state;
    if (!SESSION_TRANSITIONS[previous].includes(next)) {
      throw new Error(`session: ${previous} -> ${next} is not a valid move`);
    }
    this.state = next;
    this.emit('state', next, previous);
  }

  // The one way out. `kind`: "denied", "closed" or "left".
  _end(kind, reason) {
    if (this.state === 'ended' || this.state === 'idle') return;
    this._timers.clearTimeout(this._connectTimer);
    this._timers.clearInterval(this._pingTimer);
    this.endReason = { kind, ...reason };
    this.pendingFeatures.clear();
    this._move('ended');
    const transport = this._transport;
    if (transport) {
      transport.onOpen = () => {};
      transport.onJson = () => {};
      transport.onBinary = () => {};
      transport.onClose = () => {};
      transport.close();
    }
    this.emit('ended', this.endReason);
  }

  _startPings() {
    const ping = () => this._send(msg.ping(Math.round(this._now() * 10) / 10));
    ping();
    this._pingTimer = this._timers.setInterval(ping, this._pingIntervalMs);
  }

  _onJson(value) {
    if (value === null || this.state === 'ended') return;
    switch (value.type) {
      case 'awaiting_approval':
        if (this.state !== 'admitting') return;
        this.info.hostname = String(value.hostname ?? '');
        this._move('awaiting');
        this.emit('awaiting', { hostname: this.info.hostname });
        return;
      case 'authorized':
        if (this.state !== 'admitting' && this.state !== 'awaiting') return;
        this._authorized(value);
        return;
      case 'denied':
        this._end('denied', deniedReason(value.reason));
        return;
      case 'chat':
        this.emit('chat', { from: String(value.from ?? ''), text: String(value.text ?? '') });
        return;
      case 'pong':
        this._pong(value.t);
        return;
      default:
        break;
    }
    if (!this.isActive) return;
    if (FILE_MESSAGE_TYPES.has(value.type)) {
      this.emit('file', value);
      return;
    }
    switch (value.type) {
      case 'grant':
        this._grant(value);
        return;
      case 'config':
        for (const key of CONFIG_KEYS) {
          if (Number.isInteger(value[key])) this.info[key] = value[key];
        }
        this.emit('config', { monitor: this.info.monitor, quality: this.info.quality, maxWidth: this.info.maxWidth });
        return;
      case 'clipboard':
        if (typeof value.text === 'string' && value.text) this.emit('clipboard', value.text);
        return;
      case 'error':
        this.emit('error', errorReason(value.message));
        return;
      default:
        // Kinds the page does not know are ignored, as the agent does.
        return;
    }
  }

  _authorized(value) {
    this.grants = normalizeGrants(value.grants);
    Object.assign(this.info, {
      reason: String(value.reason ?? ''),
      hostname: String(value.hostname ?? this.info.hostname),
      monitors: normalizeMonitors(value.monitors),
      monitor: Number.isInteger(value.monitor) ? value.monitor : 1,
      inputEnabled: value.inputEnabled !== false,
      agentId: prettyAgentId(value.agentId),
      inbox: String(value.inbox ?? ''),
      version: String(value.version ?? ''),
    });
    this._move('active');
    // Pongs to earlier pings also carry the time the agent took to admit the visitor
    // (password check, the host's approval): the round trip is measured from here on.
    this._activeSince = this._now();
    this.emit('authorized', { ...this.info, grants: { ...this.grants } });
  }

  _grant(value) {
    if (!FEATURES.includes(value.feature)) return;
    this.pendingFeatures.delete(value.feature);
    this.grants[value.feature] = value.granted === true;
    this.emit('grant', value.feature, this.grants[value.feature]);
  }

  _pong(t) {
    if (typeof t !== 'number' || !this.isActive || t < this._activeSince) return;
    const rtt = this._now() - t;
    if (!(rtt >= 0) || rtt > 120000) return;
    // Smooth a little so the readout does not flicker.
    this.rttMs = this.rttMs === null ? rtt : this.rttMs * 0.7 + rtt * 0.3;
    this.emit('pong', this.rttMs);
  }

  _onBinary(bytes) {
    if (!this.isActive) return;
    const part = classifyBinary(bytes);
    if (part.kind === 'chunk') {
      this.emit('chunk', part.data);
      return;
    }
    // Every frame is acknowledged as it arrives, whether or not it is drawn later: the
    // agent's credits count frames on the way, not frames on the screen.
    this._send(msg.ack());
    this.emit('frame', part.data);
  }
}
