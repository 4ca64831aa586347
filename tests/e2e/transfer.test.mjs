// Files and clipboard text between the page and the host, with xclip as the person at
// the host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  startConnectedViewer, eventually, sha256, skipWithoutChromium,
} from './support/e2e.mjs';

const skip = skipWithoutChromium;
let scene, x, host, page;

before(async () => {
  if (skip) return;
  scene = await startConnectedViewer({
    agent: { args: ['--auto-approve'] },
    viewer: { permissions: ['clipboard-read', 'clipboard-write'] },
  });
  ({ x, host, page } = scene);
});

after(() => scene?.stop());

// Puts `content` on the host's CLIPBOARD as `target`, held by xclip until stopped.
function hostCopies(content, target = 'UTF8_STRING') {
  const xclip = x.spawn('xclip', ['-quiet', '-i', '-selection', 'clipboard', '-t', target], { stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end(content);
  return () => xclip.kill();
}

const hostClipboard = () => x.run('xclip', ['-o', '-selection', 'clipboard', '-t', 'UTF8_STRING']).toString();

test('a file picked in the page lands in the host\'s inbox intact', { skip }, async () => {
  const bytes = randomBytes(3 * 1024 * 1024 + 17);
  const picked = join(host.box.root, 'izvjestaj za Anu.bin');
  writeFileSync(picked, bytes);
  await page.setInputFiles('#file-picker', picked);
  const settled = await page.waitForFunction(() => {
    const row = document.querySelector('#send-list .transfer');
    return row && /done|failed|cancelled/.test(row.className)
      && `${row.className} | ${row.querySelector('.transfer-status').textContent}`;
  }, null, { timeout: 20000 });
  assert.equal(await settled.jsonValue(), 'transfer done | Poslato i provjereno');
  const stored = readFileSync(join(host.box.root, 'Downloads', 'Zemrix', 'izvjestaj za Anu.bin'));
  assert.equal(sha256(stored), sha256(bytes));
});

test('a file copied on the host is offered and downloads intact', { skip }, async () => {
  const folder = join(host.box.root, 'kopirano');
  mkdirSync(folder);
  const bytes = randomBytes(1536 * 1024 + 5);
  const path = join(folder, 'slika sa hosta.bin');
  writeFileSync(path, bytes);
  const stop = hostCopies(`copy\nfile://${encodeURI(path)}`, 'x-special/gnome-copied-files');
  try {
    if (!await page.locator('[data-panel="files"]').isVisible()) await page.click('#button-files');
    await page.locator('#offer').waitFor();
    assert.match(await page.locator('#offer-list').textContent(), /slika sa hosta\.bin/);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#button-download')]);
    assert.equal(download.suggestedFilename(), 'slika sa hosta.bin');
    assert.equal(sha256(readFileSync(await download.path())), sha256(bytes));
    await page.locator('#receive-list .transfer-status', { hasText: 'Provjereno i preuzeto' }).waitFor();
  } finally {
    stop();
  }
});

test('clipboard text both ways', { skip }, async () => {
  const stop = hostCopies('sa hosta: čćžšđ ✓');
  try {
    await page.waitForFunction(() => document.getElementById('clip-host-text').value === 'sa hosta: čćžšđ ✓');
    await eventually(async () => await page.evaluate(() => navigator.clipboard.readText()) === 'sa hosta: čćžšđ ✓',
      { what: 'the host\'s text on the visitor\'s clipboard' });
  } finally {
    stop();
  }

  if (!await page.locator('[data-panel="clipboard"]').isVisible()) await page.click('#button-clipboard');
  await page.fill('#clip-send-text', 'od gosta:\nčćžšđ ✓');
  await page.click('#button-clip-send');
  await eventually(() => hostClipboard() === 'od gosta:\nčćžšđ ✓', { what: 'the visitor\'s text on the host\'s clipboard' });
  assert.deepEqual(page.errors, []);
});
