// The viewer page against the installed agent: admission without and with the password,
// a refusal in plain words, and the language switch on a connected page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startXvfb, startHostAgent, launchBrowser, openViewer, submitLogin, connect, eventually, skipWithoutChromium,
} from './support/e2e.mjs';

const skip = skipWithoutChromium;
const PASSWORD = 'tajna lozinka 7';
let x, host, browser;

before(async () => {
  if (skip) return;
  x = await startXvfb();
  host = await startHostAgent(x, { password: PASSWORD, args: ['--auto-approve'] });
  browser = await launchBrowser(x);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await x?.stop();
});

const text = (page, selector) => page.locator(selector).textContent();

// Opens the settings panel and reads how the agent admitted this visit.
async function admittedAs(page) {
  await page.click('#button-settings');
  return page.locator('#facts dd').last().textContent();
}

async function leave(page) {
  await page.click('#button-leave');
  await page.locator('#card-ended').waitFor();
  await page.context().close();
  await host.idle();
}

test('a visit approved automatically, and one with the password', { skip }, async () => {
  const page = await openViewer(browser, host);
  await connect(page, { name: 'Ana' });
  assert.equal(await text(page, '#host-name'), (await (await fetch(`${host.url}api/info`)).json()).hostname);
  assert.equal(await admittedAs(page), 'automatski odobren');
  await leave(page);

  const withPassword = await openViewer(browser, host);
  await connect(withPassword, { name: 'Marko', password: PASSWORD });
  assert.equal(await admittedAs(withPassword), 'lozinkom za pristup');
  await eventually(() => /\[sesija\] Marko se javio sa 127\.0\.0\.1/.test(host.agent.stdout), { what: 'the agent\'s log line' });
  assert.deepEqual(page.errors.concat(withPassword.errors), []);
  await leave(withPassword);
});

test('a wrong password ends the visit with the reason in plain words', { skip }, async () => {
  const page = await openViewer(browser, host);
  await submitLogin(page, { name: 'Eve', password: 'pogresna' });
  await page.locator('#card-ended').waitFor();
  assert.equal(await text(page, '#ended-title'), 'Pristup nije odobren');
  const reason = await text(page, '#ended-text');
  assert.ok(reason.startsWith('Lozinka nije tačna.'), reason);
  assert.doesNotMatch(reason, /Pogresna/);
  await page.context().close();
  await host.idle();
});

test('switching the language to English changes the visible texts', { skip }, async () => {
  const page = await openViewer(browser, host);
  await connect(page, { name: 'Ana' });
  await page.click('#button-settings');
  const visible = () => Promise.all(['#panel-title', '#feature-switches .switch-text span', '#facts dt', '#button-leave']
    .map((selector) => selector === '#button-leave'
      ? page.locator(selector).getAttribute('title') : page.locator(selector).first().textContent()));
  assert.deepEqual(await visible(), ['Podešavanja', 'Prikaz ekrana', 'Računar', 'Prekini vezu']);

  await page.click('[data-panel="settings"] button[data-lang="en"]');
  assert.deepEqual(await visible(), ['Settings', 'Screen view', 'Computer', 'Disconnect']);
  assert.equal(await page.locator('[data-panel="settings"] button[data-lang="en"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await leave(page);
});
