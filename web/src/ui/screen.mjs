// The remote screen: draws frames on the canvas, lays it out (fit or 1:1) and turns the
// visitor's mouse, touch, wheel and keyboard into input events for the host.

import { byId, store, isTouchScreen } from './dom.mjs';
import { FrameQueue, FrameRate, decodeJpeg } from '../core/frames.mjs';
import { displayRect, pointToFraction } from '../core/display.mjs';
import {
  keyToInput, isPasteShortcut, buttonName, WheelAccumulator, MoveCoalescer,
} from '../core/input.mjs';
import { TouchGestures } from '../core/touch.mjs';
import { inputMsg, clipboardTextFits } from '../core/protocol.mjs';

// How long a paste shortcut waits for the browser's paste event before the keys go alone.
const PASTE_WAIT_MS = 150;

export class Screen {
  // hooks: firstFrame(), clipboardTooLong()
  constructor(session, hooks) {
    this._session = session;
    this._hooks = hooks;
    this.canvas = byId('screen');
    this.area = byId('screen-area');
    this.sink = byId('keyboard-sink');
    this._context = this.canvas.getContext('2d', { alpha: false });
    this.mode = store.get('zemrix.prikaz') === 'actual' ? 'actual' : 'fit';
    this.rate = new FrameRate();
    this._queue = null;
    this._held = new Set();
    this._touches = new Map();
    this._wheel = new WheelAccumulator();
    this._wheelScheduled = false;
    this._lastPoint = { x: 0.5, y: 0.5 };
    this._pendingPaste = null;
    this._moves = new MoveCoalescer(
      (x, y) => this._session.sendInput(inputMsg.move(x, y)),
      (run) => requestAnimationFrame(run),
    );
    this._gestures = new TouchGestures({
      pointer: (action, button, x, y) => this._sendButton(action, button, this._fraction(x, y)),
      move: (x, y) => this._moveTo(this._fraction(x, y)),
      scroll: (x, y, deltaY) => this._scroll(this._fraction(x, y), deltaY, 0),
    });
    this._wire();
    new ResizeObserver(() => this.layout()).observe(this.area);
  }

  // A new session: frames start over.
  start() {
    this.stop();
    this.canvas.width = 0;
    this.canvas.height = 0;
    this._queue = new FrameQueue({
      decode: decodeJpeg,
      draw: (image) => this._draw(image),
    });
  }

  stop() {
    this._releaseAll();
    if (this._queue) this._queue.close();
    this._queue = null;
  }

  pushFrame(bytes) {
    if (this._queue) this._queue.push(bytes);
  }

  get hasPicture() {
    return this.canvas.width > 0;
  }

  setMode(mode) {
    this.mode = mode === 'actual' ? 'actual' : 'fit';
    store.set('zemrix.prikaz', this.mode);
    this.layout();
  }

  // Reflects whether the visitor may control the host now.
  updateControl() {
    const controlling = this._session.canControl;
    this.canvas.classList.toggle('controlling', controlling);
    this.canvas.classList.toggle('view-only', !controlling && this._session.isActive);
    if (!controlling) this._releaseAll();
  }

  // Gives the keyboard to the screen. On touch screens that opens the on-screen keyboard,
  // so there it happens only when forced (the visitor asked for the keyboard).
  focus(force = false) {
    if (!force && isTouchScreen()) return;
    this.sink.focus({ preventScroll: true });
  }

  layout() {
    this.area.classList.toggle('actual', this.mode === 'actual');
    const rect = displayRect(this.mode, this.area.clientWidth, this.area.clientHeight,
      this.canvas.width, this.canvas.height, window.devicePixelRatio || 1);
    const style = this.canvas.style;
    style.left = `${rect.left}px`;
    style.top = `${rect.top}px`;
    style.width = `${rect.width}px`;
    style.height = `${rect.height}px`;
  }

  _draw(image) {
    // The canvas (0 x 0 in the page and after start()) keeps the size of the last frame.
    if (image.width !== this.canvas.width || image.height !== this.canvas.height) {
      const first = this.canvas.width === 0;
      this.canvas.width = image.width;
      this.canvas.height = image.height;
      this.layout();
      if (first) this._hooks.firstFrame();
    }
    this._context.drawImage(image, 0, 0);
    image.close();
    this.rate.tick(performance.now());
  }

  _fraction(clientX, clientY) {
    return pointToFraction(clientX, clientY, this.canvas.getBoundingClientRect());
  }

  _moveTo(point) {
    this._lastPoint = point;
    this._moves.move(point.x, point.y);
  }

  _sendButton(action, button, point) {
    this._moves.drop();
    this._moves.moved(point.x, point.y);
    this._lastPoint = point;
    this._session.sendInput(inputMsg.button(action, button, point.x, point.y));
  }

  _scroll(point, deltaY, deltaMode) {
    this._lastPoint = point;
    this._wheel.add(deltaY, deltaMode);
    if (this._wheelScheduled) return;
    this._wheelScheduled = true;
    requestAnimationFrame(() => {
      this._wheelScheduled = false;
      const amount = this._wheel.take();
      if (amount === 0) return;
      this._moves.drop();
      const at = this._lastPoint;
      this._moves.moved(at.x, at.y);
      this._session.sendInput(inputMsg.scroll(at.x, at.y, amount));
    });
  }

  // Buttons held on the host are let go when the page can no longer see them released.
  _releaseAll() {
    for (const button of this._held) {
      this._session.sendInput(inputMsg.button('up', button, this._lastPoint.x, this._lastPoint.y));
    }
    this._held.clear();
    this._touches.clear();
    this._gestures.cancel();
    this._wheel.reset();
    this._finishPaste();
  }

  _wire() {
    const canvas = this.canvas;
    canvas.addEventListener('contextmenu', (event) => event.preventDefault());
    canvas.addEventListener('pointerdown', (event) => this._pointerDown(event));
    canvas.addEventListener('pointermove', (event) => this._pointerMove(event));
    canvas.addEventListener('pointerup', (event) => this._pointerUp(event));
    canvas.addEventListener('pointercancel', (event) => this._pointerCancel(event));
    canvas.addEventListener('wheel', (event) => {
      event.preventDefault();
      if (!this._session.canControl) return;
      this._scroll(this._fraction(event.clientX, event.clientY), event.deltaY, event.deltaMode);
    }, { passive: false });

    const sink = this.sink;
    sink.addEventListener('keydown', (event) => this._keyDown(event));
    sink.addEventListener('paste', (event) => this._paste(event));
    sink.addEventListener('compositionend', (event) => {
      if (event.data) this._session.sendInput(inputMsg.text(event.data));
      sink.value = '';
    });
    sink.addEventListener('input', (event) => this._textInput(event));
    sink.addEventListener('blur', () => this._releaseAll());
    window.addEventListener('blur', () => this._releaseAll());
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) this._releaseAll();
    });
  }

  _pointerDown(event) {
    // A touch would open the phone's keyboard with every tap; the key menu opens it.
    if (event.pointerType !== 'touch') this.focus(true);
    if (!this._session.canControl) return;
    event.preventDefault();
    canvasCapture(this.canvas, event.pointerId);
    if (event.pointerType === 'touch') {
      this._touches.set(event.pointerId, { id: event.pointerId, x: event.clientX, y: event.clientY });
      this._gestures.start([...this._touches.values()]);
      return;
    }
    const button = buttonName(event.button);
    if (!button) return;
    this._held.add(button);
    this._sendButton('down', button, this._fraction(event.clientX, event.clientY));
  }

  _pointerMove(event) {
    if (!this._session.canControl) return;
    if (event.pointerType === 'touch') {
      if (!this._touches.has(event.pointerId)) return;
      this._touches.set(event.pointerId, { id: event.pointerId, x: event.clientX, y: event.clientY });
      this._gestures.move([...this._touches.values()]);
      return;
    }
    const point = this._fraction(event.clientX, event.clientY);
    if (point.inside || this._held.size) this._moveTo(point);
  }

  _pointerUp(event) {
    if (event.pointerType === 'touch') {
      if (!this._touches.delete(event.pointerId)) return;
      this._gestures.end([...this._touches.values()]);
      return;
    }
    const button = buttonName(event.button);
    if (!button || !this._held.delete(button)) return;
    this._sendButton('up', button, this._fraction(event.clientX, event.clientY));
  }

  _pointerCancel(event) {
    if (event.pointerType === 'touch') {
      this._touches.clear();
      this._gestures.cancel();
      return;
    }
    this._releaseAll();
  }

  _keyDown(event) {
    if (!this._session.canControl) return;
    const mapped = keyToInput({
      key: event.key, code: event.code, ctrlKey: event.ctrlKey, altKey: event.altKey,
      shiftKey: event.shiftKey, metaKey: event.metaKey, isComposing: event.isComposing,
      altGraph: event.getModifierState?.('AltGraph') ?? false,
    });
    if (mapped.send && isPasteShortcut(event) && this._session.grants.clipboard) {
      // Let the browser fire its paste event: it carries the visitor's clipboard text
      // even where the async Clipboard API is not allowed. The keys follow the text.
      this._finishPaste();
      this._pendingPaste = { send: mapped.send, timer: setTimeout(() => this._finishPaste(), PASTE_WAIT_MS) };
      return;
    }
    if (mapped.preventDefault) event.preventDefault();
    if (mapped.send) this._session.sendInput(mapped.send);
  }

  _paste(event) {
    event.preventDefault();
    if (!this._pendingPaste) return;
    const text = event.clipboardData?.getData('text/plain') ?? '';
    if (text) {
      if (clipboardTextFits(text)) this._session.sendClipboard(text);
      else this._hooks.clipboardTooLong();
    }
    this._finishPaste();
  }

  _finishPaste() {
    const pending = this._pendingPaste;
    if (!pending) return;
    this._pendingPaste = null;
    clearTimeout(pending.timer);
    this._session.sendInput(pending.send);
  }

  // Text that arrives without a usable keydown: on-screen keyboards of phones and IMEs.
  _textInput(event) {
    if (event.isComposing) return;
    const sink = this.sink;
    if (this._session.canControl) {
      if (event.inputType === 'insertText' && event.data) this._session.sendInput(inputMsg.text(event.data));
      else if (event.inputType === 'deleteContentBackward') this._session.sendInput(inputMsg.key('Backspace'));
      else if (event.inputType === 'insertLineBreak') this._session.sendInput(inputMsg.key('Enter'));
    }
    sink.value = '';
  }
}

function canvasCapture(canvas, pointerId) {
  try {
    canvas.setPointerCapture(pointerId);
  } catch {
    // The pointer may already be gone; capture only keeps a drag going off the canvas.
  }
}
