// Keyboard, wheel and pointer helpers: browser events turned into the agent's input
// events. Pure logic; the page's screen module feeds it events and sends the results.

import { inputMsg } from './protocol.mjs';

// Keys that only modify others; they travel in `modifiers`, never alone.
const MODIFIER_KEYS = new Set([
  'Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper', 'Fn', 'FnLock',
]);

// Lock keys change what the browser reports as characters, and characters travel with
// their case already settled, so pressing them remotely would only confuse the host.
const LOCK_KEYS = new Set(['CapsLock', 'NumLock', 'ScrollLock']);

// Named keys (KeyboardEvent.key values) that the agent carries out; the agent lower-cases
// them or uses its own aliases (ArrowUp -> up, Escape -> esc...). F1..F24 are added below.
const NAMED_KEYS = new Set([
  'Enter', 'Tab', 'Backspace', 'Escape', 'Delete', 'Insert', 'Home', 'End', 'PageUp',
  'PageDown', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PrintScreen', 'Pause',
  'ContextMenu', 'AudioVolumeUp', 'AudioVolumeDown', 'AudioVolumeMute', 'MediaPlayPause',
  'MediaTrackNext', 'MediaTrackPrevious', 'MediaStop',
]);
for (let n = 1; n <= 24; n++) NAMED_KEYS.add(`F${n}`);

// The page names of held modifiers, in a fixed order.
function heldModifiers(event) {
  const held = [];
  if (event.ctrlKey) held.push('Control');
  if (event.altKey) held.push('Alt');
  if (event.shiftKey) held.push('Shift');
  if (event.metaKey) held.push('Meta');
  return held;
}

function isSingleCharacter(key) {
  return typeof key === 'string' && key.length > 0 && [...key].length === 1;
}

// The key of a shortcut such as Ctrl+Shift+1: the browser reports the shifted character
// ("!"), while the shortcut means the key itself. Letters and digits are taken from `key`
// (so a QWERTZ Ctrl+Z stays z); other characters fall back to the physical key.
function shortcutKey(event) {
  if (/^[a-z0-9]$/i.test(event.key)) return event.key.toLowerCase();
  const letter = /^Key([A-Z])$/.exec(event.code ?? '');
  if (letter) return letter[1].toLowerCase();
  const digit = /^Digit([0-9])$/.exec(event.code ?? '');
  if (digit) return digit[1];
  return event.key;
}

// Maps a keydown (a KeyboardEvent or an object with key, code, ctrlKey, altKey, shiftKey,
// metaKey, isComposing and altGraph for getModifierState('AltGraph')) to an input event.
// Returns { send: event or null, preventDefault: bool }.
//  - printable characters without Ctrl/Alt/Meta (or typed with AltGr) go as the character
//    itself, which the agent types as text, case and all;
//  - with Ctrl, Alt or Meta they form a shortcut: the modifiers plus the key;
//  - named keys go by name with every held modifier (Shift+Tab, Ctrl+End...);
//  - modifiers alone, lock keys, dead keys and IME composition send nothing.
export function keyToInput(event) {
  const key = event.key;
  if (event.isComposing || key === 'Process' || key === 'Unidentified' || key === 'Dead' || !key) {
    return { send: null, preventDefault: false };
  }
  if (MODIFIER_KEYS.has(key)) return { send: null, preventDefault: true };
  if (LOCK_KEYS.has(key)) return { send: null, preventDefault: false };
  if (isSingleCharacter(key)) {
    const shortcut = !event.altGraph && (event.ctrlKey || event.altKey || event.metaKey);
    if (!shortcut) return { send: inputMsg.key(key), preventDefault: true };
    return { send: inputMsg.key(shortcutKey(event), heldModifiers(event)), preventDefault: true };
  }
  if (NAMED_KEYS.has(key)) return { send: inputMsg.key(key, heldModifiers(event)), preventDefault: true };
  return { send: null, preventDefault: false };
}

// True for the keydown that pastes (Ctrl+V, Cmd+V, Shift+Insert): the page first hands
// its clipboard text to the host and then sends the keys.
export function isPasteShortcut(event) {
  if (event.key === 'Insert' && event.shiftKey && !event.ctrlKey && !event.altKey) return true;
  const v = event.key === 'v' || event.key === 'V' || event.code === 'KeyV';
  return v && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey;
}

// Mouse button number of a PointerEvent to the agent's button name; null for others
// (back, forward).
export function buttonName(button) {
  return ['left', 'middle', 'right'][button] ?? null;
}

// Wheel distances: CSS pixels per notch, and pixels per line and per page for browsers
// that report lines or pages (the conversion docs/control.md recommends).
const PIXELS_PER_NOTCH = 100;
const PIXELS_PER_LINE = 40;
const PIXELS_PER_PAGE = 800;
const MAX_NOTCHES_PER_EVENT = 10;

// Collects wheel movement (WheelEvent.deltaY and deltaMode) into whole notches, so that
// touchpads with many small movements scroll too. The result follows the agent's sign:
// positive turns the wheel up (the page's deltaY is positive when scrolling down).
export class WheelAccumulator {
  constructor() {
    this._pixels = 0;
  }

  add(deltaY, deltaMode = 0) {
    let pixels = deltaY;
    if (deltaMode === 1) pixels = deltaY * PIXELS_PER_LINE;
    else if (deltaMode === 2) pixels = deltaY * PIXELS_PER_PAGE;
    // A change of direction starts over instead of cancelling what was left.
    if (Math.sign(pixels) !== Math.sign(this._pixels)) this._pixels = 0;
    this._pixels += pixels;
  }

  // Whole notches collected so far (positive = up), at most 10 at a time; the remainder
  // stays for later.
  take() {
    const notches = Math.trunc(this._pixels / PIXELS_PER_NOTCH);
    if (notches === 0) return 0;
    const sent = Math.max(-MAX_NOTCHES_PER_EVENT, Math.min(MAX_NOTCHES_PER_EVENT, notches));
    this._pixels -= sent * PIXELS_PER_NOTCH;
    if (Math.abs(notches) > MAX_NOTCHES_PER_EVENT) this._pixels = 0;
    return -sent;
  }

  reset() {
    this._pixels = 0;
  }
}

// Pointer moves come far more often than a frame; only the newest position of each
// animation frame is sent, and none when the pointer did not move.
export class MoveCoalescer {
  // schedule(callback) runs callback once soon (requestAnimationFrame in the page).
  constructor(send, schedule) {
    this._send = send;
    this._schedule = schedule;
    this._pending = null;
    this._scheduled = false;
    this._last = null;
  }

  move(x, y) {
    this._pending = { x, y };
    if (this._scheduled) return;
    this._scheduled = true;
    this._schedule(() => this.flush());
  }

  // Sends the waiting position now (before a click, so events stay in order).
  flush() {
    this._scheduled = false;
    const position = this._pending;
    this._pending = null;
    if (!position) return;
    if (this._last && this._last.x === position.x && this._last.y === position.y) return;
    this._last = position;
    this._send(position.x, position.y);
  }

  // Forgets a waiting position (an event that carries its own position supersedes it).
  drop() {
    this._pending = null;
  }

  // Notes a position that another event (a click, a scroll) moved the pointer to.
  moved(x, y) {
    this._last = { x, y };
  }
}
