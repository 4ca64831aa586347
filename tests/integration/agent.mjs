// Starting the installed agent as a black box, with its own HOME and settings.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const AGENT = process.env.ZEMRIX_AGENT;
if (!AGENT) throw new Error('ZEMRIX_AGENT must name the installed agent binary');

// A temporary HOME with XDG_CONFIG_HOME and LOCALAPPDATA inside it, and a PATH that
// holds only the system folders (so a real tailscale is never found) and `bin/`.
export function sandbox() {
  const root = mkdtempSync(join(tmpdir(), 'zemrix-it-'));
  const bin = join(root, 'bin');
  mkdirSync(bin);
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: join(root, 'config'),
    LOCALAPPDATA: join(root, 'local'),
    PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
    DISPLAY: process.env.DISPLAY ?? '',
    XDG_SESSION_TYPE: 'x11',
  };
  return {
    root,
    env,
    settingsFile: join(root, 'config', 'zemrix-agent', 'agent_config.json'),
    // Puts an executable shell script named `name` on the sandbox's PATH.
    addTool(name, script) {
      const path = join(bin, name);
      writeFileSync(path, `#!/bin/sh\n${script}\n`);
      chmodSync(path, 0o755);
    },
    cleanup() { rmSync(root, { recursive: true, force: true }); },
  };
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// Runs the agent to its end; resolves with { status, stdout, stderr }.
export function runAgent(args, env, { timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(AGENT, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`agent did not end: ${stdout}${stderr}`)); }, timeoutMs);
    child.on('error', reject);
    child.on('close', (status) => { clearTimeout(timer); resolve({ status, stdout, stderr }); });
  });
}

// Starts a serving agent and waits for its banner's last line. `stop()` sends Ctrl+C
// (SIGINT) and resolves with the exit status and all output.
export async function startAgent(args, env) {
  const child = spawn(AGENT, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '', stderr = '';
  const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal })));
  child.stderr.on('data', (d) => { stderr += d; });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no banner: ${stdout}${stderr}`)), 30000);
    child.stdout.on('data', (d) => {
      stdout += d;
      if (stdout.includes('Prekid: Ctrl+C')) { clearTimeout(timer); resolve(); }
    });
    ended.then(() => { clearTimeout(timer); reject(new Error(`agent ended: ${stdout}${stderr}`)); });
  });
  const listening = /Slusa na: +([\d.]+):(\d+)/.exec(stdout);
  if (listening) await waitForPort(listening[1] === '0.0.0.0' ? '127.0.0.1' : listening[1], Number(listening[2]));
  return {
    child,
    get stdout() { return stdout; },
    get stderr() { return stderr; },
    async stop() {
      child.kill('SIGINT');
      const { status, signal } = await ended;
      return { status, signal, stdout, stderr };
    },
  };
}

// Waits until a TCP connection to host:port is accepted (the server listens right after
// printing its banner).
async function waitForPort(host, port) {
  for (let i = 0; i < 200; i++) {
    const open = await new Promise((resolve) => {
      const socket = connect(port, host, () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`nothing listens on ${host}:${port}`);
}

// Waits until `url` answers (the server starts right after the banner).
export async function waitForServer(fetchOnce, attempts = 100) {
  for (let i = 0; ; i++) {
    try { return await fetchOnce(); } catch (error) {
      if (i >= attempts) throw error;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}
