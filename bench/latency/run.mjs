#!/usr/bin/env node
// Screen-change latency as the visitor sees it: a private Xvfb (1920x1080x24), the
// installed agent on it and the viewer page in headless Chromium. The root window's
// colour is changed 100 times with xsetroot; each time the page polls a pixel of its
// canvas on every animation frame and reports when the new colour shows. A change counts
// from xsetroot's exit: it closes its display with a round trip, so the server has
// repainted the root window by then (starting xsetroot itself takes 15-40 ms here and is
// not the agent's). Then the page shows a still screen for 10 s while its renderer's CPU
// time is measured.
//
//   node bench/latency/run.mjs        (after `cmake --install build --prefix build/installed`
//                                      and `scripts/deps.sh`; ZEMRIX_AGENT names another agent)
//
// Prints `name: value unit` lines; exits with 1 when p95 is over the 100 ms budget.
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const ROUNDS = 100;
const STILL_MS = 10000;
const BUDGET_P95_MS = 100;
const COLOURS = [['#d02020', [0xd0, 0x20, 0x20]], ['#2040d0', [0x20, 0x40, 0xd0]]];
const SAMPLE_POINT = [0.25, 0.25]; // away from the pointer, which sits in the middle

process.env.ZEMRIX_AGENT ??= fileURLToPath(new URL('../../build/installed/ZemrixAgent', import.meta.url));
const { startXvfb, startHostAgent, launchBrowser, openViewer, connect, waitForColour } =
  await import('../../tests/e2e/support/e2e.mjs');

const wallNow = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// Resolves with the wall-clock time (ms) at which the canvas first shows `rgb`,
// checked once per animation frame.
function whenCanvasShows(page, rgb) {
  return page.evaluate(([rgb, [fx, fy]]) => new Promise((resolve, reject) => {
    const canvas = document.getElementById('screen');
    const context = canvas.getContext('2d');
    const until = performance.now() + 5000;
    const check = () => {
      const pixel = context.getImageData(Math.floor(canvas.width * fx), Math.floor(canvas.height * fy), 1, 1).data;
      if (rgb.every((value, i) => Math.abs(value - pixel[i]) <= 12)) resolve(performance.timeOrigin + performance.now());
      else if (performance.now() > until) reject(new Error('the colour did not show within 5 s'));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }), [rgb, SAMPLE_POINT]);
}

function setRootColour(x, colour) {
  return new Promise((resolve, reject) => {
    execFile('xsetroot', ['-solid', colour], { env: x.env }, (error) => (error ? reject(error) : resolve()));
  });
}

// Remembers in the page when each binary WebSocket message arrived, so the time to the
// picture splits into the agent's part (up to the frame's arrival) and the page's.
function recordFrameArrivals() {
  const PageWebSocket = window.WebSocket;
  window.frameArrivals = [];
  window.WebSocket = class extends PageWebSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (typeof event.data !== 'string') window.frameArrivals.push(performance.timeOrigin + performance.now());
      });
    }
  };
}

async function measureLatency(x, page) {
  const shownAfter = [];
  const arrivedAfter = [];
  for (let round = 0; round < ROUNDS; round++) {
    const [colour, rgb] = COLOURS[round % COLOURS.length];
    const shown = whenCanvasShows(page, rgb);
    // Let the poller see the old colour first, and start the changes at varying phases
    // of the agent's frame pace.
    await sleep(40 + Math.random() * 60);
    await page.evaluate(() => { window.frameArrivals = []; });
    await setRootColour(x, colour);
    const changed = wallNow();
    shownAfter.push((await shown) - changed);
    const [arrived] = await page.evaluate(() => window.frameArrivals);
    if (arrived !== undefined) arrivedAfter.push(arrived - changed);
  }
  const ascending = (a, b) => a - b;
  return { shownAfter: shownAfter.sort(ascending), arrivedAfter: arrivedAfter.sort(ascending) };
}

async function measureStillCpu(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const processTime = async () => (await cdp.send('Performance.getMetrics')).metrics
    .find((metric) => metric.name === 'ProcessTime').value;
  const cpuBefore = await processTime();
  const wallBefore = performance.now();
  await sleep(STILL_MS);
  const cpuAfter = await processTime();
  const wallSeconds = (performance.now() - wallBefore) / 1000;
  return (100 * (cpuAfter - cpuBefore)) / wallSeconds;
}

const started = [];
async function stopAll() {
  for (const stop of started.reverse()) await stop().catch(() => {});
  started.length = 0;
}
process.on('SIGINT', () => stopAll().then(() => process.exit(130)));

let status = 0;
try {
  const x = await startXvfb({ screen: '1920x1080x24' });
  started.push(() => x.stop());
  const host = await startHostAgent(x, { args: ['--auto-approve'] });
  started.push(() => host.stop());
  const browser = await launchBrowser(x);
  started.push(() => browser.close());
  const page = await openViewer(browser, host, { initScript: recordFrameArrivals });
  await connect(page);
  await setRootColour(x, COLOURS[1][0]);
  await waitForColour(page, COLOURS[1][1], ...SAMPLE_POINT);

  const { shownAfter, arrivedAfter } = await measureLatency(x, page);
  const p95 = percentile(shownAfter, 95);
  console.log(`latency_p50_ms: ${percentile(shownAfter, 50).toFixed(1)} ms`);
  console.log(`latency_p95_ms: ${p95.toFixed(1)} ms`);
  console.log(`latency_max_ms: ${shownAfter.at(-1).toFixed(1)} ms`);
  console.log(`frame_arrival_p50_ms: ${percentile(arrivedAfter, 50).toFixed(1)} ms`);
  console.log(`frame_arrival_p95_ms: ${percentile(arrivedAfter, 95).toFixed(1)} ms`);
  console.log(`page_cpu_still_percent: ${(await measureStillCpu(page)).toFixed(2)} %`);
  if (p95 > BUDGET_P95_MS) {
    console.error(`latency p95 ${p95.toFixed(1)} ms is over the budget of ${BUDGET_P95_MS} ms`);
    status = 1;
  }
} catch (error) {
  console.error(error);
  status = 2;
} finally {
  await stopAll();
}
process.exit(status);
