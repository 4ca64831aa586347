// The agent's start: command line, password mode, banner, TLS and Ctrl+C.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { pbkdf2Sync } from 'node:crypto';
import { readFileSync, statSync, existsSync } from 'node:fs';
import { get as httpsGet } from 'node:https';
import { get as httpGet } from 'node:http';
import { join } from 'node:path';
import { AGENT, sandbox, freePort, runAgent, startAgent, waitForServer } from './agent.mjs';

const SERVE = ['--no-ui', '--no-directory', '--no-update'];

function fetchText(getter, url, options = {}) {
  return new Promise((resolve, reject) => {
    getter(url, options, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

function bannerLine(stdout, label) {
  return stdout.split('\n').find((line) => line.startsWith(label));
}

test('--set-password stores a PBKDF2 record and removes it with an empty value', async () => {
  const box = sandbox();
  try {
    const set = await runAgent(['--set-password', 'abc'], box.env);
    assert.equal(set.status, 0);
    const lines = set.stdout.split('\n');
    assert.equal(lines[0], 'Lozinka za nenadzirani pristup je postavljena.');
    assert.match(lines[1], /^Zemrix ID ovog racunara: [1-9]\d\d \d{3} \d{3}$/);

    const stored = JSON.parse(readFileSync(box.settingsFile, 'utf8'));
    assert.deepEqual(Object.keys(stored), ['unattended', 'agentId']);  // the ID comes into being when printed
    const { salt, hash } = stored.unattended;
    assert.match(salt, /^[0-9a-f]{32}$/);
    const expected = pbkdf2Sync('abc', Buffer.from(salt, 'hex'), 200000, 32, 'sha256').toString('hex');
    assert.equal(hash, expected);
    assert.equal(statSync(box.settingsFile).mode & 0o777, 0o600);

    const removed = await runAgent(['--set-password', ''], box.env);
    assert.equal(removed.status, 0);
    assert.equal(removed.stdout.split('\n')[0], 'Lozinka uklonjena.');
    assert.equal(JSON.parse(readFileSync(box.settingsFile, 'utf8')).unattended, undefined);
    assert.equal(JSON.parse(readFileSync(box.settingsFile, 'utf8')).agentId, stored.agentId);
  } finally {
    box.cleanup();
  }
});

test('command-line errors print the usage and end with status 2', async () => {
  const box = sandbox();
  try {
    for (const args of [['--no-such-option'], ['--port', 'abc'], ['--bind']]) {
      const run = await runAgent(args, box.env);
      assert.equal(run.status, 2, args.join(' '));
      assert.match(run.stderr, /^usage: ZemrixAgent /, args.join(' '));
      assert.match(run.stderr, /error: /);
    }
    const help = await runAgent(['--help'], box.env);
    assert.equal(help.status, 0);
    assert.match(help.stdout, /Zemrix Remote Agent/);
    assert.match(help.stdout, /--set-password/);
  } finally {
    box.cleanup();
  }
});

test('banner without Tailscale, and Ctrl+C ends the agent with status 0', async () => {
  const box = sandbox();
  try {
    const port = await freePort();
    const agent = await startAgent([...SERVE, '--port', String(port), '--view-only'], box.env);
    const { status, stdout } = await agent.stop();
    assert.equal(status, 0);
    const lines = stdout.split('\n');
    assert.equal(lines[0], '');
    assert.equal(lines[1], '='.repeat(62));
    assert.match(lines[2], /^ {2}Zemrix Remote Agent 3\.1\.19 {2}- {2}\S+$/);
    assert.match(bannerLine(stdout, '  !! Tailscale nije spreman: '), /Tailscale nije instaliran \(/);
    assert.match(bannerLine(stdout, '  Radi samo u lokalnoj mrezi:'), new RegExp(`^ {2}Radi samo u lokalnoj mrezi: {12}[\\d.]+:${port}$`));
    assert.equal(bannerLine(stdout, '  Slusa na:'), `  Slusa na:      127.0.0.1:${port}  (samo ovaj racunar)`);
    assert.equal(bannerLine(stdout, '  Kontrola'), '  Kontrola misa/tastature: NE (samo gledanje)');
    assert.equal(bannerLine(stdout, '  Odobravanje:'), '  Odobravanje:   iskljuceno (--no-ui)');
    assert.equal(bannerLine(stdout, '  Sifrovanje:'), '  Sifrovanje:    nema (ws://) - Tailscale ipak sifruje WireGuard-om');
  } finally {
    box.cleanup();
  }
});

test('banner with Tailscale connected shows its address and MagicDNS name', async () => {
  const box = sandbox();
  try {
    box.addTool('tailscale', `
case "$1" in
  status) echo '{"BackendState":"Running","Self":{"TailscaleIPs":["fd7a:115c::1","100.101.102.103"],"DNSName":"kuca.tail1234.ts.net."}}' ;;
  *) exit 1 ;;
esac`);
    const port = await freePort();
    const agent = await startAgent([...SERVE, '--port', String(port), '--lan'], box.env);
    const { status, stdout } = await agent.stop();
    assert.equal(status, 0);
    assert.equal(bannerLine(stdout, '  ADRESA ZA POVEZIVANJE'), `  ADRESA ZA POVEZIVANJE (radi svugdje):  100.101.102.103:${port}`);
    assert.equal(bannerLine(stdout, '  MagicDNS ime:'), `  MagicDNS ime:                          kuca.tail1234.ts.net:${port}`);
    assert.equal(bannerLine(stdout, '  Otvori u pregledniku:'), `  Otvori u pregledniku:  http://100.101.102.103:${port}/`);
    assert.equal(bannerLine(stdout, '  Slusa na:'), `  Slusa na:      0.0.0.0:${port}  (svi interfejsi (--lan))`);
    assert.equal(bannerLine(stdout, '  !!'), undefined);
  } finally {
    box.cleanup();
  }
});

test('--tls without Tailscale refuses to start with status 1', async () => {
  const box = sandbox();
  try {
    const run = await runAgent([...SERVE, '--tls', '--port', String(await freePort())], box.env);
    assert.equal(run.status, 1);
    assert.match(run.stdout, /\n {2}TLS nije moguc: Tailscale nije instaliran \(/);
    assert.match(run.stdout, /TLS zahtijeva MagicDNS/);
    assert.equal(run.stderr.trim(), 'Trazeni TLS nije dostupan. Ispravi certifikat prije pokretanja.');
  } finally {
    box.cleanup();
  }
});

test('certificate files given by hand serve HTTPS under the name localhost', async () => {
  const box = sandbox();
  try {
    const cert = join(box.root, 'agent.crt');
    const key = join(box.root, 'agent.key');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
      '-addext', 'subjectAltName=DNS:localhost', '-keyout', key, '-out', cert], { stdio: 'ignore' });
    const port = await freePort();
    const agent = await startAgent([...SERVE, '--port', String(port), '--cert-file', cert, '--key-file', key], box.env);
    try {
      assert.equal(bannerLine(agent.stdout, '  ADRESA ZA POVEZIVANJE (TLS):'), `  ADRESA ZA POVEZIVANJE (TLS):           localhost:${port}`);
      assert.equal(bannerLine(agent.stdout, '  Otvori u pregledniku:'), `  Otvori u pregledniku:  https://localhost:${port}/`);
      const ca = readFileSync(cert);
      const page = await waitForServer(() => fetchText(httpsGet, `https://localhost:${port}/`, { ca }));
      assert.equal(page.status, 200);
      assert.match(page.headers['content-type'], /^text\/html/);
      assert.match(page.body, /<html/i);
      await assert.rejects(fetchText(httpGet, `http://127.0.0.1:${port}/`));  // no plain HTTP on a TLS port
    } finally {
      assert.equal((await agent.stop()).status, 0);
    }
  } finally {
    box.cleanup();
  }
});

test('--lan wins over --bind; one certificate option alone serves plain HTTP', async () => {
  const box = sandbox();
  try {
    const port = await freePort();
    const agent = await startAgent([...SERVE, '--port', String(port), '--lan', '--bind', '127.0.0.2',
      '--cert-file', join(box.root, 'missing.crt')], box.env);
    try {
      assert.equal(bannerLine(agent.stdout, '  Slusa na:'), `  Slusa na:      0.0.0.0:${port}  (svi interfejsi (--lan))`);
      assert.equal(bannerLine(agent.stdout, '  Sifrovanje:'), '  Sifrovanje:    nema (ws://) - Tailscale ipak sifruje WireGuard-om');
      const page = await waitForServer(() => fetchText(httpGet, `http://127.0.0.1:${port}/api/info`));
      assert.equal(page.status, 200);
    } finally {
      assert.equal((await agent.stop()).status, 0);
    }
  } finally {
    box.cleanup();
  }
});

test('without standard output the log lines go to program.log', async () => {
  const box = sandbox();
  try {
    const result = spawnSync('sh', ['-c', 'exec "$0" "$@" >&- 2>&-', AGENT, '--set-password', 'x'], { env: box.env });
    assert.equal(result.status, 0);
    const log = readFileSync(join(box.env.LOCALAPPDATA, 'ZemrixRemote', 'program.log'), 'utf8');
    assert.match(log, /^Lozinka za nenadzirani pristup je postavljena\.\nZemrix ID ovog racunara: /);
    assert.ok(!existsSync(join(box.root, 'ZemrixRemote')));
  } finally {
    box.cleanup();
  }
});
