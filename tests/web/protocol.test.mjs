import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  msg, inputMsg, parseAgentText, classifyBinary, normalizeGrants, normalizeMonitors,
  codePointLength, clipboardTextFits, loginFieldFits, MAX_CLIPBOARD_CHARS,
} from '../../web/src/core/protocol.mjs';
import {
  deniedReason, closeReason, errorReason, fileErrorReason, hostFileErrorReason,
} from '../../web/src/core/reasons.mjs';
import { agentAddress, mayChooseAgent } from '../../web/src/core/transport.mjs';
import { parseAgentInfo, prettyAgentId } from '../../web/src/core/agentinfo.mjs';

test('messages the page sends', () => {
  const cases = [
    [msg.authenticate('Ana', 'tajna123'), { type: 'authenticate', name: 'Ana', password: 'tajna123' }],
    [msg.authenticate('Ana', ''), { type: 'authenticate', name: 'Ana' }],
    [msg.ack(), { type: 'ack' }],
    [msg.ping(12.5), { type: 'ping', t: 12.5 }],
    [msg.request('files'), { type: 'request', feature: 'files' }],
    [msg.revoke('control'), { type: 'revoke', feature: 'control' }],
    [msg.config({ monitor: 2, quality: 1.5, maxWidth: null }), { type: 'config', monitor: 2 }],
    [msg.config({}), { type: 'config' }],
    [msg.fileBegin('a.txt', 10, 'ab'), { type: 'file_begin', name: 'a.txt', size: 10, sha256: 'ab' }],
    [msg.pasteFilesOnHost(), { type: 'ostava_fajlovi_postavi' }],
    [msg.fetchHostFiles(), { type: 'ostava_fajlovi_preuzmi' }],
    [inputMsg.move(0.123456789, 1.7), { type: 'input', action: 'move', x: 0.12346, y: 1 }],
    [inputMsg.button('down', 'right', -0.2, 0.5), { type: 'input', action: 'down', button: 'right', x: 0, y: 0.5 }],
    [inputMsg.scroll(0.5, 0.5, -2.9), { type: 'input', action: 'scroll', x: 0.5, y: 0.5, amount: -2 }],
    [inputMsg.key('a'), { type: 'input', action: 'key', key: 'a' }],
    [inputMsg.key('a', ['Control']), { type: 'input', action: 'key', key: 'a', modifiers: ['Control'] }],
    [inputMsg.combo('win_r'), { type: 'input', action: 'combo', combo: 'win_r' }],
    [inputMsg.text('Zdravo'), { type: 'input', action: 'text', text: 'Zdravo' }],
  ];
  for (const [built, expected] of cases) assert.deepEqual(built, expected);
});

test('agent text messages: only JSON objects with a type are taken', () => {
  assert.deepEqual(parseAgentText('{"type":"pong","t":5}'), { type: 'pong', t: 5 });
  for (const bad of ['', 'not json', '[]', '"x"', 'null', '{}', '{"type":3}']) {
    assert.equal(parseAgentText(bad), null, bad);
  }
});

test('binary messages: the 4-byte tag tells file chunks from frames', () => {
  const chunk = classifyBinary(Uint8Array.of(0x5a, 0x4d, 0x46, 0x01, 7, 8));
  assert.equal(chunk.kind, 'chunk');
  assert.deepEqual([...chunk.data], [7, 8]);
  const empty = classifyBinary(Uint8Array.of(0x5a, 0x4d, 0x46, 0x01));
  assert.equal(empty.kind, 'chunk');
  assert.equal(empty.data.length, 0);
  for (const frame of [Uint8Array.of(0xff, 0xd8, 0xff), Uint8Array.of(0x5a, 0x4d, 0x46, 0x02), Uint8Array.of(0x5a, 0x4d)]) {
    assert.equal(classifyBinary(frame).kind, 'frame');
  }
});

test('grants and monitors from authorized are made safe to use', () => {
  assert.deepEqual(normalizeGrants({ screen: true, control: 'yes', files: 1 }),
    { screen: true, control: false, files: false, clipboard: false });
  assert.deepEqual(normalizeMonitors([
    { index: 0, label: 'Svi', left: 0, top: 0, width: 3840, height: 1080 },
    { index: '1', label: 'x' },
    null,
    { index: 2, label: 5, width: 'wide', height: 900 },
  ]), [
    { index: 0, label: 'Svi', width: 3840, height: 1080 },
    { index: 2, label: '', width: 0, height: 900 },
  ]);
  assert.deepEqual(normalizeMonitors('x'), []);
});

test('clipboard and login limits count code points', () => {
  assert.equal(codePointLength('a😀b'), 3);
  assert.equal(codePointLength('\ud800'), 1, 'a lone surrogate counts once');
  assert.ok(clipboardTextFits('x'.repeat(MAX_CLIPBOARD_CHARS)));
  assert.ok(!clipboardTextFits('x'.repeat(MAX_CLIPBOARD_CHARS + 1)));
  assert.ok(clipboardTextFits('😀'.repeat(MAX_CLIPBOARD_CHARS)), '200000 UTF-16 units are 100000 characters');
  assert.ok(!clipboardTextFits(''));
  assert.ok(loginFieldFits('é'.repeat(256)));
  assert.ok(!loginFieldFits('x'.repeat(257)));
  assert.ok(loginFieldFits(undefined));
});

test('agent refusals become dictionary keys, never raw text', () => {
  const cases = [
    ['Agent vec ima aktivnu sesiju', 'denied.busy', []],
    ['Previse pokusaja. Cekaj 49s', 'denied.locked_wait', [49]],
    ['Previse pogresnih lozinki. Zakljucano na 60s', 'denied.locked_now', []],
    ['Pogresna lozinka', 'denied.wrong_password', []],
    ['Agent nema interfejs za odobravanje (--no-ui)', 'denied.no_ui', []],
    ['Korisnik je odbio pristup', 'denied.refused', []],
    ['Niko nije odgovorio na zahtjev', 'denied.timeout', []],
    ['Domacin je prekinuo sesiju', 'denied.host_ended', []],
    ['Something new', 'denied.other', []],
    [undefined, 'denied.other', []],
  ];
  for (const [text, key, args] of cases) assert.deepEqual(deniedReason(text), { key, args }, String(text));
});

test('connection ends without a denial', () => {
  const cases = [
    [1006, false, 'connecting', 'closed.unreachable'],
    [4403, false, 'connecting', 'closed.unreachable'],
    [4401, true, 'admitting', 'closed.auth'],
    [4409, true, 'admitting', 'denied.busy'],
    [4403, true, 'admitting', 'closed.forbidden'],
    [1006, true, 'active', 'closed.lost'],
    [1000, true, 'awaiting', 'closed.early'],
  ];
  for (const [code, opened, phase, key] of cases) {
    assert.equal(closeReason(code, opened, phase).key, key, `${code} ${opened} ${phase}`);
  }
});

test('error and file texts', () => {
  const cases = [
    [errorReason('Sesija je u rezimu samo-gledanje'), 'error.view_only', []],
    [errorReason('Ostava (kopiraj-zalijepi) nije odobrena'), 'error.clipboard_off', []],
    [errorReason('Ctrl+Alt+Del zahtijeva agenta pokrenutog kao servis sa SYSTEM pravima; Windows ga inace ignorise'), 'error.ctrl_alt_del', []],
    [errorReason('Nepoznata kombinacija: x'), 'error.unsupported', []],
    [errorReason('Nepoznato dugme: x4'), 'error.unsupported', []],
    [errorReason('runtime_error: XTest'), 'error.input_failed', []],
    [fileErrorReason('Prenos fajlova nije odobren'), 'file.error.not_granted', []],
    [fileErrorReason('Fajl je veci od dozvoljenih 2048 MB'), 'file.error.too_large', [2048]],
    [fileErrorReason('Prekinut prenos: 5 od 10 bajtova'), 'file.error.incomplete', [5, 10]],
    [fileErrorReason('Kontrolna suma se ne poklapa - fajl je ostecen'), 'file.error.checksum', []],
    [fileErrorReason('Stiglo je vise bajtova nego sto je najavljeno'), 'file.error.too_many', []],
    [fileErrorReason('[Errno 28] No space left'), 'file.error.host_storage', []],
    [hostFileErrorReason('fajl je veci od 2 GB'), 'hostfile.error.too_large', []],
    [hostFileErrorReason('No such file'), 'hostfile.error.unreadable', []],
  ];
  for (const [reason, key, args] of cases) assert.deepEqual(reason, { key, args });
});

test('agent address: typed forms, default port, refusals', () => {
  const page = { protocol: 'http:', host: '127.0.0.1:7443', hostname: '127.0.0.1' };
  const securePage = { protocol: 'https:', host: 'pc.tail.ts.net:7443', hostname: 'pc.tail.ts.net' };
  const cases = [
    [page, '', 'ws://127.0.0.1:7443/ws/session?auth=1', 'http://127.0.0.1:7443/api/info'],
    [securePage, '', 'wss://pc.tail.ts.net:7443/ws/session?auth=1', 'https://pc.tail.ts.net:7443/api/info'],
    [page, '192.168.1.20', 'ws://192.168.1.20:7443/ws/session?auth=1', 'http://192.168.1.20:7443/api/info'],
    [page, ' 192.168.1.20:8000 ', 'ws://192.168.1.20:8000/ws/session?auth=1', null],
    [page, 'https://pc.tail.ts.net:7443/some/path', 'wss://pc.tail.ts.net:7443/ws/session?auth=1', 'https://pc.tail.ts.net:7443/api/info'],
    [page, 'https://pc.tail.ts.net:443', 'wss://pc.tail.ts.net:443/ws/session?auth=1', null],
    [page, 'wss://Host.Example', 'wss://host.example:7443/ws/session?auth=1', null],
    [page, '[::1]:9000', 'ws://[::1]:9000/ws/session?auth=1', null],
  ];
  for (const [location, typed, sessionUrl, infoUrl] of cases) {
    const address = agentAddress(typed, location);
    assert.equal(address.ok, true, typed);
    assert.equal(address.sessionUrl, sessionUrl, typed);
    if (infoUrl) assert.equal(address.infoUrl, infoUrl, typed);
  }
  for (const bad of ['ftp://x', 'user:pw@host', 'host:99999', 'host:0', 'a b', '://']) {
    assert.deepEqual(agentAddress(bad, page), { ok: false, key: 'address.invalid' }, bad);
  }
  assert.deepEqual(agentAddress('', { protocol: 'file:', host: '', hostname: '' }), { ok: false, key: 'address.required' });
});

test('only pages on this computer may choose another agent', () => {
  const cases = [
    [{ protocol: 'http:', hostname: '127.0.0.1' }, true],
    [{ protocol: 'http:', hostname: 'localhost' }, true],
    [{ protocol: 'https:', hostname: '[::1]' }, true],
    [{ protocol: 'file:', hostname: '' }, true],
    [{ protocol: 'http:', hostname: '192.168.1.20' }, false],
    [{ protocol: 'https:', hostname: 'pc.tail.ts.net' }, false],
  ];
  for (const [location, expected] of cases) assert.equal(mayChooseAgent(location), expected, location.hostname);
});

test('agent information', () => {
  assert.equal(prettyAgentId('123456789'), '123 456 789');
  assert.equal(prettyAgentId('123 456 789'), '123 456 789');
  assert.deepEqual(parseAgentInfo({
    app: 'zemrix-agent', version: '3.1.19', hostname: 'KANCELARIJA', agentId: '987654321',
    inputEnabled: false, unattended: true, busy: false,
  }), {
    hostname: 'KANCELARIJA', agentId: '987 654 321', version: '3.1.19', inputEnabled: false,
    unattended: true, busy: false,
  });
  assert.equal(parseAgentInfo({ app: 'other' }), null);
  assert.equal(parseAgentInfo(null), null);
});
