// Drives Debian's Chromium over the DevTools protocol: headless, a fresh profile, one page.
// Enough for the page tests and screenshots: navigate, evaluate, mouse and keys, capture.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';

export function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  return null;
}

export class Browser {
  static async launch({ width = 1280, height = 800 } = {}) {
    const profile = mkdtempSync(join(tmpdir(), 'zemrix-chromium-'));
    const child = spawn(chromiumPath(), [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
      '--remote-debugging-port=0', `--window-size=${width},${height}`, 'about:blank',
    ], { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
    const endpoint = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error(`Chromium did not start: ${text}`)), 20000);
      child.stderr.on('data', (data) => {
        text += data;
        const match = /DevTools listening on (ws:\/\/\S+)/.exec(text);
        if (match) {
          clearTimeout(timer);
          resolve(match[1]);
        }
      });
      child.on('exit', () => reject(new Error(`Chromium ended: ${text}`)));
    });
    const browser = new Browser(child, profile, new WebSocket(endpoint));
    await new Promise((resolve) => browser._ws.once('open', resolve));
    const { targetInfos } = await browser._call('Target.getTargets');
    const page = targetInfos.find((target) => target.type === 'page');
    const { sessionId } = await browser._call('Target.attachToTarget', { targetId: page.targetId, flatten: true });
    browser._session = sessionId;
    await browser.send('Page.enable');
    await browser.send('Runtime.enable');
    await browser.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    return browser;
  }

  constructor(child, profile, ws) {
    this._child = child;
    this._profile = profile;
    this._ws = ws;
    this._next = 1;
    this._waiting = new Map();
    this._listeners = [];
    this.consoleErrors = [];
    ws.on('message', (data) => {
      const message = JSON.parse(data);
      if (message.id && this._waiting.has(message.id)) {
        const { resolve, reject } = this._waiting.get(message.id);
        this._waiting.delete(message.id);
        if (message.error) reject(new Error(message.error.message));
        else resolve(message.result);
        return;
      }
      if (message.method === 'Runtime.exceptionThrown') this.consoleErrors.push(message.params.exceptionDetails);
      for (const listener of this._listeners) listener(message);
    });
  }

  _call(method, params = {}, sessionId) {
    const id = this._next++;
    this._ws.send(JSON.stringify({ id, method, params, sessionId }));
    return new Promise((resolve, reject) => this._waiting.set(id, { resolve, reject }));
  }

  send(method, params = {}) {
    return this._call(method, params, this._session);
  }

  async goto(url) {
    const loaded = new Promise((resolve) => {
      const listener = (message) => {
        if (message.method === 'Page.loadEventFired') {
          this._listeners = this._listeners.filter((l) => l !== listener);
          resolve();
        }
      };
      this._listeners.push(listener);
    });
    await this.send('Page.navigate', { url });
    await loaded;
  }

  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) throw new Error(`page: ${result.exceptionDetails.exception?.description ?? result.exceptionDetails.text}`);
    return result.result.value;
  }

  // Polls an expression until it is truthy; returns its value.
  async waitFor(expression, what = expression, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value) return value;
      if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async click(x, y, button = 'left') {
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button, clickCount: 1 });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button, clickCount: 1 });
  }

  async press(key, { code = '', text = '', modifiers = 0 } = {}) {
    await this.send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', key, code, text, modifiers });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code, modifiers });
  }

  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(data, 'base64');
  }

  async close() {
    try {
      this._ws.close();
    } catch {
      // The browser may be gone already.
    }
    if (this._child.exitCode === null) {
      const ended = new Promise((resolve) => this._child.once('exit', resolve));
      // Chromium runs helper processes in its own process group; end them all.
      try {
        process.kill(-this._child.pid, 'SIGTERM');
      } catch {
        this._child.kill('SIGTERM');
      }
      await ended;
    }
    rmSync(this._profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}
