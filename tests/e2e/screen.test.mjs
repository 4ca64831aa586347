// The remote screen in the page: what X clients draw on the host shows on the canvas, and
// the visitor's click and keys reach a window on the host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  startConnectedViewer, waitForColour, eventually, skipWithoutChromium, OUTPUT_DIR,
} from './support/e2e.mjs';

const skip = skipWithoutChromium;
let scene, x, host, page;

before(async () => {
  if (skip) return;
  scene = await startConnectedViewer({ agent: { args: ['--auto-approve'] } });
  ({ x, host, page } = scene);
});

after(() => scene?.stop());

test('the canvas shows the colour the host\'s root window gets', { skip }, async () => {
  for (const [colour, rgb] of [['#ff0000', [255, 0, 0]], ['#0000ff', [0, 0, 255]], ['#20c060', [0x20, 0xc0, 0x60]]]) {
    x.run('xsetroot', ['-solid', colour]);
    await waitForColour(page, rgb, 0.05, 0.05);
    await waitForColour(page, rgb, 0.95, 0.95);
  }
  assert.deepEqual(await page.evaluate(() => [document.getElementById('screen').width, document.getElementById('screen').height]),
    [1920, 1080]);
});

test('a click and typed keys reach a terminal on the host', { skip }, async () => {
  const typed = join(host.box.root, 'typed.txt');
  x.spawn('xterm', ['-T', 'zemrix-e2e', '-geometry', '60x8+0+0', '-bg', 'white', '-fg', 'black', '-e', 'sh', '-c', `cat > '${typed}'`]);
  x.run('xdotool', ['search', '--sync', '--onlyvisible', '--name', 'zemrix-e2e']);
  await waitForColour(page, [255, 255, 255], 200 / 1920, 60 / 1080);
  // Dark pixels on the terminal's first line right of the cursor's cell, where only typed
  // text can appear (the canvas has the host's pixels one to one).
  const inkOnFirstLine = () => page.evaluate(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(12, 2, 60, 14).data;
    let ink = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] < 128) ink++;
    return ink;
  });
  assert.equal(await inkOnFirstLine(), 0);

  // The pointer starts outside the terminal; the click moves it there, and X gives the
  // keyboard to the window under the pointer.
  x.run('xdotool', ['mousemove', '1500', '900']);
  const box = await page.locator('#screen').boundingBox();
  const hostPoint = { x: 120, y: 60 };
  await page.mouse.click(box.x + (hostPoint.x / 1920) * box.width, box.y + (hostPoint.y / 1080) * box.height);
  await eventually(() => {
    const where = x.run('xdotool', ['getmouselocation', '--shell']).toString();
    const [, px, py] = /X=(\d+)\nY=(\d+)/.exec(where);
    return Math.abs(px - hostPoint.x) <= 2 && Math.abs(py - hostPoint.y) <= 2;
  }, { what: 'the pointer on the terminal' });

  await page.keyboard.type('zdravo');
  await page.keyboard.press('Enter');
  await eventually(() => readFileSync(typed, 'utf8') === 'zdravo\n', { what: 'the typed line in the terminal' });
  await eventually(async () => await inkOnFirstLine() > 0, { what: 'the typed line on the canvas' });

  mkdirSync(OUTPUT_DIR, { recursive: true });
  await page.screenshot({ path: join(OUTPUT_DIR, 'e2e-connected.png') });
  assert.deepEqual(page.errors, []);
});
