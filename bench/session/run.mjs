// Benchmark of the session server: the installed agent on an Xvfb of its own, driven by a
// visitor over a loopback WebSocket. Prints `name: value unit` lines on standard output;
// per-thread CPU of the agent and other notes go to standard error.
//
//   node bench/session/run.mjs [--quick] [--phases=still,motion,upload,download,flood]
//                              [--upload-chunk-kib=1024]
//
// ZEMRIX_AGENT names the agent binary (default: build/installed/ZemrixAgent).
// Everything the run starts (Xvfb, agent, drawing client, xclip, temporary folder) is
// stopped or removed when it ends, also on failure or Ctrl+C.
import { spawn, execFileSync } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, unlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer, connect as tcpConnect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const REPO = resolve(HERE, '..', '..');
const WebSocket = createRequire(join(REPO, 'tests', 'package.json'))('ws');

const AGENT = process.env.ZEMRIX_AGENT ?? join(REPO, 'build', 'installed', 'ZemrixAgent');
const PASSWORD = 'bench-lozinka-7431';
const MiB = 1024 * 1024;
// `--quick`: short phases and small files, to try the benchmark itself out.
const QUICK = process.argv.includes('--quick');
// `--phases=a,b`: only these of still, motion, upload, download, flood (always in this order).
const PHASES = (process.argv.find((a) => a.startsWith('--phases='))?.slice(9) ?? 'still,motion,upload,download,flood').split(',');
const FILE_SIZE = (QUICK ? 64 : 512) * MiB;
// `--upload-chunk-kib=N`: the size of each binary message of the upload (1024 unless given).
const UPLOAD_CHUNK = Number(process.argv.find((a) => a.startsWith('--upload-chunk-kib='))?.slice(19) ?? 1024) * 1024;
const UPLOAD_WINDOW = 8 * MiB;
const STILL_SECONDS = QUICK ? 5 : 30;
const MOTION_SECONDS = QUICK ? 3 : 10;
const FLOOD_BASELINE_SECONDS = QUICK ? 2 : 5;
const FLOOD_CONNECTIONS = 20;
const CHUNK_TAG = Buffer.from('ZMF\x01', 'latin1');
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const note = (line) => process.stderr.write(`${line}\n`);

function figure(name, value, unit, digits = 2) {
  const shown = Number.isInteger(value) ? String(value) : value.toFixed(digits);
  process.stdout.write(`${name}: ${shown}${unit ? ` ${unit}` : ''}\n`);
}

// Rejects after `ms` unless `promise` settles first.
function within(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms); });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// ---- What the run started, stopped in reverse order however it ends ----

const cleanups = [];
function onCleanup(fn) { cleanups.push(fn); }
async function cleanupAll() {
  while (cleanups.length) {
    const fn = cleanups.pop();
    try { await fn(); } catch (error) { note(`cleanup: ${error.message}`); }
  }
}

// Starts a child process whose start failure (a missing program) ends the run as an error
// instead of an unhandled event.
function launch(program, args, options) {
  const child = spawn(program, args, options);
  child.failed = new Promise((_, reject) => child.once('error', (error) => reject(new Error(`${program}: ${error.message}`))));
  child.failed.catch(() => {});
  return child;
}

// Sends `signal`, then SIGKILL when the child has not ended after `graceMs`.
async function stopChild(child, signal = 'SIGTERM', graceMs = 5000) {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r('late'), graceMs); });
  if ((await Promise.race([ended, late])) === 'late') {
    child.kill('SIGKILL');
    await ended;
  }
  clearTimeout(timer);
}

// Resolves with the match of `pattern` in what `child` writes on `stream` from now on.
function waitForLine(child, stream, pattern, ms, what) {
  const seen = new Promise((resolve, reject) => {
    let text = '';
    const onData = (d) => {
      text += d;
      const found = pattern.exec(text);
      if (found) { stream.off('data', onData); resolve(found); }
    };
    stream.on('data', onData);
    stream.once('close', () => reject(new Error(`${what}: output ended (${text.trim()})`)));
  });
  return within(Promise.race([seen, child.failed]), ms, what);
}

// ---- Xvfb, agent, drawing client ----

async function startXvfb() {
  const child = launch('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  onCleanup(() => stopChild(child));
  const [, number] = await waitForLine(child, child.stdio[3], /^(\d+)\n/, 10000, 'Xvfb display number');
  return { child, display: `:${number}` };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port) {
  for (let i = 0; i < 400; i++) {
    const open = await new Promise((resolve) => {
      const socket = tcpConnect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await sleep(25);
  }
  throw new Error(`nothing listens on port ${port}`);
}

async function startAgent(env) {
  execFileSync(AGENT, ['--set-password', PASSWORD], { env, stdio: 'ignore', timeout: 30000 });
  const port = await freePort();
  const args = ['--no-ui', '--no-directory', '--no-update', '--auto-approve', '--allow-multi', '--port', String(port)];
  const child = launch(AGENT, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  onCleanup(() => stopChild(child, 'SIGINT'));
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  await waitForLine(child, child.stdout, /Prekid: Ctrl\+C/, 30000, 'agent banner');
  await waitForPort(port);
  return { child, pid: child.pid, port, log: () => log };
}

async function startDrawer(env) {
  const child = launch('python3', [join(HERE, 'drawer.py')], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  onCleanup(async () => {
    child.stdin.end('quit\n');
    await stopChild(child, 'SIGTERM', 3000);
  });
  await waitForLine(child, child.stdout, /ready\n/, 30000, 'drawer ready');
  return {
    run() { child.stdin.write('run\n'); },
    async pause() {
      const paused = waitForLine(child, child.stdout, /paused\n/, 5000, 'drawer pause');
      child.stdin.write('pause\n');
      await paused;
    },
    pid: child.pid,
  };
}

// Puts `content` on the CLIPBOARD as `target`, held by an xclip process until stopped.
function hostCopies(env, content, target) {
  const xclip = launch('xclip', ['-quiet', '-i', '-selection', 'clipboard', '-t', target], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end(content);
  const stop = () => stopChild(xclip);
  onCleanup(stop);
  return stop;
}

// ---- CPU from /proc ----

function ticksOf(statText) {
  const fields = statText.slice(statText.lastIndexOf(')') + 2).split(' ');
  return { faults: Number(fields[7]), user: Number(fields[11]), system: Number(fields[12]) };  // minflt, utime, stime
}

function processTicks(pid) {
  const { user, system } = ticksOf(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  return user + system;
}

// Per thread: CPU ticks, read/write system calls and voluntary waits.
function threadStats(pid) {
  const threads = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const dir = `/proc/${pid}/task/${tid}`;
      const stat = readFileSync(`${dir}/stat`, 'utf8');
      const io = readFileSync(`${dir}/io`, 'utf8');
      const status = readFileSync(`${dir}/status`, 'utf8');
      const field = (text, name) => Number(new RegExp(`^${name}:\\s*(\\d+)`, 'm').exec(text)?.[1] ?? 0);
      threads.set(tid, {
        name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
        ...ticksOf(stat),
        reads: field(io, 'syscr'),
        writes: field(io, 'syscw'),
        waits: field(status, 'voluntary_ctxt_switches'),
      });
    } catch { /* the thread ended */ }
  }
  return threads;
}

const COUNTERS = ['user', 'system', 'reads', 'writes', 'waits', 'faults'];

// CPU of the agent (whole and per thread name) and of the other processes involved,
// between `start()` and `stop()`.
function cpuMeter(pids) {
  let before;
  const read = () => ({
    at: performance.now(),
    threads: threadStats(pids.agent),
    processes: Object.fromEntries(Object.entries(pids).map(([name, pid]) => [name, processTicks(pid)])),
    self: process.cpuUsage(),
  });
  return {
    start() { before = read(); },
    stop() {
      const after = read();
      const seconds = (after.at - before.at) / 1000;
      const byName = new Map();
      for (const [tid, now] of after.threads) {
        const then = before.threads.get(tid);
        const entry = byName.get(now.name) ?? { count: 0, ...Object.fromEntries(COUNTERS.map((c) => [c, 0])) };
        for (const c of COUNTERS) entry[c] += now[c] - (then?.[c] ?? 0);
        entry.count += 1;
        byName.set(now.name, entry);
      }
      for (const entry of byName.values()) {
        entry.userMs = (entry.user * 1000) / CLK_TCK;
        entry.systemMs = (entry.system * 1000) / CLK_TCK;
        entry.ms = entry.userMs + entry.systemMs;
      }
      const processes = Object.fromEntries(Object.keys(pids).map(
        (name) => [name, ((after.processes[name] - before.processes[name]) * 1000) / CLK_TCK]));
      const selfUs = after.self.user - before.self.user + after.self.system - before.self.system;
      processes.bench = selfUs / 1000;
      return { seconds, agentMs: processes.agent, threads: byName, processes };
    },
  };
}

function reportCpu(phase, usage) {
  note(`[${phase}] ${usage.seconds.toFixed(1)} s; agent threads:`);
  const threads = [...usage.threads].filter(([, e]) => e.ms > 0 || e.reads + e.writes > 0).sort((a, b) => b[1].ms - a[1].ms);
  for (const [name, e] of threads) {
    note(`[${phase}]   ${(name + (e.count > 1 ? ` x${e.count}` : '')).padEnd(20)} ${e.ms.toFixed(0).padStart(6)} ms ` +
      `(user ${e.userMs.toFixed(0)}, sys ${e.systemMs.toFixed(0)}); file read calls ${e.reads}, write calls ${e.writes}, ` +
      `waits ${e.waits}, page faults ${e.faults}`);
  }
  const others = Object.entries(usage.processes).map(([name, ms]) => `${name} ${ms.toFixed(0)} ms`);
  note(`[${phase}] CPU by process: ${others.join(', ')}`);
}

// ---- The visitor ----

class Visitor {
  constructor(url) {
    this.messages = [];
    this.waiters = [];
    this.frames = [];          // arrival times (ms)
    this.frameBytes = 0;
    this.pongs = new Map();    // ping number -> arrival time (ms)
    this.onChunk = null;
    // A zero masking key leaves ws nothing to copy or mask, so the visitor's side is not
    // what limits uploads; the agent unmasks every byte whatever the key.
    this.ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 128 * MiB, generateMask: (mask) => mask.fill(0) });
    this.opened = new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('unexpected-response', (req, res) => reject(new Error(`refused with ${res.statusCode}`)));
      this.ws.once('error', reject);
    });
    this.closed = new Promise((resolve) => this.ws.once('close', (code) => resolve(code)));
    this.ws.on('error', () => {});
    this.ws.on('message', (data, isBinary) => {
      if (isBinary) {
        if (data.length >= 4 && data[0] === 0x5a && data.subarray(0, 4).equals(CHUNK_TAG)) {
          this.onChunk?.(data.subarray(4));
        } else {
          this.frames.push(performance.now());
          this.frameBytes += data.length;
          this.send({ type: 'ack' });
        }
      } else {
        const message = JSON.parse(data.toString());
        if (message.type === 'pong' && typeof message.t === 'number') this.pongs.set(message.t, performance.now());
        else this.messages.push(message);
      }
      for (const wake of [...this.waiters]) wake();
    });
    this.ws.on('close', () => { for (const wake of [...this.waiters]) wake(); });
  }

  send(message) { this.ws.send(JSON.stringify(message)); }
  get bytesRead() { return this.ws._socket?.bytesRead ?? 0; }

  // Resolves with the first message from index `from` on for which `match` holds.
  next(match, { from = 0, timeoutMs = 15000 } = {}) {
    const test = typeof match === 'string' ? (m) => m.type === match : match;
    return this.until(() => this.messages.slice(from).find(test), timeoutMs, `message after ${from}`);
  }

  until(condition, timeoutMs, what = 'condition') {
    let check;
    const waiting = new Promise((resolve, reject) => {
      check = () => {
        const value = condition();
        if (value) resolve(value);
        else if (this.ws.readyState >= WebSocket.CLOSING) reject(new Error(`connection closed while waiting for ${what}`));
      };
      this.waiters.push(check);
      check();
    });
    return within(waiting, timeoutMs, what).finally(() => { this.waiters = this.waiters.filter((w) => w !== check); });
  }

  close() { this.ws.close(); return this.closed; }
}

async function openSession(port) {
  const visitor = new Visitor(`ws://127.0.0.1:${port}/ws/session?auth=1`);
  onCleanup(() => { visitor.ws.terminate(); });
  await within(visitor.opened, 10000, 'session connection');
  visitor.send({ type: 'authenticate', password: PASSWORD, name: 'bench' });
  await visitor.next('authorized');
  return visitor;
}

// Pings the session every 20 ms; `stop()` gives the round trips of the pings sent meanwhile
// (a ping still unanswered counts until now). The receive loop answers pings, so a round
// trip shows how long the agent's event loop kept the session waiting.
function pinger(visitor) {
  const sent = new Map();
  let number = 1e6 * Math.floor(Math.random() * 1000);
  const timer = setInterval(() => {
    sent.set(number, performance.now());
    visitor.send({ type: 'ping', t: number++ });
  }, 20);
  return {
    async stop() {
      clearInterval(timer);
      await sleep(200);
      const now = performance.now();
      return [...sent].map(([n, at]) => (visitor.pongs.get(n) ?? now) - at);
    },
  };
}

const framesBetween = (visitor, from, to) => visitor.frames.filter((t) => t >= from && t <= to);

function longestGap(times) {
  let gap = 0;
  for (let i = 1; i < times.length; i++) gap = Math.max(gap, times[i] - times[i - 1]);
  return gap;
}

// ---- The measurements ----

async function stillScreen(visitor, meter) {
  await visitor.until(() => visitor.frames.length >= 1, 10000, 'first frame');
  await sleep(2000);  // the first frames and acknowledgements settle
  const bytesBefore = visitor.bytesRead;
  const framesBefore = visitor.frames.length;
  meter.start();
  await sleep(STILL_SECONDS * 1000);
  const usage = meter.stop();
  reportCpu('still', usage);
  note(`[still] frames received: ${visitor.frames.length - framesBefore}`);
  figure('still_session_cpu_percent', (usage.agentMs / 10) / usage.seconds, '%');
  figure('still_session_bytes', visitor.bytesRead - bytesBefore, 'B');
}

async function fullMotion(visitor, drawer, meter) {
  drawer.run();
  const count = visitor.frames.length;
  await visitor.until(() => visitor.frames.length >= count + 10, 10000, 'frames of the moving screen');
  const framesBefore = visitor.frames.length;
  const bytesBefore = visitor.frameBytes;
  meter.start();
  await sleep(MOTION_SECONDS * 1000);
  const usage = meter.stop();
  const frames = visitor.frames.length - framesBefore;
  reportCpu('motion', usage);
  note(`[motion] frames: ${frames}, mean frame ${((visitor.frameBytes - bytesBefore) / Math.max(frames, 1) / 1024).toFixed(0)} KiB`);
  figure('full_motion_fps', frames / usage.seconds, 'frames/s');
  figure('agent_cpu_per_frame_ms', usage.agentMs / Math.max(frames, 1), 'ms');
  await drawer.pause();
}

function randomFile() {
  const data = Buffer.allocUnsafe(FILE_SIZE);
  for (let at = 0; at < FILE_SIZE; at += 64 * MiB) randomFillSync(data, at, Math.min(64 * MiB, FILE_SIZE - at));
  return data;
}

async function upload(visitor, data, meter) {
  const digest = sha256(data);
  const from = visitor.messages.length;
  visitor.send({ type: 'file_begin', name: 'bench-upload.bin', size: FILE_SIZE, sha256: digest });
  const ready = await visitor.next((m) => m.type === 'file_ready' || m.type === 'file_error', { from });
  if (ready.type === 'file_error') throw new Error(`upload refused: ${ready.message}`);

  const ws = visitor.ws;
  meter.start();
  const started = performance.now();
  for (let at = 0; at < FILE_SIZE; at += UPLOAD_CHUNK) {
    while (ws.bufferedAmount >= UPLOAD_WINDOW) await new Promise((r) => ws._socket.once('drain', r));
    ws.send(data.subarray(at, at + UPLOAD_CHUNK), { binary: true });
  }
  visitor.send({ type: 'file_end' });
  const done = await visitor.next((m) => m.type === 'file_done' || m.type === 'file_error', { from, timeoutMs: 120000 });
  const seconds = (performance.now() - started) / 1000;
  const usage = meter.stop();
  if (done.type !== 'file_done') throw new Error(`upload failed: ${done.message}`);
  if (done.size !== FILE_SIZE) throw new Error(`upload stored ${done.size} bytes`);
  reportCpu('upload', usage);
  figure('upload_mb_per_s', FILE_SIZE / 1e6 / seconds, 'MB/s', 1);
  unlinkSync(done.path);
}

async function download(visitor, env, folder, data, meter) {
  const path = join(folder, 'bench-download.bin');
  writeFileSync(path, data);
  const expected = sha256(data);
  const from = visitor.messages.length;
  const stopCopy = hostCopies(env, `copy\nfile://${encodeURI(path)}`, 'x-special/gnome-copied-files');
  const offer = await visitor.next((m) => m.type === 'ostava_fajlovi' && m.fajlovi?.[0]?.ime === 'bench-download.bin', { from });
  if (offer.fajlovi[0].velicina !== FILE_SIZE) throw new Error(`offered size ${offer.fajlovi[0].velicina}`);

  const hash = createHash('sha256');
  let received = 0;
  visitor.onChunk = (bytes) => { hash.update(bytes); received += bytes.length; };
  const at = visitor.messages.length;
  meter.start();
  const started = performance.now();
  visitor.send({ type: 'ostava_fajlovi_preuzmi' });
  const announced = await visitor.next('fajl_poc', { from: at, timeoutMs: 60000 });
  const announcedAt = performance.now();
  await visitor.next((m) => m.type === 'fajlovi_kraj' || m.type === 'fajl_greska', { from: at, timeoutMs: 120000 });
  const finished = performance.now();
  const usage = meter.stop();
  visitor.onChunk = null;
  await stopCopy();
  const failure = visitor.messages.slice(at).find((m) => m.type === 'fajl_greska');
  if (failure) throw new Error(`download failed: ${failure.poruka}`);
  const got = hash.digest('hex');
  if (received !== FILE_SIZE || got !== announced.sha256 || got !== expected) {
    throw new Error(`download check failed: ${received} bytes, ${got} vs announced ${announced.sha256}`);
  }
  reportCpu('download', usage);
  note(`[download] digest before fajl_poc ${(announcedAt - started).toFixed(0)} ms, data ${((finished - announcedAt) / 1000).toFixed(2)} s`);
  figure('download_mb_per_s', FILE_SIZE / 1e6 / ((finished - started) / 1000), 'MB/s', 1);
  figure('download_data_mb_per_s', FILE_SIZE / 1e6 / ((finished - announcedAt) / 1000), 'MB/s', 1);
  unlinkSync(path);
}

// One wrong-password connection; resolves with the refusal's text.
async function wrongPassword(port, n) {
  const visitor = new Visitor(`ws://127.0.0.1:${port}/ws/session?password=falsch-${n}`);
  onCleanup(() => { visitor.ws.terminate(); });
  await within(visitor.opened, 10000, 'flood connection');
  const denied = await visitor.next('denied', { timeoutMs: 30000 });
  await within(visitor.closed, 10000, 'flood connection close');
  return denied.reason;
}

async function passwordFlood(visitor, drawer, port, meter) {
  drawer.run();
  const count = visitor.frames.length;
  await visitor.until(() => visitor.frames.length >= count + 10, 10000, 'frames before the flood');
  let pings = pinger(visitor);
  const baselineFrom = performance.now();
  await sleep(FLOOD_BASELINE_SECONDS * 1000);
  const baselineTo = performance.now();
  const baseline = framesBetween(visitor, baselineFrom, baselineTo);
  const baselineRoundTrips = await pings.stop();

  pings = pinger(visitor);
  meter.start();
  const started = performance.now();
  const reasons = await Promise.all(Array.from({ length: FLOOD_CONNECTIONS }, (_, n) => wrongPassword(port, n)));
  const ended = performance.now();
  const usage = meter.stop();
  const floodRoundTrips = await pings.stop();
  // Frames of the stream while the flood lasted, and one interval either side for the gaps.
  const during = framesBetween(visitor, started, ended);
  const around = framesBetween(visitor, started - 100, ended + 100);
  await drawer.pause();

  const tally = {};
  for (const reason of reasons) {
    const kind = /^Previse pokusaja\. Cekaj \d+s$/.test(reason) ? 'Previse pokusaja. Cekaj Ns' : reason;
    tally[kind] = (tally[kind] ?? 0) + 1;
  }
  reportCpu('flood', usage);
  note(`[flood] refusals: ${Object.entries(tally).map(([k, v]) => `${v} x "${k}"`).join(', ')}`);
  const wrong = tally['Pogresna lozinka'] ?? 0;
  figure('flood_refusals', reasons.length, 'connections');
  figure('flood_wrong_password', wrong, 'connections');
  figure('flood_lockout', reasons.length - wrong, 'connections');
  figure('flood_duration_ms', ended - started, 'ms', 0);
  figure('stream_fps_before_flood', baseline.length / ((baselineTo - baselineFrom) / 1000), 'frames/s', 1);
  figure('stream_fps_during_flood', during.length / ((ended - started) / 1000), 'frames/s', 1);
  figure('stream_longest_gap_before_flood_ms', longestGap(baseline), 'ms', 0);
  figure('stream_longest_gap_during_flood_ms', longestGap(around), 'ms', 0);
  figure('ping_longest_before_flood_ms', Math.max(...baselineRoundTrips), 'ms', 0);
  figure('ping_longest_during_flood_ms', Math.max(...floodRoundTrips), 'ms', 0);
}

async function main() {
  const root = mkdtempSync(join(tmpdir(), 'zemrix-bench-'));
  onCleanup(() => rmSync(root, { recursive: true, force: true }));
  const { child: xvfb, display } = await startXvfb();
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: join(root, 'config'),
    LOCALAPPDATA: join(root, 'local'),
    PATH: '/usr/local/bin:/usr/bin:/bin',
    DISPLAY: display,
    XDG_SESSION_TYPE: 'x11',
    // Passed through for experiments with the C library's allocator (see docs/benchmarks.md).
    ...(process.env.GLIBC_TUNABLES ? { GLIBC_TUNABLES: process.env.GLIBC_TUNABLES } : {}),
  };
  const drawer = await startDrawer(env);
  const agent = await startAgent(env);
  note(`[bench] agent pid ${agent.pid} on port ${agent.port}, display ${display}`);
  const meter = cpuMeter({ agent: agent.pid, xvfb: xvfb.pid, drawer: drawer.pid });

  try {
    const visitor = await openSession(agent.port);
    if (PHASES.includes('still')) await stillScreen(visitor, meter);
    if (PHASES.includes('motion')) await fullMotion(visitor, drawer, meter);
    const data = PHASES.includes('upload') || PHASES.includes('download') ? randomFile() : null;
    if (PHASES.includes('upload')) await upload(visitor, data, meter);
    if (PHASES.includes('download')) {
      const folder = join(root, 'kopirano');
      mkdirSync(folder);
      await download(visitor, env, folder, data, meter);
    }
    if (PHASES.includes('flood')) await passwordFlood(visitor, drawer, agent.port, meter);
    await visitor.close();
  } catch (error) {
    note(`[bench] agent output:\n${agent.log()}`);
    throw error;
  }
}

let interrupted = false;
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    if (interrupted) return;
    interrupted = true;
    note(`[bench] ${signal}: stopping`);
    cleanupAll().finally(() => process.exit(130));
  });
}

try {
  await main();
  await cleanupAll();
} catch (error) {
  note(`[bench] failed: ${error.stack ?? error}`);
  await cleanupAll();
  process.exitCode = 1;
}
