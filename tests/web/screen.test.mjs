import { test } from 'node:test';
import assert from 'node:assert/strict';

import { FrameQueue, FrameRate, MAX_PARALLEL_DECODES } from '../../web/src/core/frames.mjs';
import { displayRect, pointToFraction } from '../../web/src/core/display.mjs';

// A decoder whose results the test releases in any order.
function controlledDecoder() {
  const pending = [];
  const closed = [];
  const decode = (bytes) => new Promise((resolve, reject) => {
    pending.push({ bytes, resolve: () => resolve({ id: bytes, close: () => closed.push(bytes) }), reject });
  });
  const finish = async (id, fail = false) => {
    const index = pending.findIndex((entry) => entry.bytes === id);
    const [entry] = pending.splice(index, 1);
    if (fail) entry.reject(new Error('bad jpeg'));
    else entry.resolve();
    // Let the queue's continuation run.
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { decode, finish, pending, closed };
}

test('newest wins: a busy decoder keeps only the latest waiting frame', async () => {
  const decoder = controlledDecoder();
  const drawn = [];
  let dropped = 0;
  const queue = new FrameQueue({ decode: decoder.decode, draw: (image) => drawn.push(image.id), onDropped: () => dropped++ });
  for (const frame of ['f1', 'f2', 'f3', 'f4', 'f5']) queue.push(frame);
  assert.equal(MAX_PARALLEL_DECODES, 2);
  assert.deepEqual(decoder.pending.map((entry) => entry.bytes), ['f1', 'f2'], 'two decodes at once');
  assert.equal(dropped, 2, 'f3 and f4 were superseded while waiting');
  await decoder.finish('f1');
  assert.deepEqual(decoder.pending.map((entry) => entry.bytes), ['f2', 'f5']);
  await decoder.finish('f2');
  await decoder.finish('f5');
  assert.deepEqual(drawn, ['f1', 'f2', 'f5']);
});

test('decodes finishing out of order never draw an older frame over a newer one', async () => {
  const decoder = controlledDecoder();
  const drawn = [];
  const queue = new FrameQueue({ decode: decoder.decode, draw: (image) => drawn.push(image.id) });
  queue.push('f1');
  queue.push('f2');
  await decoder.finish('f2');
  await decoder.finish('f1');
  assert.deepEqual(drawn, ['f2']);
  assert.deepEqual(decoder.closed, ['f1'], 'the stale image is released');
  assert.equal(queue.drawnSeq, 2);
});

test('a frame that fails to decode is skipped and the pipeline goes on', async () => {
  const decoder = controlledDecoder();
  const drawn = [];
  const errors = [];
  const queue = new FrameQueue({ decode: decoder.decode, draw: (image) => drawn.push(image.id), onDecodeError: (e) => errors.push(e) });
  queue.push('bad');
  queue.push('f2');
  queue.push('f3');
  await decoder.finish('bad', true);
  await decoder.finish('f2');
  await decoder.finish('f3');
  assert.deepEqual(drawn, ['f2', 'f3']);
  assert.equal(errors.length, 1);
});

test('after close nothing is drawn and late images are released', async () => {
  const decoder = controlledDecoder();
  const drawn = [];
  const queue = new FrameQueue({ decode: decoder.decode, draw: (image) => drawn.push(image.id) });
  queue.push('f1');
  queue.close();
  queue.push('f2');
  await decoder.finish('f1');
  assert.deepEqual(drawn, []);
  assert.deepEqual(decoder.closed, ['f1']);
  assert.equal(decoder.pending.length, 0);
});

test('frame rate over a two-second window', () => {
  const rate = new FrameRate();
  for (let t = 0; t < 2000; t += 50) rate.tick(t);
  assert.equal(rate.perSecond(1999), 20);
  assert.equal(rate.perSecond(3000), 10);
  assert.equal(rate.perSecond(10000), 0);
});

test('layout: fit letterboxes and centres, 1:1 uses device pixels', () => {
  const cases = [
    // mode, area, image, dpr -> rect
    ['fit', [1000, 1000], [1920, 1080], 1, { left: 0, top: 218.75, width: 1000, height: 562.5 }],
    ['fit', [1600, 900], [1280, 1024], 1, { left: 237.5, top: 0, width: 1125, height: 900 }],
    ['fit', [3840, 2160], [1920, 1080], 1, { left: 0, top: 0, width: 3840, height: 2160 }],
    ['actual', [1000, 800], [1920, 1080], 1, { left: 0, top: 0, width: 1920, height: 1080 }],
    ['actual', [1000, 800], [1920, 1080], 2, { left: 20, top: 130, width: 960, height: 540 }],
    ['actual', [1000, 800], [640, 480], 1, { left: 180, top: 160, width: 640, height: 480 }],
  ];
  for (const [mode, [areaW, areaH], [imageW, imageH], dpr, expected] of cases) {
    const rect = displayRect(mode, areaW, areaH, imageW, imageH, dpr);
    for (const key of Object.keys(expected)) {
      assert.ok(Math.abs(rect[key] - expected[key]) < 1e-6, `${mode} ${areaW}x${areaH} ${key}: ${rect[key]}`);
    }
  }
  assert.equal(displayRect('fit', 800, 600, 0, 0).width, 0, 'no picture yet');
});

test('pointer fractions: letterbox bars are outside and clamp to the edge', () => {
  // The fit case above: 1000x1000 area, picture 1000x562.5 at top 218.75; the page scrolled
  // and the area sits at (50, 60).
  const rect = { left: 50, top: 60 + 218.75, width: 1000, height: 562.5 };
  const cases = [
    [50 + 500, 60 + 218.75 + 281.25, { x: 0.5, y: 0.5, inside: true }],
    [50, 60 + 218.75, { x: 0, y: 0, inside: true }],
    [1050, 60 + 781.25, { x: 1, y: 1, inside: true }],
    [50 + 250, 60 + 100, { x: 0.25, y: 0, inside: false }],
    [50 + 250, 60 + 950, { x: 0.25, y: 1, inside: false }],
    [0, 500, { x: 0, y: (500 - 278.75) / 562.5, inside: false }],
  ];
  for (const [clientX, clientY, expected] of cases) {
    const point = pointToFraction(clientX, clientY, rect);
    assert.equal(point.inside, expected.inside, `${clientX},${clientY}`);
    assert.ok(Math.abs(point.x - expected.x) < 1e-9 && Math.abs(point.y - expected.y) < 1e-9, `${clientX},${clientY}`);
  }
  // 1:1 with the area scrolled: the canvas's rectangle moved left and up by the scroll.
  const scrolled = { left: 10 - 600, top: 54 - 300, width: 1920, height: 1080 };
  const point = pointToFraction(10 + 360, 54 + 240, scrolled);
  assert.deepEqual(point, { x: 0.5, y: 0.5, inside: true });
  assert.deepEqual(pointToFraction(1, 1, { left: 0, top: 0, width: 0, height: 0 }), { x: 0, y: 0, inside: false });
});
