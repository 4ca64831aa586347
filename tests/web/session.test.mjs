import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Session } from '../../web/src/core/session.mjs';
import { FakeTransport, FakeTimers } from './support/fakes.mjs';

const AUTHORIZED = {
  type: 'authorized', reason: 'odobrio korisnik',
  grants: { screen: true, control: true, files: true, clipboard: false },
  hostname: 'KANCELARIJA', monitors: [{ index: 0, label: 'Svi', width: 3840, height: 1080 }, { index: 1, label: 'Glavni', width: 1920, height: 1080 }],
  monitor: 1, inputEnabled: true, agentId: '123 456 789', inbox: 'C:\\Users\\ana\\Downloads\\Zemrix', version: '3.1.19',
};

function startSession({ name = 'Ana', password = '' } = {}) {
  const timers = new FakeTimers();
  const session = new Session({ timers, now: () => timers.now });
  const transport = new FakeTransport();
  const events = [];
  for (const event of ['state', 'awaiting', 'authorized', 'grant', 'config', 'chat', 'clipboard', 'error', 'frame', 'chunk', 'file', 'ended']) {
    session.on(event, (...args) => events.push([event, ...args]));
  }
  const started = session.connect({ transport, name, password });
  return { session, transport, timers, events, started };
}

const eventNames = (events, name) => events.filter(([event]) => event === name);

test('login goes as the first message, then approval, then authorization', () => {
  const { session, transport, events } = startSession({ password: 'tajna123' });
  assert.equal(session.state, 'connecting');
  assert.deepEqual(transport.sent, [], 'nothing before the connection is open');
  transport.agentOpens();
  assert.deepEqual(transport.sent[0], { type: 'authenticate', name: 'Ana', password: 'tajna123' });
  assert.equal(session.state, 'admitting');

  transport.agentSends({ type: 'awaiting_approval', hostname: 'KANCELARIJA' });
  assert.equal(session.state, 'awaiting');
  assert.deepEqual(eventNames(events, 'awaiting'), [['awaiting', { hostname: 'KANCELARIJA' }]]);

  transport.agentSends(AUTHORIZED);
  assert.equal(session.state, 'active');
  assert.equal(session.info.hostname, 'KANCELARIJA');
  assert.equal(session.info.monitor, 1);
  assert.equal(session.info.monitors.length, 2);
  assert.deepEqual(session.grants, { screen: true, control: true, files: true, clipboard: false });
  assert.equal(session.canControl, true);
  assert.deepEqual(events.filter(([e]) => e === 'state').map(([, to]) => to),
    ['connecting', 'admitting', 'awaiting', 'active']);
});

test('a fatal denial ends the visit with its reason and the page closes the connection', () => {
  const { session, transport, events } = startSession({ password: 'kriva' });
  transport.agentOpens();
  transport.agentSends({ type: 'denied', fatal: true, reason: 'Pogresna lozinka' });
  assert.equal(session.state, 'ended');
  assert.equal(transport.closed, true);
  const ended = eventNames(events, 'ended');
  assert.equal(ended.length, 1, 'the end is reported once, not again for the close');
  assert.deepEqual(ended[0][1], { kind: 'denied', key: 'denied.wrong_password', args: [] });
});

test('closes without a denial are explained by their code', () => {
  const cases = [
    [(t) => t.agentCloses(1006), 'closed.unreachable'],
    [(t) => { t.agentOpens(); t.agentCloses(4401); }, 'closed.auth'],
    [(t) => { t.agentOpens(); t.agentCloses(4409); }, 'denied.busy'],
    [(t) => { t.agentOpens(); t.agentSends(AUTHORIZED); t.agentCloses(1006); }, 'closed.lost'],
  ];
  for (const [script, key] of cases) {
    const { session, transport, events } = startSession();
    script(transport);
    assert.equal(session.state, 'ended');
    assert.equal(eventNames(events, 'ended')[0][1].key, key);
  }
});

test('a connection that never opens is given up after the time-out', () => {
  const { session, timers, events } = startSession();
  timers.advance(14999);
  assert.equal(session.state, 'connecting');
  timers.advance(1);
  assert.equal(session.state, 'ended');
  assert.equal(eventNames(events, 'ended')[0][1].key, 'closed.unreachable');
  assert.equal(timers.pending, 0, 'no timer outlives the visit');
});

test('only chat and pong are taken before authorization', () => {
  const { session, transport, events } = startSession();
  transport.agentOpens();
  transport.agentSends({ type: 'chat', from: 'KANCELARIJA', text: 'Samo trenutak' });
  transport.agentSends({ type: 'grant', feature: 'files', granted: false });
  transport.agentSends({ type: 'clipboard', text: 'x' });
  transport.agentSendsBinary(Uint8Array.of(0xff, 0xd8));
  assert.deepEqual(eventNames(events, 'chat'), [['chat', { from: 'KANCELARIJA', text: 'Samo trenutak' }]]);
  assert.equal(eventNames(events, 'clipboard').length, 0);
  assert.equal(eventNames(events, 'frame').length, 0);
  assert.ok(!transport.types().includes('ack'));
  assert.ok(session.sendChat('  Hvala  '));
  assert.deepEqual(transport.sent.at(-1), { type: 'chat', text: 'Hvala' });
  assert.equal(session.sendChat('   '), false);
});

test('every frame is acknowledged once as it arrives; file chunks are not', () => {
  const { transport, events } = startSession();
  transport.agentOpens();
  transport.agentSends(AUTHORIZED);
  const before = transport.types().filter((type) => type === 'ack').length;
  for (let i = 0; i < 5; i++) transport.agentSendsBinary(Uint8Array.of(0xff, 0xd8, i));
  transport.agentSendsBinary(Uint8Array.of(0x5a, 0x4d, 0x46, 0x01, 9));
  assert.equal(transport.types().filter((type) => type === 'ack').length - before, 5);
  assert.equal(eventNames(events, 'frame').length, 5);
  assert.deepEqual([...eventNames(events, 'chunk')[0][1]], [9]);
});

test('features: request and revoke, pending until the agent answers', () => {
  const { session, transport } = startSession();
  transport.agentOpens();
  transport.agentSends(AUTHORIZED);
  session.setFeature('control', false);
  assert.deepEqual(transport.sent.at(-1), { type: 'revoke', feature: 'control' });
  assert.ok(session.pendingFeatures.has('control'));
  transport.agentSends({ type: 'grant', feature: 'control', granted: false });
  assert.equal(session.grants.control, false);
  assert.equal(session.canControl, false);
  assert.ok(!session.pendingFeatures.has('control'));
  assert.equal(session.sendInput({ type: 'input', action: 'move', x: 0, y: 0 }), false, 'no input without control');

  const count = transport.sent.length;
  session.setFeature('screen', true);
  session.setFeature('nonsense', true);
  assert.equal(transport.sent.length, count, 'a feature already on, or unknown, sends nothing');
  session.setFeature('clipboard', true);
  assert.deepEqual(transport.sent.at(-1), { type: 'request', feature: 'clipboard' });
});

test('a view-only agent never lets input through', () => {
  const { session, transport } = startSession();
  transport.agentOpens();
  transport.agentSends({ ...AUTHORIZED, inputEnabled: false, grants: { ...AUTHORIZED.grants, control: false } });
  assert.equal(session.canControl, false);
  assert.equal(session.sendInput({ type: 'input', action: 'key', key: 'a' }), false);
});

test('clipboard text needs the grant and fits the limit', () => {
  const { session, transport } = startSession();
  transport.agentOpens();
  transport.agentSends({ ...AUTHORIZED, grants: { ...AUTHORIZED.grants, clipboard: true } });
  assert.ok(session.sendClipboard('zdravo'));
  assert.deepEqual(transport.sent.at(-1), { type: 'clipboard', text: 'zdravo' });
  assert.equal(session.sendClipboard('x'.repeat(100001)), false);
  assert.equal(session.sendClipboard(''), false);
  transport.agentSends({ type: 'grant', feature: 'clipboard', granted: false });
  assert.equal(session.sendClipboard('zdravo'), false);
});

test('ping measures the round trip from authorization on; a stale or foreign pong is ignored', () => {
  const { session, transport, timers } = startSession();
  timers.advance(1000);
  transport.agentOpens();
  const pings = () => transport.sent.filter((message) => message.type === 'ping');
  assert.equal(pings()[0].t, 1000);
  timers.advance(90);
  transport.agentSends({ type: 'pong', t: 1000 });
  assert.equal(session.rttMs, null, 'a pong before authorization measures nothing');
  transport.agentSends(AUTHORIZED);
  transport.agentSends({ type: 'pong', t: 1000 });
  assert.equal(session.rttMs, null, 'a ping sent while admitting measures the admission, not the link');

  timers.advance(1910);
  assert.equal(pings().length, 2, 'one ping every 2 s');
  assert.equal(pings()[1].t, 3000);
  timers.advance(40);
  transport.agentSends({ type: 'pong', t: 3000 });
  assert.equal(session.rttMs, 40);
  transport.agentSends({ type: 'pong', t: 'x' });
  transport.agentSends({ type: 'pong', t: 999999 });
  assert.equal(session.rttMs, 40);
});

test('agent messages are routed: config, errors, file messages, unknown kinds', () => {
  const { session, transport, events } = startSession();
  transport.agentOpens();
  transport.agentSends(AUTHORIZED);
  transport.agentSends({ type: 'config', monitor: 0, quality: 80, maxWidth: 2560 });
  assert.deepEqual(eventNames(events, 'config')[0][1], { monitor: 0, quality: 80, maxWidth: 2560 });
  assert.equal(session.info.monitor, 0);
  transport.agentSends({ type: 'error', message: 'Sesija je u rezimu samo-gledanje' });
  assert.deepEqual(eventNames(events, 'error')[0][1], { key: 'error.view_only', args: [] });
  transport.agentSends({ type: 'fajl_poc', redni: 1 });
  assert.equal(eventNames(events, 'file')[0][1].type, 'fajl_poc');
  transport.agentSends({ type: 'something_new' });
  transport.agentSends(null);
  assert.equal(session.state, 'active');
});

test('leaving ends once; a new visit starts clean', () => {
  const { session, transport, events } = startSession();
  transport.agentOpens();
  transport.agentSends(AUTHORIZED);
  session.leave();
  session.leave();
  assert.equal(eventNames(events, 'ended').length, 1);
  assert.equal(eventNames(events, 'ended')[0][1].kind, 'left');
  assert.equal(transport.closed, true);

  const second = new FakeTransport();
  session.connect({ transport: second, name: 'Ana', password: '' });
  assert.equal(session.state, 'connecting');
  assert.deepEqual(session.grants, { screen: false, control: false, files: false, clipboard: false });
  assert.equal(session.info.hostname, '');
  transport.agentSends({ type: 'chat', from: 'old', text: 'late' });
  assert.equal(eventNames(events, 'chat').length, 0, 'the old connection is no longer heard');
});

test('fields the agent would refuse are caught before connecting', () => {
  const timers = new FakeTimers();
  const session = new Session({ timers, now: () => timers.now });
  const transport = new FakeTransport();
  assert.deepEqual(session.connect({ transport, name: 'x'.repeat(257), password: '' }), { ok: false, key: 'login.name_too_long' });
  assert.deepEqual(session.connect({ transport, name: 'Ana', password: 'p'.repeat(257) }), { ok: false, key: 'login.password_too_long' });
  assert.equal(session.state, 'idle');
  assert.equal(transport.opening, undefined);
});
