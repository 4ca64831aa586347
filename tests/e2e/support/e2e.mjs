// The pieces of a browser end-to-end test: a private Xvfb display (the host's desktop),
// the installed agent on it, and the viewer page in Debian's headless Chromium.
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { sandbox, freePort, startAgent, AGENT } from '../../integration/agent.mjs';

export const CHROMIUM = '/usr/bin/chromium';
export const skipWithoutChromium = existsSync(CHROMIUM) ? false : 'Chromium is not installed (scripts/deps.sh installs it)';
export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
export const OUTPUT_DIR = new URL('../../../test-output/', import.meta.url).pathname;

// Starts Xvfb on a free display number (chosen by the server itself) and resolves with
// { display, env, run(cmd, args), spawn(cmd, args), stop() }. Everything started through
// `spawn` is stopped by `stop`, the server last.
export async function startXvfb({ screen = '1920x1080x24' } = {}) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset', '+extension', 'RANDR'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const ended = new Promise((resolve) => server.on('exit', resolve));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => {
      server.kill();
      reject(new Error('Xvfb did not report its display'));
    }, 10000);
    server.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
    });
    ended.then((code) => { clearTimeout(timer); reject(new Error(`Xvfb ended (${code})`)); });
  });
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  const children = [];
  return {
    display,
    env,
    run: (command, args, options = {}) => execFileSync(command, args, { env, timeout: 10000, ...options }),
    spawn(command, args, options = {}) {
      const child = spawn(command, args, { env, stdio: 'ignore', ...options });
      const exited = new Promise((resolve) => child.on('exit', resolve));
      children.push({ child, exited });
      return child;
    },
    async stop() {
      for (const { child, exited } of children.reverse()) {
        if (child.exitCode === null && child.signalCode === null) child.kill();
        await exited;
      }
      server.kill();
      await ended;
    },
  };
}

// Starts the installed agent on `x`'s display, with its own HOME and a free port.
// `password` sets the unattended-access password first; `ui` keeps the host's tray,
// notifications and chat window (off otherwise); `env` adds to the agent's environment
// (DBUS_SESSION_BUS_ADDRESS, say).
export async function startHostAgent(x, { args = [], password, ui = false, env = {} } = {}) {
  const box = sandbox();
  Object.assign(box.env, env, { DISPLAY: x.display });
  if (password) execFileSync(AGENT, ['--set-password', password], { env: box.env });
  const port = await freePort();
  let agent;
  try {
    const uiArgs = ui ? [] : ['--no-ui'];
    agent = await startAgent([...uiArgs, '--no-directory', '--no-update', '--port', String(port), ...args], box.env);
  } catch (error) {
    box.cleanup();
    throw error;
  }
  return {
    box,
    port,
    url: `http://127.0.0.1:${port}/`,
    agent,
    // Resolves when the agent reports no session (a visit's clean-up has run).
    async idle(timeoutMs = 10000) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const info = await (await fetch(`http://127.0.0.1:${port}/api/info`)).json();
        if (!info.busy) return;
        if (Date.now() > until) throw new Error('the agent stays busy');
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    async stop() {
      try { await agent.stop(); } finally { box.cleanup(); }
    },
  };
}

// Headless Chromium; Playwright gives it a fresh temporary profile and removes it on close.
export function launchBrowser(x) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    env: x ? x.env : process.env,
  });
}

// Opens the viewer page of `host` in a new browser context; resolves with the page, which
// remembers the exceptions it threw (`page.errors`). `initScript` runs in the page before
// the page's own scripts.
export async function openViewer(browser, host, { permissions = [], initScript } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  if (permissions.length) await context.grantPermissions(permissions, { origin: host.url.replace(/\/$/, '') });
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  await page.goto(host.url);
  await page.locator('#agent-chip-name').filter({ hasText: /\S/ }).waitFor();
  return page;
}

// Fills the connect form and submits it.
export async function submitLogin(page, { name = 'Ana', password = '' } = {}) {
  await page.fill('#input-name', name);
  await page.fill('#input-password', password);
  await page.click('#button-connect');
}

// Logs in and waits for the viewer with the first picture on the canvas.
export async function connect(page, login) {
  await submitLogin(page, login);
  await page.locator('#viewer').waitFor();
  await page.waitForFunction(() => document.getElementById('screen').width > 0);
}

// A host X display, the agent on it, and Chromium with the agent's viewer page logged in
// and connected. `stop()` ends what was started; a start that fails half-way stops itself.
export async function startConnectedViewer({ agent = {}, viewer = {} } = {}) {
  const scene = {
    async stop() {
      await scene.browser?.close();
      await scene.host?.stop();
      await scene.x?.stop();
    },
  };
  try {
    scene.x = await startXvfb();
    scene.host = await startHostAgent(scene.x, agent);
    scene.browser = await launchBrowser(scene.x);
    scene.page = await openViewer(scene.browser, scene.host, viewer);
    await connect(scene.page);
  } catch (error) {
    await scene.stop();
    throw error;
  }
  return scene;
}

// Waits until the canvas shows `rgb` (within what JPEG changes) at a point of the remote
// screen given as fractions.
export function waitForColour(page, rgb, fx = 0.05, fy = 0.05, timeout = 10000) {
  return page.waitForFunction(([rgb, fx, fy]) => {
    const canvas = document.getElementById('screen');
    if (!canvas.width) return false;
    const data = canvas.getContext('2d').getImageData(Math.floor(canvas.width * fx), Math.floor(canvas.height * fy), 1, 1).data;
    return rgb.every((value, i) => Math.abs(value - data[i]) <= 12);
  }, [rgb, fx, fy], { timeout });
}

// Polls `read` until it returns something truthy.
export async function eventually(read, { timeoutMs = 10000, what = 'the condition' } = {}) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try { last = await read(); } catch (error) { last = error; }
    if (last && !(last instanceof Error)) return last;
    if (Date.now() > until) throw new Error(`${what} did not happen (last: ${last})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
