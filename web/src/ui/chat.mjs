// Chat with the person at the host, in the side panel and, while approval is pending, on
// the waiting card.

import { byId, el, t, show } from './dom.mjs';
import { toast } from './toast.mjs';

export class Chat {
  // gate: the Gate (for lines while waiting); panels: the Panels.
  constructor(session, gate, panels) {
    this._session = session;
    this._gate = gate;
    this._panels = panels;
    this._unread = 0;
    byId('chat-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const input = byId('chat-input');
      if (this.send(input.value)) input.value = '';
    });
    session.on('chat', ({ from, text }) => this._received(from, text));
  }

  // Sends a line; returns whether it went out.
  send(text) {
    const value = String(text ?? '').trim();
    if (!value || !this._session.sendChat(value)) return false;
    this._add(t('chat.me'), value, true);
    return true;
  }

  // A new visit starts with an empty conversation.
  reset() {
    byId('chat-log').replaceChildren(byId('chat-empty'));
    show(byId('chat-empty'), true);
    this._unread = 0;
    this._showBadge();
  }

  seen() {
    this._unread = 0;
    this._showBadge();
    byId('chat-input').focus({ preventScroll: true });
  }

  _received(from, text) {
    const who = from || t('host.generic');
    this._add(who, text, false);
    if (this._session.state !== 'active') return;
    if (!this._panels.isOpen('chat')) {
      this._unread++;
      this._showBadge();
      toast(t('chat.new_from', who), {
        iconName: 'chat', action: { label: t('chat.open'), run: () => this._panels.open('chat') },
      });
    }
  }

  _add(who, text, mine) {
    const line = () => el('div', { class: mine ? 'chat-line mine' : 'chat-line' },
      el('span', { class: 'who', text: who }), el('span', { class: 'words', text }));
    show(byId('chat-empty'), false);
    const log = byId('chat-log');
    log.append(line());
    log.scrollTop = log.scrollHeight;
    if (this._session.state === 'awaiting' || this._session.state === 'admitting') {
      this._gate.addWaitingChat(line());
    }
  }

  _showBadge() {
    const badge = byId('badge-chat');
    badge.textContent = this._unread > 9 ? '9+' : String(this._unread);
    show(badge, this._unread > 0);
  }
}
