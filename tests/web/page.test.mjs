// The built page in a real browser against a stand-in agent on a loopback port.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';

import { Browser, chromiumPath } from './support/browser.mjs';
import { FakeAgent } from './support/fake-agent.mjs';

const skip = chromiumPath() ? false : 'Chromium is not installed (scripts/deps.sh installs it)';

function jpeg(width, height) {
  const result = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc=size=${width}x${height}:rate=1`,
    '-frames:v', '1', '-c:v', 'mjpeg', '-f', 'image2', 'pipe:1'], { maxBuffer: 1 << 24 });
  assert.equal(result.status, 0, String(result.stderr));
  return result.stdout;
}

const AUTHORIZED = {
  type: 'authorized', reason: 'odobrio korisnik',
  grants: { screen: true, control: true, files: true, clipboard: true },
  hostname: 'KANCELARIJA',
  monitors: [{ index: 0, label: 'Svi ekrani', left: 0, top: 0, width: 1920, height: 1080 },
    { index: 1, label: 'Glavni', left: 0, top: 0, width: 1920, height: 1080 }],
  monitor: 1, inputEnabled: true, agentId: '123 456 789', inbox: '/home/ana/Downloads/Zemrix', version: '3.1.19',
};

let browser;
let agent;

before(async () => {
  if (skip) return;
  agent = await FakeAgent.start();
  browser = await Browser.launch();
});

after(async () => {
  await browser?.close();
  await agent?.stop();
});

async function connectAs(name, password) {
  await browser.goto(agent.url);
  await browser.waitFor(`document.getElementById('agent-chip-name').textContent === 'KANCELARIJA'`, 'the agent chip');
  await browser.evaluate(`(() => {
    document.getElementById('input-name').value = ${JSON.stringify(name)};
    document.getElementById('input-password').value = ${JSON.stringify(password)};
    document.getElementById('button-connect').click();
  })()`);
  const session = await agent.nextSession();
  await session.waitFor((s) => s.received.length >= 1, 'the login message');
  return session;
}

const text = (id) => `document.getElementById('${id}').textContent`;

test('login by first message, approval, frames acknowledged, input as fractions', { skip }, async () => {
  const session = await connectAs('Ana', 'tajna lozinka');
  assert.equal(session.url, '/ws/session?auth=1', 'no name or password in the address');
  assert.deepEqual(session.received[0], { type: 'authenticate', name: 'Ana', password: 'tajna lozinka' });

  session.send({ type: 'awaiting_approval', hostname: 'KANCELARIJA' });
  await browser.waitFor(`${text('progress-title')} === 'Čeka se odobrenje'`, 'the waiting card');
  session.send({ type: 'chat', from: 'KANCELARIJA', text: '<b>Samo</b> trenutak' });
  await browser.waitFor(`document.querySelector('#waiting-chat-log .words')?.textContent === '<b>Samo</b> trenutak'`,
    'the host\'s chat line, as text');

  session.send(AUTHORIZED);
  const frame = jpeg(640, 360);
  for (let i = 0; i < 3; i++) session.sendBinary(frame);
  await session.waitFor((s) => s.count('ack') === 3, 'one ack per frame');
  await browser.waitFor(`document.getElementById('screen').width === 640`, 'the frame on the canvas');
  assert.equal(await browser.evaluate(`document.getElementById('viewer').hidden`), false);
  assert.equal(await browser.evaluate(text('host-name')), 'KANCELARIJA');

  // A click in the middle of the picture: down and up at (0.5, 0.5).
  const rect = await browser.evaluate(`JSON.parse(JSON.stringify(document.getElementById('screen').getBoundingClientRect()))`);
  await browser.click(rect.x + rect.width / 2, rect.y + rect.height / 2);
  await session.waitFor((s) => s.ofType('input').some((m) => m.action === 'up'), 'the button release');
  const buttons = session.ofType('input').filter((m) => m.action === 'down' || m.action === 'up');
  assert.deepEqual(buttons.map((m) => [m.action, m.button]), [['down', 'left'], ['up', 'left']]);
  for (const m of buttons) {
    assert.ok(Math.abs(m.x - 0.5) < 0.01 && Math.abs(m.y - 0.5) < 0.01, JSON.stringify(m));
  }

  await browser.press('a', { code: 'KeyA', text: 'a' });
  await browser.press('Enter', { code: 'Enter', text: '\r' });
  await browser.press('c', { code: 'KeyC', modifiers: 2 });
  await session.waitFor((s) => s.ofType('input').filter((m) => m.action === 'key').length === 3, 'three keys');
  assert.deepEqual(session.ofType('input').filter((m) => m.action === 'key').map(({ key, modifiers }) => [key, modifiers]),
    [['a', undefined], ['Enter', undefined], ['c', ['Control']]]);

  // The monitor picker asks for the other monitor.
  await browser.evaluate(`(() => {
    const select = document.getElementById('select-monitor');
    select.value = '0';
    select.dispatchEvent(new Event('change'));
  })()`);
  await session.waitFor((s) => s.ofType('config').some((m) => m.monitor === 0), 'config with monitor 0');

  // Switching control off sends revoke; the agent's grant makes the page view-only.
  await browser.evaluate(`document.querySelectorAll('#feature-switches .switch')[1].click()`);
  await session.waitFor((s) => s.ofType('revoke').length === 1, 'revoke');
  assert.deepEqual(session.ofType('revoke')[0], { type: 'revoke', feature: 'control' });
  session.send({ type: 'grant', feature: 'control', granted: false });
  await browser.waitFor(`!document.getElementById('badge-view-only').hidden`, 'the view-only badge');
  const before = session.ofType('input').length;
  await browser.click(rect.x + 10, rect.y + 10);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(session.ofType('input').length, before, 'no input while control is off');

  session.send({ type: 'denied', fatal: true, reason: 'Domacin je prekinuo sesiju' });
  await session.waitFor((s) => s.closeCode !== null, 'the page closing the connection');
  await browser.waitFor(`${text('ended-text')} === 'Osoba za udaljenim računarom je završila sesiju.'`, 'the end card');
  assert.deepEqual(browser.consoleErrors, []);
});

test('refusals are shown in plain words, in the chosen language', { skip }, async () => {
  const cases = [
    ['Pogresna lozinka', 'me', 'Lozinka nije tačna.'],
    ['Previse pokusaja. Cekaj 42s', 'en', 'Too many attempts. Try again in 42 s.'],
    ['Agent vec ima aktivnu sesiju', 'en', 'Someone is already connected to this computer.'],
    ['Traceback (most recent call last)', 'me', 'Agent je odbio vezu.'],
  ];
  for (const [reason, language, shown] of cases) {
    await browser.goto(agent.url);
    await browser.evaluate(`Prevod.postavi('${language}')`);
    const session = await connectAs('Marko', 'x');
    session.send({ type: 'denied', fatal: true, reason });
    await session.waitFor((s) => s.closeCode !== null, 'the page closing the connection');
    const ended = await browser.waitFor(`document.getElementById('card-ended').hidden === false && ${text('ended-text')}`, 'the end card');
    assert.ok(ended.startsWith(shown), `${reason}: ${ended}`);
  }
  await browser.evaluate(`Prevod.postavi('me')`);
});

test('a connection closed with 4409 before any message reads as busy', { skip }, async () => {
  const session = await connectAs('Ana', '');
  assert.deepEqual(session.received[0], { type: 'authenticate', name: 'Ana' });
  session.ws.close(4409);
  const ended = await browser.waitFor(`document.getElementById('card-ended').hidden === false && ${text('ended-text')}`, 'the end card');
  assert.equal(ended, 'Na ovaj računar je već neko povezan. Pokušajte ponovo kasnije.');
});

test('files both ways: sent with their digest, received only when their digest matches', { skip }, async () => {
  const session = await connectAs('Ana', 'tajna');
  session.send(AUTHORIZED);
  await browser.waitFor(`!document.getElementById('viewer').hidden`, 'the viewer');

  // Visitor to host: a file of a few chunks through the picker.
  await browser.evaluate(`(() => {
    const bytes = new Uint8Array(600 * 1024).map((_, i) => (i * 31) & 255);
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'izvjestaj.bin'));
    const input = document.getElementById('file-picker');
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));
  })()`);
  await session.waitFor((s) => s.count('file_begin') === 1, 'file_begin');
  const expected = Buffer.alloc(600 * 1024).map((_, i) => (i * 31) & 255);
  const begin = session.ofType('file_begin')[0];
  assert.deepEqual(begin, {
    type: 'file_begin', name: 'izvjestaj.bin', size: expected.length,
    sha256: createHash('sha256').update(expected).digest('hex'),
  });
  session.send({ type: 'file_ready', name: 'izvjestaj.bin' });
  await session.waitFor((s) => s.count('file_end') === 1, 'file_end');
  const bytes = Buffer.concat(session.received.filter((m) => m.binary).map((m) => m.binary));
  assert.ok(bytes.equals(expected), 'the bytes arrive whole and in order');
  session.send({ type: 'file_done', name: 'izvjestaj.bin', size: expected.length, path: '/x/izvjestaj.bin' });
  await browser.waitFor(`document.querySelector('#send-list .transfer.done')`, 'the sent file marked done');

  // Host to visitor: one good file, one whose digest does not match.
  session.send({ type: 'ostava_fajlovi', fajlovi: [{ ime: 'a.txt', velicina: 5 }, { ime: 'b.txt', velicina: 5 }] });
  await browser.waitFor(`!document.getElementById('offer').hidden`, 'the offer');
  await browser.evaluate(`document.getElementById('button-download').click()`);
  await session.waitFor((s) => s.count('ostava_fajlovi_preuzmi') === 1, 'the request');
  const tag = Buffer.from([0x5a, 0x4d, 0x46, 0x01]);
  const good = Buffer.from('dobar');
  session.send({ type: 'fajlovi_poc', broj: 2 });
  session.send({ type: 'fajl_poc', redni: 1, broj: 2, ime: 'a.txt', velicina: 5, sha256: createHash('sha256').update(good).digest('hex') });
  session.sendBinary(Buffer.concat([tag, good]));
  session.send({ type: 'fajl_kraj' });
  session.send({ type: 'fajl_poc', redni: 2, broj: 2, ime: 'b.txt', velicina: 5, sha256: createHash('sha256').update('other').digest('hex') });
  session.sendBinary(Buffer.concat([tag, Buffer.from('losij')]));
  session.send({ type: 'fajl_kraj' });
  session.send({ type: 'fajlovi_kraj' });
  const states = await browser.waitFor(`(() => {
    const rows = [...document.querySelectorAll('#receive-list .transfer')];
    return rows.length === 2 && !rows.some((row) => row.classList.contains('receiving') || row.classList.contains('checking'))
      && rows.map((row) => row.className + ' | ' + row.querySelector('.transfer-status').textContent);
  })()`, 'both received files settled');
  assert.deepEqual(states, [
    'transfer done | Provjereno i preuzeto',
    'transfer failed | Fajl je oštećen u prenosu (kontrolna suma se ne poklapa) i nije sačuvan.',
  ]);
  assert.equal(session.count('ack'), 0, 'file chunks are not frames');
  session.send({ type: 'denied', fatal: true, reason: 'Domacin je prekinuo sesiju' });
  await session.waitFor((s) => s.closeCode !== null, 'the close');
});
