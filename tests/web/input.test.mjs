import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  keyToInput, isPasteShortcut, buttonName, WheelAccumulator, MoveCoalescer,
} from '../../web/src/core/input.mjs';
import { TouchGestures, DOUBLE_TAP_MS, LONG_PRESS_MS } from '../../web/src/core/touch.mjs';
import { FakeTimers } from './support/fakes.mjs';

const key = (k, extra = {}) => ({
  key: k, code: '', ctrlKey: false, altKey: false, shiftKey: false, metaKey: false,
  isComposing: false, altGraph: false, ...extra,
});

test('keydown to input events', () => {
  const cases = [
    // printable characters travel as themselves, case and shift already applied
    [key('a', { code: 'KeyA' }), { key: 'a' }],
    [key('A', { code: 'KeyA', shiftKey: true }), { key: 'A' }],
    [key('!', { code: 'Digit1', shiftKey: true }), { key: '!' }],
    [key('č', { code: 'Semicolon' }), { key: 'č' }],
    [key('😀'), { key: '😀' }],
    [key(' ', { code: 'Space' }), { key: ' ' }],
    // AltGr characters (Ctrl+Alt on Windows) are text, not shortcuts
    [key('@', { code: 'KeyV', ctrlKey: true, altKey: true, altGraph: true }), { key: '@' }],
    // shortcuts: the key itself with the modifiers in a fixed order
    [key('c', { code: 'KeyC', ctrlKey: true }), { key: 'c', modifiers: ['Control'] }],
    [key('Z', { code: 'KeyY', ctrlKey: true, shiftKey: true }), { key: 'z', modifiers: ['Control', 'Shift'] }],
    [key('!', { code: 'Digit1', ctrlKey: true, shiftKey: true }), { key: '1', modifiers: ['Control', 'Shift'] }],
    [key('å', { code: 'KeyA', altKey: true }), { key: 'a', modifiers: ['Alt'] }],
    [key('r', { code: 'KeyR', metaKey: true }), { key: 'r', modifiers: ['Meta'] }],
    [key('-', { code: 'Minus', ctrlKey: true }), { key: '-', modifiers: ['Control'] }],
    // named keys by their page names, with every held modifier
    [key('Enter'), { key: 'Enter' }],
    [key('F5'), { key: 'F5' }],
    [key('Tab', { shiftKey: true }), { key: 'Tab', modifiers: ['Shift'] }],
    [key('End', { ctrlKey: true, shiftKey: true }), { key: 'End', modifiers: ['Control', 'Shift'] }],
    [key('ArrowLeft', { altKey: true }), { key: 'ArrowLeft', modifiers: ['Alt'] }],
    [key('Escape'), { key: 'Escape' }],
  ];
  for (const [event, expected] of cases) {
    const mapped = keyToInput(event);
    assert.deepEqual(mapped.send, { type: 'input', action: 'key', ...expected }, JSON.stringify(event));
    assert.equal(mapped.preventDefault, true);
  }
});

test('keys that send nothing', () => {
  const cases = [
    [key('Control', { ctrlKey: true }), true],
    [key('Shift', { shiftKey: true }), true],
    [key('Alt', { altKey: true }), true],
    [key('Meta', { metaKey: true }), true],
    [key('AltGraph'), true],
    [key('CapsLock'), false],
    [key('Dead'), false],
    [key('Process'), false],
    [key('Unidentified'), false],
    [key('a', { isComposing: true }), false],
    [key('BrowserBack'), false],
    [key(''), false],
  ];
  for (const [event, preventDefault] of cases) {
    assert.deepEqual(keyToInput(event), { send: null, preventDefault }, event.key);
  }
});

test('paste shortcuts and mouse buttons', () => {
  assert.ok(isPasteShortcut(key('v', { code: 'KeyV', ctrlKey: true })));
  assert.ok(isPasteShortcut(key('v', { code: 'KeyV', metaKey: true })));
  assert.ok(isPasteShortcut(key('Insert', { shiftKey: true })));
  assert.ok(isPasteShortcut(key('ж', { code: 'KeyV', ctrlKey: true })), 'by physical key on other layouts');
  assert.ok(!isPasteShortcut(key('v', { code: 'KeyV' })));
  assert.ok(!isPasteShortcut(key('v', { code: 'KeyV', ctrlKey: true, shiftKey: true })));
  assert.ok(!isPasteShortcut(key('@', { code: 'KeyV', ctrlKey: true, altKey: true })));
  assert.deepEqual([0, 1, 2, 3, 4].map(buttonName), ['left', 'middle', 'right', null, null]);
});

test('wheel: pixels, lines and pages become notches; positive turns the wheel up', () => {
  const wheel = new WheelAccumulator();
  wheel.add(100, 0);
  assert.equal(wheel.take(), -1, 'scrolling down is a negative amount');
  wheel.add(-300, 0);
  assert.equal(wheel.take(), 3);
  wheel.add(3, 1);
  assert.equal(wheel.take(), -1, 'three lines of 40 px are one notch');
  wheel.add(-1, 2);
  assert.equal(wheel.take(), 8, 'a page is 800 px');
});

test('wheel: small touchpad movements add up, direction changes start over, bursts are capped', () => {
  const wheel = new WheelAccumulator();
  for (let i = 0; i < 9; i++) wheel.add(10, 0);
  assert.equal(wheel.take(), 0);
  wheel.add(15, 0);
  assert.equal(wheel.take(), -1);
  wheel.add(-5, 0); // 5 px were left downwards; upwards starts from zero
  wheel.add(-90, 0);
  assert.equal(wheel.take(), 0);
  wheel.add(-5, 0);
  assert.equal(wheel.take(), 1);
  wheel.add(5000, 0);
  assert.equal(wheel.take(), -10);
  assert.equal(wheel.take(), 0, 'the rest of a capped burst is dropped');
});

test('pointer moves: one per frame, only the newest, none when unchanged', () => {
  const sent = [];
  const scheduled = [];
  const moves = new MoveCoalescer((x, y) => sent.push([x, y]), (run) => scheduled.push(run));
  moves.move(0.1, 0.1);
  moves.move(0.2, 0.2);
  moves.move(0.3, 0.3);
  assert.equal(scheduled.length, 1);
  scheduled.shift()();
  assert.deepEqual(sent, [[0.3, 0.3]]);
  moves.move(0.3, 0.3);
  scheduled.shift()();
  assert.equal(sent.length, 1, 'the same position again is not sent');
  moves.move(0.5, 0.5);
  moves.drop(); // a click at its own position came first
  scheduled.shift()();
  assert.equal(sent.length, 1);
  moves.moved(0.7, 0.7);
  moves.move(0.7, 0.7);
  scheduled.shift()();
  assert.equal(sent.length, 1, 'a click already put the pointer there');
});

function gestures() {
  const timers = new FakeTimers();
  const out = [];
  const g = new TouchGestures({
    pointer: (action, button, x, y) => out.push([action, button, x, y]),
    move: (x, y) => out.push(['move', x, y]),
    scroll: (x, y, deltaY) => out.push(['scroll', deltaY]),
    timers, now: () => timers.now,
  });
  return { g, timers, out };
}

const finger = (x, y, id = 1) => ({ id, x, y });

test('touch: a tap clicks after the double-tap window; two taps make one double-click', () => {
  const { g, timers, out } = gestures();
  g.start([finger(100, 100)]);
  g.end([]);
  assert.deepEqual(out, []);
  timers.advance(DOUBLE_TAP_MS);
  assert.deepEqual(out, [['click', 'left', 100, 100]]);

  out.length = 0;
  g.start([finger(200, 200)]);
  g.end([]);
  timers.advance(100);
  g.start([finger(205, 203)]);
  g.end([]);
  timers.advance(1000);
  assert.deepEqual(out, [['dblclick', 'left', 200, 200]]);

  out.length = 0;
  g.start([finger(10, 10)]);
  g.end([]);
  timers.advance(100);
  g.start([finger(300, 300)]);
  g.end([]);
  timers.advance(1000);
  assert.deepEqual(out, [['click', 'left', 10, 10], ['click', 'left', 300, 300]], 'far apart: two clicks');
});

test('touch: drag holds the left button; press and hold clicks right', () => {
  const { g, timers, out } = gestures();
  g.start([finger(100, 100)]);
  g.move([finger(104, 103)]);
  assert.deepEqual(out, [], 'a small wobble is still a tap');
  g.move([finger(150, 120)]);
  g.move([finger(180, 140)]);
  g.end([]);
  assert.deepEqual(out, [
    ['move', 100, 100], ['down', 'left', 100, 100], ['move', 150, 120], ['move', 180, 140],
    ['up', 'left', 180, 140],
  ]);
  timers.advance(1000);
  assert.equal(out.length, 5, 'no click after a drag');

  out.length = 0;
  g.start([finger(50, 60)]);
  timers.advance(LONG_PRESS_MS);
  g.end([]);
  timers.advance(1000);
  assert.deepEqual(out, [['click', 'right', 50, 60]]);
});

test('touch: two fingers scroll, or right-click when tapped', () => {
  const { g, timers, out } = gestures();
  g.start([finger(100, 300, 1)]);
  g.start([finger(100, 300, 1), finger(200, 300, 2)]);
  g.move([finger(100, 250, 1), finger(200, 250, 2)]);
  g.move([finger(100, 200, 1), finger(200, 200, 2)]);
  g.end([finger(200, 200, 2)]);
  g.move([finger(250, 250, 2)]);
  g.end([]);
  timers.advance(1000);
  assert.deepEqual(out, [['scroll', 50], ['scroll', 50]], 'fingers up scroll the page down');

  out.length = 0;
  g.start([finger(100, 100, 1)]);
  g.start([finger(100, 100, 1), finger(140, 100, 2)]);
  timers.advance(100);
  g.end([finger(140, 100, 2)]);
  g.end([]);
  timers.advance(1000);
  assert.deepEqual(out, [['click', 'right', 120, 100]]);
});

test('touch: a cancelled drag lets the button go', () => {
  const { g, out } = gestures();
  g.start([finger(100, 100)]);
  g.move([finger(160, 100)]);
  g.cancel();
  assert.deepEqual(out.at(-1), ['up', 'left', 160, 100]);
});
