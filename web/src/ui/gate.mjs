// The cards in front of a session: connect form, progress (connecting, checking,
// waiting for the host's approval) and the end of a visit with its reason.

import { byId, el, t, tr, show } from './dom.mjs';
import { icon } from './icons.mjs';
import { agentAddress, mayChooseAgent } from '../core/transport.mjs';
import { fetchAgentInfo } from '../core/agentinfo.mjs';
import { APPROVAL_TIMEOUT_S } from '../core/protocol.mjs';

const RING_LENGTH = 276.5; // circumference of the progress ring (r = 44)

export class Gate {
  // actions: connect({ address, name, password }), cancel(), chat(text)
  constructor(actions) {
    this._actions = actions;
    this._countdown = null;
    this._infoRequest = 0;
    this._infoTimer = null;
    this._lastAddress = null;
    this._redraw = null; // repaints the card's code-set texts after a language change
    this._chooseAgent = mayChooseAgent(window.location);

    const nalog = window.ZemrixNalog;
    byId('input-name').value = nalog ? nalog.ime() : '';
    show(byId('field-address'), this._chooseAgent);
    if (this._chooseAgent && nalog) {
      const history = byId('address-history');
      const addresses = nalog.adrese();
      for (const address of addresses) history.append(el('option', { value: address }));
      byId('input-address').value = addresses[0] ?? '';
    }

    byId('card-connect').addEventListener('submit', (event) => {
      event.preventDefault();
      this._submit();
    });
    byId('input-address').addEventListener('input', () => this._lookUpSoon());
    byId('button-cancel').addEventListener('click', () => this._actions.cancel());
    byId('button-again').addEventListener('click', () => this.showConnect({ retry: true }));
    byId('button-back').addEventListener('click', () => this.showConnect({ retry: false }));
    byId('waiting-chat-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const input = byId('waiting-chat-input');
      if (this._actions.chat(input.value)) input.value = '';
    });
    this._lookUp();
  }

  showConnect({ retry = false } = {}) {
    this._redraw = null;
    this._stopCountdown();
    this._only('card-connect');
    show(byId('connect-problem'), false);
    byId('button-connect').disabled = false;
    if (!retry) byId('input-password').value = '';
    const target = !byId('input-name').value ? 'input-name' : retry ? 'input-password' : 'input-name';
    byId(target).focus({ preventScroll: true });
    this._lookUp();
  }

  // phase: "connecting" or "admitting".
  showWorking(phase, host) {
    this._redraw = () => this.showWorking(phase, host);
    this._stopCountdown();
    this._only('card-progress');
    byId('progress-ring').classList.add('spinning');
    byId('ring-center').replaceChildren(icon('link'));
    byId('progress-title').textContent = t(phase === 'connecting' ? 'progress.connecting' : 'progress.checking');
    byId('progress-text').textContent = t('progress.connecting_text', host);
    show(byId('waiting-chat'), false);
  }

  showAwaiting(hostname) {
    // The countdown rewrites its text every second; only the title needs a repaint.
    this._redraw = () => {
      byId('progress-title').textContent = t('progress.awaiting');
    };
    this._only('card-progress');
    const ring = byId('progress-ring');
    ring.classList.remove('spinning');
    byId('progress-title').textContent = t('progress.awaiting');
    show(byId('waiting-chat'), true);
    byId('waiting-chat-log').replaceChildren();
    const started = Date.now();
    const tick = () => {
      const left = Math.max(0, APPROVAL_TIMEOUT_S - Math.floor((Date.now() - started) / 1000));
      byId('ring-center').textContent = String(left);
      byId('ring-value').style.strokeDashoffset = String(RING_LENGTH * (1 - left / APPROVAL_TIMEOUT_S));
      byId('progress-text').textContent = t('progress.awaiting_text', hostname || t('host.generic'), left);
    };
    tick();
    this._stopCountdown();
    this._countdown = setInterval(tick, 1000);
    byId('waiting-chat-input').focus({ preventScroll: true });
  }

  // A chat line while waiting for approval.
  addWaitingChat(line) {
    const log = byId('waiting-chat-log');
    log.append(line);
    log.scrollTop = log.scrollHeight;
  }

  // reason: { kind, key, args } from the session.
  showEnded(reason) {
    this._redraw = () => this.showEnded(reason);
    this._stopCountdown();
    this._only('card-ended');
    const iconBox = byId('ended-icon');
    const look = endedLook(reason);
    iconBox.className = `ended-icon ${look.tone}`;
    iconBox.replaceChildren(icon(look.icon));
    byId('ended-title').textContent = t(look.title);
    byId('ended-text').textContent = tr(reason);
    byId('button-again').focus({ preventScroll: true });
  }

  // A problem with the form itself, shown under the fields.
  showProblem(key) {
    const problem = byId('connect-problem');
    problem.textContent = t(key);
    show(problem, true);
  }

  // Texts that depend on the language and were set from code.
  refreshTexts() {
    this._lookUp(true);
    if (this._redraw) this._redraw();
  }

  _submit() {
    const name = byId('input-name').value.trim();
    const password = byId('input-password').value;
    const address = this._chooseAgent ? byId('input-address').value.trim() : '';
    if (!name) {
      this.showProblem('connect.name_missing');
      byId('input-name').focus();
      return;
    }
    const target = agentAddress(address, window.location);
    if (!target.ok) {
      this.showProblem(target.key);
      byId('input-address').focus();
      return;
    }
    show(byId('connect-problem'), false);
    window.ZemrixNalog?.zapamtiIme(name);
    if (address) window.ZemrixNalog?.zapamtiAdresu(address);
    this._actions.connect({ target, name, password });
  }

  _lookUpSoon() {
    clearTimeout(this._infoTimer);
    this._infoTimer = setTimeout(() => this._lookUp(), 500);
  }

  // Shows who the page is about to connect to, from the agent's information endpoint.
  async _lookUp(force = false) {
    const address = this._chooseAgent ? byId('input-address').value.trim() : '';
    if (!force && address === this._lastAddress) return;
    this._lastAddress = address;
    const target = agentAddress(address, window.location);
    const request = ++this._infoRequest;
    if (!target.ok) {
      show(byId('agent-chip'), false);
      return;
    }
    const info = await fetchAgentInfo(target.infoUrl);
    if (request !== this._infoRequest) return;
    if (!info) {
      show(byId('agent-chip'), false);
      return;
    }
    byId('agent-chip-name').textContent = info.hostname || target.host;
    byId('agent-chip-id').textContent = info.agentId ? t('host.id', info.agentId) : target.host;
    const state = byId('agent-chip-state');
    if (info.busy) {
      state.className = 'pill pill-busy';
      state.textContent = t('agent.busy');
    } else if (info.unattended) {
      state.className = 'pill pill-ok';
      state.textContent = t('agent.password_or_approval');
    } else {
      state.className = 'pill';
      state.textContent = t('agent.approval');
    }
    show(byId('agent-chip'), true);
  }

  _only(id) {
    for (const card of ['card-connect', 'card-progress', 'card-ended']) show(byId(card), card === id);
  }

  _stopCountdown() {
    if (this._countdown) clearInterval(this._countdown);
    this._countdown = null;
  }
}

function endedLook(reason) {
  if (reason.kind === 'left') return { tone: '', icon: 'check', title: 'ended.title_left' };
  if (reason.key === 'denied.host_ended') return { tone: 'ended-warn', icon: 'power', title: 'ended.title_host' };
  if (reason.kind === 'denied') return { tone: 'ended-bad', icon: 'block', title: 'ended.title_denied' };
  if (reason.key === 'closed.unreachable' || reason.key === 'closed.lost') {
    return { tone: 'ended-warn', icon: 'wifi_off', title: 'ended.title_lost' };
  }
  return { tone: 'ended-bad', icon: 'alert', title: 'ended.title_failed' };
}
