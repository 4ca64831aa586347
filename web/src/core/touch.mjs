// Touch gestures on the remote screen, for phones and tablets:
//  - tap: left click; two taps in quick succession: double-click;
//  - press and hold: right click; two-finger tap: right click;
//  - one-finger drag: left-button drag;
//  - two-finger drag up or down: wheel scroll.
// A single tap waits briefly for a second one, so that a double tap reaches the host as
// one double-click rather than two clicks whose timing the network may stretch.
//
// Points are page coordinates; the owner turns them into fractions. Callbacks:
//   pointer(action, button, x, y)  action "click", "dblclick", "down" or "up"
//   move(x, y)
//   scroll(x, y, deltaY)           deltaY in CSS pixels, positive = scroll down

export const TOUCH_SLOP_PX = 10;
export const DOUBLE_TAP_MS = 280;
export const DOUBLE_TAP_DISTANCE_PX = 30;
export const LONG_PRESS_MS = 600;
export const TWO_FINGER_TAP_MS = 400;

export class TouchGestures {
  constructor({ pointer, move, scroll, timers = globalThis, now = () => performance.now() }) {
    this._out = { pointer, move, scroll };
    this._timers = timers;
    this._now = now;
    this._state = 'idle';
    this._one = null;
    this._two = null;
    this._pendingTap = null;
    this._longPressTimer = null;
  }

  // touches: every finger now on the screen, as [{ id, x, y }].
  start(touches) {
    if (this._state === 'idle' && touches.length === 1) {
      const [t] = touches;
      this._state = 'one';
      this._one = { startX: t.x, startY: t.y, x: t.x, y: t.y, dragging: false };
      this._longPressTimer = this._timers.setTimeout(() => this._longPress(), LONG_PRESS_MS);
      return;
    }
    if (this._state === 'one' && touches.length === 2) {
      this._cancelLongPress();
      if (this._one.dragging) this._out.pointer('up', 'left', this._one.x, this._one.y);
      this._beginTwo(touches);
      return;
    }
    if (touches.length > 2) this._abandon();
  }

  move(touches) {
    if (this._state === 'one' && touches.length === 1) {
      const [t] = touches;
      const one = this._one;
      one.x = t.x;
      one.y = t.y;
      if (!one.dragging && Math.hypot(t.x - one.startX, t.y - one.startY) > TOUCH_SLOP_PX) {
        this._cancelLongPress();
        this._flushPendingTap();
        one.dragging = true;
        this._out.move(one.startX, one.startY);
        this._out.pointer('down', 'left', one.startX, one.startY);
      }
      if (one.dragging) this._out.move(t.x, t.y);
      return;
    }
    if (this._state === 'two' && touches.length === 2) {
      const c = centroid(touches);
      const two = this._two;
      const deltaY = two.y - c.y;
      two.y = c.y;
      two.x = c.x;
      if (Math.abs(c.y - two.startY) > TOUCH_SLOP_PX) two.moved = true;
      if (two.moved && deltaY !== 0) this._out.scroll(c.x, c.y, deltaY);
    }
  }

  // touches: the fingers still on the screen after some were lifted.
  end(touches) {
    if (this._state === 'one' && touches.length === 0) {
      this._cancelLongPress();
      const one = this._one;
      this._reset();
      if (one.dragging) this._out.pointer('up', 'left', one.x, one.y);
      else this._tap(one.startX, one.startY);
      return;
    }
    if (this._state === 'two' && touches.length < 2) {
      const two = this._two;
      if (!two.moved && this._now() - two.startTime < TWO_FINGER_TAP_MS) {
        this._flushPendingTap();
        this._out.pointer('click', 'right', two.startX, two.startY);
      }
      this._state = touches.length === 0 ? 'idle' : 'done';
      return;
    }
    if (touches.length === 0) this._reset();
  }

  // The browser took the touches away (a system gesture): release what is held.
  cancel() {
    if (this._state === 'one' && this._one.dragging) {
      this._out.pointer('up', 'left', this._one.x, this._one.y);
    }
    this._cancelLongPress();
    this._reset();
  }

  _beginTwo(touches) {
    const c = centroid(touches);
    this._state = 'two';
    this._two = { startX: c.x, startY: c.y, x: c.x, y: c.y, moved: false, startTime: this._now() };
  }

  _tap(x, y) {
    const pending = this._pendingTap;
    if (pending && Math.hypot(x - pending.x, y - pending.y) <= DOUBLE_TAP_DISTANCE_PX) {
      this._timers.clearTimeout(pending.timer);
      this._pendingTap = null;
      this._out.pointer('dblclick', 'left', pending.x, pending.y);
      return;
    }
    this._flushPendingTap();
    const tap = { x, y, timer: null };
    tap.timer = this._timers.setTimeout(() => {
      if (this._pendingTap !== tap) return;
      this._pendingTap = null;
      this._out.pointer('click', 'left', x, y);
    }, DOUBLE_TAP_MS);
    this._pendingTap = tap;
  }

  // A waiting single tap is sent at once when something else happens first.
  _flushPendingTap() {
    const pending = this._pendingTap;
    if (!pending) return;
    this._timers.clearTimeout(pending.timer);
    this._pendingTap = null;
    this._out.pointer('click', 'left', pending.x, pending.y);
  }

  _longPress() {
    this._longPressTimer = null;
    if (this._state !== 'one' || this._one.dragging) return;
    this._flushPendingTap();
    this._out.pointer('click', 'right', this._one.startX, this._one.startY);
    this._state = 'done';
  }

  _cancelLongPress() {
    if (this._longPressTimer !== null) this._timers.clearTimeout(this._longPressTimer);
    this._longPressTimer = null;
  }

  _abandon() {
    this.cancel();
    this._state = 'done';
  }

  _reset() {
    this._state = 'idle';
    this._one = null;
    this._two = null;
  }
}

function centroid(touches) {
  let x = 0;
  let y = 0;
  for (const t of touches) {
    x += t.x;
    y += t.y;
  }
  return { x: x / touches.length, y: y / touches.length };
}
