// Clipboard text both ways. The host's text goes straight to the visitor's clipboard when
// the browser allows it (the async Clipboard API needs a secure page with focus); where it
// does not, the text waits in the panel with a copy button. Text for the host comes from
// a paste on the screen (see screen.mjs), from the panel's box, or from the visitor's
// clipboard where reading it is allowed.

import { byId, t, show } from './dom.mjs';
import { toast } from './toast.mjs';
import { clipboardTextFits, codePointLength, MAX_CLIPBOARD_CHARS } from '../core/protocol.mjs';

export class ClipboardPanel {
  // platform: see platform.mjs.
  constructor(session, panels, platform) {
    this._session = session;
    this._panels = panels;
    this._platform = platform;
    this._hostText = '';
    show(byId('button-clip-read'), Boolean(platform.readClipboard));

    byId('button-clip-copy').addEventListener('click', () => this._copyHostText());
    byId('button-clip-send').addEventListener('click', () => this._sendBox());
    byId('button-clip-read').addEventListener('click', () => this._readMine());
    byId('clip-send-text').addEventListener('input', () => this._count());
    session.on('clipboard', (text) => this._hostCopied(text));
    this._count();
  }

  reset() {
    this._hostText = '';
    byId('clip-host-text').value = '';
    show(byId('clip-host-text'), false);
    show(byId('button-clip-copy'), false);
    byId('clip-host-status').textContent = t('clipboard.from_host_none');
  }

  // The clipboard feature was switched on or off.
  update() {
    const on = this._session.grants.clipboard;
    show(byId('clipboard-off'), !on);
    byId('button-clip-send').disabled = !on;
    byId('clip-send-text').disabled = !on;
  }

  tooLong() {
    toast(t('clipboard.too_long', MAX_CLIPBOARD_CHARS.toLocaleString()), { kind: 'bad' });
  }

  async _hostCopied(text) {
    this._hostText = text;
    const box = byId('clip-host-text');
    box.value = text;
    show(box, true);
    show(byId('button-clip-copy'), true);
    if (await this._platform.writeClipboard(text)) {
      byId('clip-host-status').textContent = t('clipboard.from_host_copied');
      return;
    }
    byId('clip-host-status').textContent = t('clipboard.from_host_waiting');
    toast(t('clipboard.host_copied_manual'), {
      iconName: 'clipboard',
      action: { label: t('clipboard.show'), run: () => this._panels.open('clipboard') },
    });
  }

  async _copyHostText() {
    if (!this._hostText) return;
    if (await this._platform.writeClipboard(this._hostText) || copyBySelection(byId('clip-host-text'))) {
      byId('clip-host-status').textContent = t('clipboard.from_host_copied');
      toast(t('clipboard.copied'), { kind: 'ok' });
    } else {
      byId('clip-host-text').select();
      toast(t('clipboard.copy_manually'), { kind: 'bad' });
    }
  }

  _sendBox() {
    const text = byId('clip-send-text').value;
    if (!text) return;
    if (!clipboardTextFits(text)) {
      this.tooLong();
      return;
    }
    if (this._session.sendClipboard(text)) toast(t('clipboard.sent'), { kind: 'ok' });
  }

  async _readMine() {
    try {
      const text = await this._platform.readClipboard();
      byId('clip-send-text').value = text;
      this._count();
    } catch {
      toast(t('clipboard.read_refused'), { kind: 'bad' });
    }
  }

  _count() {
    const length = codePointLength(byId('clip-send-text').value);
    const counter = byId('clip-counter');
    counter.textContent = `${length.toLocaleString()} / ${MAX_CLIPBOARD_CHARS.toLocaleString()}`;
    counter.style.color = length > MAX_CLIPBOARD_CHARS ? 'var(--danger)' : '';
  }
}

// The older way, which works on plain-HTTP pages during a click.
function copyBySelection(textarea) {
  try {
    textarea.focus();
    textarea.select();
    return document.execCommand('copy');
  } catch {
    return false;
  }
}
