// The side panel: one of chat, files, clipboard or settings at a time, opened from its
// button in the bar.

import { byId, t, show } from './dom.mjs';

const PANEL_BUTTONS = {
  chat: 'button-chat',
  files: 'button-files',
  clipboard: 'button-clipboard',
  settings: 'button-settings',
};

const PANEL_TITLES = {
  chat: 'chat.title',
  files: 'files.title',
  clipboard: 'clipboard.title',
  settings: 'settings.title',
};

export class Panels {
  // onChange(name or null) after every change; onResize() when the stage changed width.
  constructor({ onChange = () => {}, onResize = () => {} } = {}) {
    this.current = null;
    this._onChange = onChange;
    this._onResize = onResize;
    for (const [name, id] of Object.entries(PANEL_BUTTONS)) {
      byId(id).addEventListener('click', () => this.toggle(name));
    }
    byId('button-panel-close').addEventListener('click', () => this.close());
  }

  toggle(name) {
    if (this.current === name) this.close();
    else this.open(name);
  }

  open(name) {
    this.current = name;
    show(byId('panel'), true);
    for (const body of document.querySelectorAll('.panel-body')) {
      body.classList.toggle('open', body.dataset.panel === name);
    }
    this._refresh();
  }

  close() {
    this.current = null;
    show(byId('panel'), false);
    this._refresh();
  }

  isOpen(name) {
    return this.current === name;
  }

  refreshTexts() {
    if (this.current) byId('panel-title').textContent = t(PANEL_TITLES[this.current]);
  }

  _refresh() {
    for (const [name, id] of Object.entries(PANEL_BUTTONS)) {
      byId(id).setAttribute('aria-pressed', String(this.current === name));
    }
    this.refreshTexts();
    this._onChange(this.current);
    this._onResize();
  }
}
