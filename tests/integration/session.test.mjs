// Sessions over /ws/session against the installed agent on the test X display.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, existsSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { sandbox, freePort, startAgent } from './agent.mjs';
import { Visitor, sleep } from './visitor.mjs';

const BASE = ['--no-ui', '--no-directory', '--no-update'];
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function withAgent(args, body) {
  const box = sandbox();
  const port = await freePort();
  const agent = await startAgent([...BASE, '--port', String(port), ...args], box.env);
  const url = (query = '') => `ws://127.0.0.1:${port}/ws/session${query}`;
  try {
    return await body({ box, port, url, agent });
  } finally {
    await agent.stop();
    box.cleanup();
  }
}

async function connect(url, first) {
  const visitor = new Visitor(url);
  await visitor.opened;
  if (first) visitor.send(first);
  return visitor;
}

test('admission refusals: origin, busy, wrong password, no interface for approval', async () => {
  await withAgent(['--auto-approve'], async ({ url }) => {
    const foreign = new Visitor(url(), { headers: { Origin: 'https://evil.example' } });
    await assert.rejects(foreign.opened, (e) => e.status === 403);

    const first = await connect(url('?name=Ana'));
    const authorized = await first.next('authorized');
    assert.deepEqual(Object.keys(authorized),
      ['type', 'reason', 'grants', 'hostname', 'monitors', 'monitor', 'inputEnabled', 'agentId', 'inbox', 'version']);
    assert.equal(authorized.reason, 'automatski odobreno');
    assert.deepEqual(authorized.grants, { screen: true, control: true, files: true, clipboard: true });
    assert.equal(authorized.monitors[0].label, 'Svi ekrani');
    assert.match(authorized.agentId, /^\d{3} \d{3} \d{3}$/);
    assert.equal(authorized.version, '3.1.19');

    const second = await connect(url('?password=wrong'));
    assert.deepEqual(await second.next('denied'), { type: 'denied', fatal: true, reason: 'Agent vec ima aktivnu sesiju' });
    assert.equal(await second.closed, 4409);
    await first.close();
  });
  await withAgent([], async ({ url }) => {
    const wrong = await connect(url('?password=abc'));
    assert.equal((await wrong.next('denied')).reason, 'Pogresna lozinka');
    assert.equal(await wrong.closed, 4401);

    const asking = await connect(url());
    assert.equal((await asking.next('denied')).reason, 'Agent nema interfejs za odobravanje (--no-ui)');
    assert.equal(await asking.closed, 1000);
  });
});

test('first-message login, lockout after five wrong passwords', async () => {
  await withAgent([], async ({ url, box, agent }) => {
    const silent = await connect(url('?auth=1&password=abc'));
    const started = Date.now();
    assert.equal(await silent.closed, 4401);
    assert.ok(Date.now() - started >= 9500, 'closed after about ten seconds');
    assert.equal(silent.messages.length, 0);

    const bad = await connect(url('?auth=1'), { type: 'authenticate', password: 'x'.repeat(257) });
    assert.equal(await bad.closed, 4401);
    assert.equal(bad.messages.length, 0);

    for (let i = 1; i <= 5; i++) {
      const v = await connect(url('?auth=1'), { type: 'authenticate', password: `wrong${i}`, name: 'Eve' });
      const { reason } = await v.next('denied');
      assert.equal(reason, i < 5 ? 'Pogresna lozinka' : 'Previse pogresnih lozinki. Zakljucano na 60s');
      await v.closed;
    }
    const locked = await connect(url());
    assert.match((await locked.next('denied')).reason, /^Previse pokusaja. Cekaj (59|60)s$/);
  });
});

test('password login opens the session; ping, chat, features and config', async () => {
  const box = sandbox();
  execFileSync(process.env.ZEMRIX_AGENT, ['--set-password', 'tajna-lozinka'], { env: box.env });
  const port = await freePort();
  const agent = await startAgent([...BASE, '--port', String(port), '--view-only'], box.env);
  try {
    const v = await connect(`ws://127.0.0.1:${port}/ws/session?auth=1&name=ignored`,
      { type: 'authenticate', password: 'tajna-lozinka', name: '  Marko  ' });
    const authorized = await v.next('authorized');
    assert.equal(authorized.reason, 'lozinka za nenadzirani pristup');
    assert.equal(authorized.grants.control, false);
    assert.equal(authorized.inputEnabled, false);

    v.send({ type: 'ping', t: 123 });
    assert.deepEqual(await v.next('pong'), { type: 'pong', t: 123 });
    v.send({ type: 'ping' });
    assert.deepEqual(await v.next((m) => m.type === 'pong' && m.t === null), { type: 'pong', t: null });

    v.send({ type: 'request', feature: 'control' });
    assert.deepEqual(await v.next('grant'), { type: 'grant', feature: 'control', granted: false });
    v.send({ type: 'input', action: 'move', x: 0.5, y: 0.5 });
    assert.ok((await v.next('error')).message.length > 0);

    let from = v.messages.length;
    v.send({ type: 'config', quality: 95, maxWidth: 100 });
    assert.deepEqual(await v.next('config', { from }), { type: 'config', monitor: 1, quality: 90, maxWidth: 640 });
    from = v.messages.length;
    v.send({ type: 'config', quality: '5', maxWidth: 99999.7 });
    assert.deepEqual(await v.next('config', { from }), { type: 'config', monitor: 1, quality: 20, maxWidth: 3840 });

    from = v.messages.length;
    v.send({ type: 'revoke', feature: 'clipboard' });
    assert.deepEqual(await v.next('grant', { from }), { type: 'grant', feature: 'clipboard', granted: false });
    v.send({ type: 'clipboard', text: 'x' });
    assert.equal((await v.next('error', { from })).message, 'Ostava (kopiraj-zalijepi) nije odobrena');

    v.send('not json');
    await v.closed;
    for (let i = 0; i < 50 && !agent.stdout.includes('klijent odjavljen'); i++) await sleep(100);
    assert.match(agent.stdout, /\[sesija\] Marko se javio sa 127\.0\.0\.1/);
    assert.match(agent.stdout, /\[sesija\] klijent odjavljen/);
  } finally {
    await agent.stop();
    box.cleanup();
  }
});

test('frames: four without acks, then about one a second with the quality falling', async () => {
  await withAgent(['--auto-approve'], async ({ url, agent }) => {
    const v = await connect(url());
    await v.next('authorized');
    await v.until(() => v.frames.length >= 1);
    // Keep the picture changing so that every grab gives a frame.
    const mover = setInterval(() => v.send({ type: 'config' }), 50);
    try {
      await v.until(() => v.frames.length >= 4, 5000);
      const start = Date.now();
      await v.until(() => v.frames.length >= 10, 15000);
      assert.ok(Date.now() - start > 4000, 'uncredited frames come about one a second');
      assert.equal(v.frames[0].bytes[0], 0xff);
      assert.equal(v.frames[0].bytes[1], 0xd8);
      await v.until(() => (agent.stdout.match(/\[kvalitet\] veza ne stize -> /g) ?? []).length >= 2, 8000);
      assert.match(agent.stdout, /\[kvalitet\] veza ne stize -> 55\n\[kvalitet\] veza ne stize -> 45/);
    } finally {
      clearInterval(mover);
    }
    // Screen off: no frames; on again: the next frame comes with the next change.
    let mark = v.messages.length;
    v.send({ type: 'revoke', feature: 'screen' });
    assert.deepEqual(await v.next('grant', { from: mark }), { type: 'grant', feature: 'screen', granted: false });
    for (let i = 0; i < 8; i++) v.send({ type: 'ack' });
    await sleep(300);
    const count = v.frames.length;
    v.send({ type: 'config' });
    await sleep(500);
    assert.equal(v.frames.length, count);
    mark = v.messages.length;
    v.send({ type: 'request', feature: 'screen' });
    assert.deepEqual(await v.next('grant', { from: mark }), { type: 'grant', feature: 'screen', granted: true });
    v.send({ type: 'config' });
    await v.until(() => v.frames.length > count, 5000);
    await v.close();
  });
});

test('input moves the real pointer', async () => {
  await withAgent(['--auto-approve'], async ({ url }) => {
    const v = await connect(url());
    const { monitors } = await v.next('authorized');
    v.send({ type: 'input', action: 'move', x: 0.25, y: 0.5 });
    const m = monitors[1];
    const expected = `X=${Math.round(m.left + m.width * 0.25)}\nY=${Math.round(m.top + m.height * 0.5)}\n`;
    let where = '';
    for (let i = 0; i < 30 && !where.includes(expected); i++) {
      await sleep(100);
      where = execFileSync('xdotool', ['getmouselocation', '--shell']).toString();
    }
    assert.ok(where.includes(expected), where);
    await v.close();
  });
});

test('files from the visitor land in the inbox, checked', async () => {
  await withAgent(['--auto-approve'], async ({ url, box }) => {
    const v = await connect(url());
    const { inbox } = await v.next('authorized');
    assert.equal(inbox, join(box.root, 'Downloads', 'Zemrix'));

    const send = async (name, bytes, announced = bytes.length, digest = sha256(bytes)) => {
      const from = v.messages.length;
      v.send({ type: 'file_begin', name, size: announced, sha256: digest });
      const ready = await v.next((m) => m.type === 'file_ready' || m.type === 'file_error', { from });
      if (ready.type === 'file_error') return ready;
      for (let i = 0; i < bytes.length; i += 100000) v.sendBytes(bytes.subarray(i, i + 100000));
      v.send({ type: 'file_end' });
      return v.next((m) => m.type === 'file_done' || m.type === 'file_error', { from });
    };

    const big = Buffer.alloc(3 * 1024 * 1024 + 17, 7);
    const done = await send('../../izvjestaj.pdf', big);
    assert.equal(done.type, 'file_done');
    assert.equal(done.name, '_.._izvjestaj.pdf');
    assert.equal(sha256(readFileSync(done.path)), sha256(big));
    assert.equal((await send('../../izvjestaj.pdf', Buffer.from('drugi'))).name, '_.._izvjestaj (2).pdf');
    assert.equal((await send('prazan.txt', Buffer.alloc(0))).type, 'file_done');

    assert.equal((await send('duzi.bin', Buffer.alloc(11), 10)).message, 'Stiglo je vise bajtova nego sto je najavljeno');
    assert.equal((await send('kraci.bin', Buffer.alloc(5), 10)).message, 'Prekinut prenos: 5 od 10 bajtova');
    assert.equal((await send('los.bin', Buffer.from('abc'), 3, sha256(Buffer.from('abd')))).message,
      'Kontrolna suma se ne poklapa - fajl je ostecen');
    assert.equal((await send('ogroman.bin', Buffer.alloc(0), 2147483649)).message, 'Fajl je veci od dozvoljenih 2048 MB');

    // Cancelled half-way: nothing stays, nothing is answered.
    let mark = v.messages.length;
    v.send({ type: 'file_begin', name: 'otkazan.bin', size: 10 });
    await v.next('file_ready', { from: mark });
    v.sendBytes(Buffer.alloc(4));
    v.send({ type: 'file_cancel' });
    v.send({ type: 'ping', t: 'poslije' });
    await v.next((m) => m.type === 'pong' && m.t === 'poslije', { from: mark });
    assert.deepEqual(v.messages.slice(mark).map((m) => m.type), ['file_ready', 'pong']);

    const names = readdirSync(inbox).sort();
    assert.deepEqual(names, ['_.._izvjestaj (2).pdf', '_.._izvjestaj.pdf', 'prazan.txt']);
    await v.close();
  });
});

test('the HTTP surface: info, origin gate, CORS and preflights, local endpoints', async () => {
  await withAgent([], async ({ port }) => {
    const base = `http://127.0.0.1:${port}`;
    const info = await fetch(`${base}/api/info`);
    assert.equal(info.status, 200);
    assert.deepEqual(Object.keys(await info.json()),
      ['app', 'version', 'hostname', 'agentId', 'inputEnabled', 'unattended', 'busy']);

    const foreign = await fetch(`${base}/api/info`, { headers: { Origin: 'https://evil.example' } });
    assert.equal(foreign.status, 403);
    assert.deepEqual(await foreign.json(), { success: false, error: 'Nije dozvoljeno.' });

    const local = await fetch(`${base}/api/info`, { headers: { Origin: 'http://localhost:5173' } });
    assert.equal(local.headers.get('access-control-allow-origin'), 'http://localhost:5173');

    const preflight = await fetch(`${base}/api/info`, { method: 'OPTIONS', headers: {
      Origin: 'http://127.0.0.1:9', 'Access-Control-Request-Private-Network': 'true' } });
    assert.equal(preflight.status, 200);
    assert.deepEqual(await preflight.json(), { ok: true });
    assert.equal(preflight.headers.get('access-control-max-age'), '600');
    assert.equal(preflight.headers.get('access-control-allow-private-network'), 'true');

    const setPassword = await fetch(`${base}/api/set-password`, { method: 'OPTIONS', headers: { Origin: 'http://127.0.0.1:7444' } });
    assert.equal(setPassword.status, 403);
    assert.equal((await setPassword.json()).error, 'Otvori podesavanja u Zemrix programu.');

    const page = await fetch(`${base}/`);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<html/i);
    assert.equal((await fetch(`${base}/prevod.js`)).headers.get('content-type').split(';')[0], 'text/javascript');
    assert.equal((await fetch(`${base}/api/prikazi`, { method: 'POST' })).status, 200);
  });
});

test('Ctrl+C during open sessions ends the agent with status 0 and no failure report', async () => {
  const box = sandbox();
  const port = await freePort();
  const agent = await startAgent([...BASE, '--port', String(port), '--auto-approve', '--allow-multi'], box.env);
  try {
    const streaming = await connect(`ws://127.0.0.1:${port}/ws/session?name=Ana`);
    await streaming.next('authorized');
    const silent = new Visitor(`ws://127.0.0.1:${port}/ws/session?auth=1`);  // still logging in
    await silent.opened;
    const { status, signal, stdout } = await agent.stop();
    assert.equal(signal, null);
    assert.equal(status, 0);
    assert.doesNotMatch(stdout, /\[greska\]/);
    assert.equal(existsSync(join(box.env.LOCALAPPDATA, 'ZemrixRemote', 'greske.log')), false);
  } finally {
    box.cleanup();
  }
});
