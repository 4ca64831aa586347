// Clipboard text and copied files between the visitor and the host, with xclip as the
// person at the host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { sandbox, freePort, startAgent } from './agent.mjs';
import { Visitor, sleep } from './visitor.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Puts `content` on the CLIPBOARD as `target`, held by an xclip process until stopped.
function hostCopies(content, target) {
  const args = ['-quiet', '-i', '-selection', 'clipboard', ...(target ? ['-t', target] : [])];
  const xclip = spawn('xclip', args, { stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end(content);
  return () => xclip.kill();
}

const readClipboard = (target = 'UTF8_STRING') =>
  execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', target], { timeout: 5000 }).toString();

test('copied host files: one too large, one gone, the rest arrive', async () => {
  const box = sandbox();
  const port = await freePort();
  const agent = await startAgent(['--no-ui', '--no-directory', '--no-update', '--auto-approve', '--port', String(port)], box.env);
  let stop = () => {};
  try {
    const v = new Visitor(`ws://127.0.0.1:${port}/ws/session`);
    await v.opened;
    await v.next('authorized');
    const paths = ['mali.txt', 'ogroman.bin', 'nestace.txt'].map((n) => join(box.root, n));
    writeFileSync(paths[0], 'mali');
    execFileSync('truncate', ['-s', String(2 * 1024 ** 3 + 1), paths[1]]);  // sparse, no disk used
    writeFileSync(paths[2], 'uskoro nestaje');
    stop = hostCopies(`copy\n${paths.map((p) => 'file://' + p).join('\n')}`, 'x-special/gnome-copied-files');
    const offer = await v.next('ostava_fajlovi', { timeoutMs: 5000 });
    assert.equal(offer.fajlovi.length, 3);
    execFileSync('rm', [paths[2]]);

    const from = v.messages.length;
    v.send({ type: 'ostava_fajlovi_preuzmi' });
    await v.next('fajlovi_kraj', { from });
    const got = v.messages.slice(from);
    assert.equal(got[0].broj, 3);
    assert.deepEqual(got.filter((m) => m.type === 'fajl_greska').map((m) => [m.ime, m.poruka.length > 0]),
      [['ogroman.bin', true], ['nestace.txt', true]]);
    assert.equal(got.find((m) => m.ime === 'ogroman.bin').poruka, 'fajl je veci od 2 GB');
    assert.equal(Buffer.concat(v.chunks).toString(), 'mali');
    await v.close();
  } finally {
    stop();
    await agent.stop();
    box.cleanup();
  }
});

test('clipboard text and copied files both ways', async () => {
  const box = sandbox();
  const port = await freePort();
  const agent = await startAgent(['--no-ui', '--no-directory', '--no-update', '--auto-approve', '--port', String(port)], box.env);
  const stops = [];
  try {
    const v = new Visitor(`ws://127.0.0.1:${port}/ws/session`);
    await v.opened;
    await v.next('authorized');

    v.send({ type: 'clipboard', text: 'od gosta: čćžšđ' });
    await sleep(300);
    assert.equal(readClipboard(), 'od gosta: čćžšđ');

    stops.push(hostCopies('sa hosta ✓'));
    assert.equal((await v.next((m) => m.type === 'clipboard' && m.text === 'sa hosta ✓', { timeoutMs: 5000 })).text, 'sa hosta ✓');

    const folder = join(box.root, 'kopirano');
    mkdirSync(folder);
    const files = { 'prvi fajl.txt': Buffer.from('prvi'), 'drugi.bin': Buffer.alloc(600000, 3) };
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(folder, name), bytes);
    const uris = Object.keys(files).map((n) => 'file://' + encodeURI(join(folder, n)));
    stops.push(hostCopies(`copy\n${uris.join('\n')}`, 'x-special/gnome-copied-files'));
    const offer = await v.next('ostava_fajlovi', { timeoutMs: 5000 });
    assert.deepEqual(offer.fajlovi, [{ ime: 'prvi fajl.txt', velicina: 4 }, { ime: 'drugi.bin', velicina: 600000 }]);

    const from = v.messages.length;
    v.send({ type: 'ostava_fajlovi_preuzmi' });
    await v.next('fajlovi_kraj', { from });
    const kinds = v.messages.slice(from).map((m) => m.type);
    assert.deepEqual(kinds, ['fajlovi_poc', 'fajl_poc', 'fajl_kraj', 'fajl_poc', 'fajl_kraj', 'fajlovi_kraj']);
    const second = v.messages.slice(from).filter((m) => m.type === 'fajl_poc')[1];
    assert.equal(second.sha256, sha256(files['drugi.bin']));
    assert.equal(sha256(Buffer.concat(v.chunks)), sha256(Buffer.concat([files['prvi fajl.txt'], files['drugi.bin']])));

    // Two received files, then a paste on the host: the batch is on the clipboard.
    for (const name of ['a.txt', 'b.txt']) {
      const at = v.messages.length;
      v.send({ type: 'file_begin', name, size: 1 });
      await v.next('file_ready', { from: at });
      v.sendBytes(Buffer.from('x'));
      v.send({ type: 'file_end' });
      await v.next('file_done', { from: at });
    }
    const at = v.messages.length;
    v.send({ type: 'ostava_fajlovi_postavi' });
    assert.equal((await v.next('ostava_fajlovi_spremni', { from: at })).broj, 2);
    const pasted = readClipboard('x-special/gnome-copied-files');
    assert.match(pasted, /^copy\nfile:\/\/.*a\.txt\nfile:\/\/.*b\.txt/);

    // Nothing new since: the previous batch again. Without the clipboard grant: 0, and
    // the batch is emptied.
    let mark = v.messages.length;
    v.send({ type: 'ostava_fajlovi_postavi' });
    assert.equal((await v.next('ostava_fajlovi_spremni', { from: mark })).broj, 2);
    mark = v.messages.length;
    v.send({ type: 'revoke', feature: 'clipboard' });
    await v.next('grant', { from: mark });
    v.send({ type: 'ostava_fajlovi_postavi' });
    assert.equal((await v.next('ostava_fajlovi_spremni', { from: mark })).broj, 0);
    await v.close();
  } finally {
    for (const stop of stops) stop();
    await agent.stop();
    box.cleanup();
  }
});
