// The key menu: combinations the visitor's own computer would keep for itself
// (Ctrl+Alt+Del, Alt+Tab, the Windows key...), and typing a whole text on the host.

import { byId, el, t, isTouchScreen } from './dom.mjs';
import { icon } from './icons.mjs';
import { COMBOS, inputMsg } from '../core/protocol.mjs';

const COMBO_KEYS = {
  ctrl_alt_del: ['Ctrl', 'Alt', 'Del'],
  alt_tab: ['Alt', 'Tab'],
  win: ['Win'],
  win_d: ['Win', 'D'],
  win_e: ['Win', 'E'],
  win_r: ['Win', 'R'],
  alt_f4: ['Alt', 'F4'],
  ctrl_shift_esc: ['Ctrl', 'Shift', 'Esc'],
  esc: ['Esc'],
  print_screen: ['PrtSc'],
};

export class KeysMenu {
  // afterUse(force): gives the keyboard back to the screen; force also on touch screens,
  // where that opens the on-screen keyboard.
  constructor(session, afterUse) {
    this._session = session;
    this._afterUse = afterUse;
    this._menu = byId('menu-keys');
    this._button = byId('button-keys');
    this._button.addEventListener('click', (event) => {
      event.stopPropagation();
      if (this._menu.hidden) this.open();
      else this.close();
    });
    document.addEventListener('click', (event) => {
      if (!this._menu.hidden && !this._menu.contains(event.target)) this.close();
    });
    this._menu.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        this.close();
        this._button.focus();
      }
    });

    const dialog = byId('dialog-text');
    dialog.addEventListener('close', () => {
      const text = byId('type-text').value;
      if (dialog.returnValue === 'send' && text) {
        this._session.sendInput(inputMsg.text(text));
        byId('type-text').value = '';
      }
      this._afterUse();
    });
  }

  open() {
    const enabled = this._session.canControl;
    const items = COMBOS.map((combo) => el('button', {
      type: 'button', role: 'menuitem', disabled: !enabled,
      onclick: () => this._use(() => this._session.sendInput(inputMsg.combo(combo))),
    }, el('span', { text: t(`combo.${combo}`) }), keyCaps(COMBO_KEYS[combo])));
    items.push(el('hr'));
    if (isTouchScreen()) {
      items.push(el('button', {
        type: 'button', role: 'menuitem', disabled: !enabled, onclick: () => this._use(() => {}, 'force'),
      }, el('span', { text: t('keys.show_keyboard') }), icon('keyboard')));
    }
    items.push(el('button', {
      type: 'button', role: 'menuitem', disabled: !enabled,
      onclick: () => this._use(() => byId('dialog-text').showModal(), 'later'),
    }, el('span', { text: t('keys.type_text') }), icon('text')));
    this._menu.replaceChildren(...items);
    const bar = this._button.getBoundingClientRect();
    const viewer = byId('viewer').getBoundingClientRect();
    this._menu.style.top = `${bar.bottom - viewer.top + 6}px`;
    this._menu.style.right = `${Math.max(8, viewer.right - bar.right)}px`;
    this._menu.hidden = false;
    this._button.setAttribute('aria-expanded', 'true');
    this._menu.querySelector('button:not(:disabled)')?.focus();
  }

  close() {
    this._menu.hidden = true;
    this._button.setAttribute('aria-expanded', 'false');
  }

  // focus: "now" gives the keyboard back to the screen, "force" even on touch screens,
  // "later" leaves it to the dialog that opens.
  _use(action, focus = 'now') {
    this.close();
    action();
    if (focus !== 'later') this._afterUse(focus === 'force');
  }
}

function keyCaps(keys) {
  const box = el('span');
  keys.forEach((key, index) => {
    if (index) box.append(' + ');
    box.append(el('kbd', { text: key }));
  });
  return box;
}
