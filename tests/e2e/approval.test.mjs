// The person at the host answers a visitor's request for access: with a button of the
// request notification, or from the tray menu. The agent's libnotify and AppIndicator code
// talk to stand-ins of the desktop shell (notification server, StatusNotifier watcher with
// a panel) on a private session bus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startXvfb, startHostAgent, launchBrowser, openViewer, submitLogin, eventually, skipWithoutChromium,
} from './support/e2e.mjs';
import { startSessionBus, startNotificationServer, startStatusNotifierWatcher } from './support/desktop_bus.mjs';

const skip = skipWithoutChromium;
const REQUEST = 'Ana traži pristup EKRANU OVOG RACUNARA';
const ALLOW_ENTRY = 'Dozvoli pristup EKRANU OVOG RACUNARA';
const DENY_ENTRY = 'Odbij pristup EKRANU OVOG RACUNARA';
let x, bus, notifications, watcher, host, browser;

before(async () => {
  if (skip) return;
  x = await startXvfb();
  bus = await startSessionBus();
  notifications = await startNotificationServer(bus.address);
  watcher = await startStatusNotifierWatcher(bus.address);
  host = await startHostAgent(x, { ui: true, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  browser = await launchBrowser(x);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  watcher?.stop();
  notifications?.stop();
  await bus?.stop();
  await x?.stop();
});

const text = (page, selector) => page.locator(selector).textContent();

// Ana asks for access without a password; resolves when the page says it waits for the host.
async function askAsAna() {
  const page = await openViewer(browser, host);
  await submitLogin(page, { name: 'Ana' });
  await page.locator('#progress-title').filter({ hasText: 'Čeka se odobrenje' }).waitFor();
  return page;
}

// The notifications shown since `seen` of them were there.
const shownSince = (seen) => notifications.shown.slice(seen);

test('the host allows the visit with the request notification\'s button', { skip }, async () => {
  const seen = notifications.shown.length;
  const page = await askAsAna();

  const request = await eventually(() => shownSince(seen).find((shown) => shown.body === REQUEST),
    { what: 'the request notification' });
  assert.equal(request.appName, 'Zemrix Remote');
  assert.equal(request.summary, 'Zemrix Remote');
  const buttonLabels = request.actions.filter((_, i) => i % 2 === 1 && request.actions[i - 1] !== 'default');
  assert.deepEqual(buttonLabels, ['Dozvoli', 'Odbij']);
  assert.match(request.imagePath ?? '', /^file:\/\/.*\/brand\/zemrix\.png$/);
  assert.ok(shownSince(seen).some((shown) => shown.summary === 'Veza uspostavljena' && shown.body === 'Povezan Ana'),
    JSON.stringify(shownSince(seen)));
  assert.equal(await page.locator('#viewer').isVisible(), false, 'nothing opens before the host answers');

  notifications.press(request, 'Dozvoli');
  await page.locator('#viewer').waitFor();
  await eventually(() => notifications.closed.includes(request.id), { what: 'the answered request leaving the desktop' });
  await page.waitForFunction(() => document.getElementById('screen').width > 0);
  await page.click('#button-settings');
  assert.equal(await page.locator('#facts dd').last().textContent(), 'odobrio domaćin');
  assert.deepEqual(page.errors, []);

  await page.click('#button-leave');
  await page.locator('#card-ended').waitFor();
  await page.context().close();
  await host.idle();
});

test('the host refuses the visit from the tray menu', { skip }, async () => {
  const [item] = await eventually(() => watcher.items.length && watcher.items, { what: 'the tray item\'s registration' });
  const page = await askAsAna();

  const menu = await eventually(async () => {
    const entries = await watcher.menu(item);
    return entries.some((entry) => entry.label === DENY_ENTRY) && entries;
  }, { what: 'the request in the tray menu' });
  const labels = menu.map((entry) => entry.label);
  assert.ok(labels.includes('Povezan: Ana'), labels.join(' | '));
  const allow = labels.indexOf(ALLOW_ENTRY);
  assert.equal(labels[allow + 1], DENY_ENTRY, labels.join(' | '));
  const deny = menu[allow + 1];
  assert.ok(menu[allow].enabled && deny.enabled);

  await watcher.click(item, deny);
  await page.locator('#card-ended').waitFor();
  assert.equal(await text(page, '#ended-title'), 'Pristup nije odobren');
  assert.equal(await text(page, '#ended-text'), 'Osoba za udaljenim računarom je odbila vaš zahtjev.');

  await eventually(async () => {
    const after = (await watcher.menu(item)).map((entry) => entry.label);
    return !after.includes(ALLOW_ENTRY) && !after.includes(DENY_ENTRY);
  }, { what: 'the request leaving the tray menu' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
  await host.idle();
});
