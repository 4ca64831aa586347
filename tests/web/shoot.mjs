#!/usr/bin/env node
// Screenshots of the viewer page in its main states, for looking at it as a visitor would:
// the page in headless Chromium against the stand-in agent, with a drawn desktop as the
// remote screen. Not a test; writes PNG files.
//
//   node tests/web/shoot.mjs [output folder, default /tmp/zemrix-shots]

import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Browser } from './support/browser.mjs';
import { FakeAgent } from './support/fake-agent.mjs';

const out = process.argv[2] ?? '/tmp/zemrix-shots';
mkdirSync(out, { recursive: true });

const DESKTOP = `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0;width:1920px;height:1080px;font-family:sans-serif;
background:linear-gradient(135deg,#1d4e6e,#3f8fb8 60%,#9fd2ea);position:relative;overflow:hidden">
<div style="position:absolute;left:260px;top:140px;width:1100px;height:680px;background:#fff;border-radius:10px;
box-shadow:0 20px 60px rgba(0,0,0,.35);overflow:hidden">
<div style="height:44px;background:#f3f3f3;border-bottom:1px solid #ddd;display:flex;align-items:center;padding:0 16px;font-size:17px">
Izvještaj za decembar.txt — Notepad</div>
<div style="padding:26px 30px;font-size:22px;line-height:1.6;color:#222;font-family:monospace">
Prodaja po mjesecima<br>Januar .......... 12 400 €<br>Februar ......... 13 150 €<br>Mart ............ 15 020 €<br>
<br>Napomena: poslati Marku do petka.</div></div>
<div style="position:absolute;left:1420px;top:180px;width:380px;height:260px;background:#fafafa;border-radius:10px;
box-shadow:0 20px 60px rgba(0,0,0,.3);padding:20px;font-size:20px;color:#333">Kalendar<br><br>
<b style="font-size:54px">16</b><br>decembar 2025</div>
<div style="position:absolute;left:0;right:0;bottom:0;height:56px;background:rgba(20,28,36,.92);display:flex;
align-items:center;gap:18px;padding:0 20px;color:#fff;font-size:18px">
<span style="width:30px;height:30px;background:#2ea2dd;border-radius:6px;display:inline-block"></span>
<span>Pretraga</span><span style="margin-left:auto">10:42</span></div></body></html>`;

async function desktopJpeg(browser) {
  await browser.send('Emulation.setDeviceMetricsOverride', { width: 1920, height: 1080, deviceScaleFactor: 1, mobile: false });
  await browser.goto(`data:text/html,${encodeURIComponent(DESKTOP)}`);
  const png = await browser.screenshot();
  const converted = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'png_pipe', '-i', 'pipe:0', '-vf', 'scale=1600:-2',
    '-q:v', '4', '-f', 'image2', '-c:v', 'mjpeg', 'pipe:1'], { input: png, maxBuffer: 1 << 26 });
  if (converted.status !== 0) throw new Error(String(converted.stderr));
  return converted.stdout;
}

async function shot(browser, name) {
  writeFileSync(join(out, `${name}.png`), await browser.screenshot());
  console.log(join(out, `${name}.png`));
}

const AUTHORIZED = {
  type: 'authorized', reason: 'odobrio korisnik',
  grants: { screen: true, control: true, files: true, clipboard: true },
  hostname: 'KANCELARIJA-PC',
  monitors: [{ index: 0, label: 'Svi ekrani', left: 0, top: 0, width: 3840, height: 1080 },
    { index: 1, label: 'Monitor 1', left: 0, top: 0, width: 1920, height: 1080 },
    { index: 2, label: 'Monitor 2', left: 1920, top: 0, width: 1920, height: 1080 }],
  monitor: 1, inputEnabled: true, agentId: '123 456 789', inbox: 'C:\\Users\\ana\\Downloads\\Zemrix', version: '3.1.19',
};

const agent = await FakeAgent.start({ info: { hostname: 'KANCELARIJA-PC' } });
const browser = await Browser.launch();
try {
  const frame = await desktopJpeg(browser);
  await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false });

  await browser.goto(agent.url);
  await browser.waitFor(`!document.getElementById('agent-chip').hidden`);
  await browser.evaluate(`document.getElementById('input-name').value = 'Ana Petrović'`);
  await shot(browser, '1-connect');

  await browser.evaluate(`document.getElementById('button-connect').click()`);
  const session = await agent.nextSession();
  session.answerPings();
  await session.waitFor((s) => s.received.length > 0);
  session.send({ type: 'awaiting_approval', hostname: 'KANCELARIJA-PC' });
  session.send({ type: 'chat', from: 'KANCELARIJA-PC', text: 'Evo me, samo da zatvorim mejl.' });
  await browser.waitFor(`document.querySelector('#waiting-chat-log .words')`);
  await new Promise((resolve) => setTimeout(resolve, 2200));
  await shot(browser, '2-waiting');

  session.send(AUTHORIZED);
  session.sendBinary(frame);
  await browser.waitFor(`document.getElementById('screen').width > 0`);
  for (let i = 0; i < 40; i++) {
    session.sendBinary(frame);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await shot(browser, '3-session');

  session.send({ type: 'chat', from: 'KANCELARIJA-PC', text: 'Vidiš li izvještaj? Treba ispraviti mart.' });
  await browser.evaluate(`document.getElementById('button-chat').click()`);
  await browser.evaluate(`(() => { const i = document.getElementById('chat-input'); i.value = 'Vidim, ispravljam odmah.';
    document.getElementById('chat-form').requestSubmit(); })()`);
  await shot(browser, '4-chat');

  session.send({ type: 'ostava_fajlovi', fajlovi: [{ ime: 'Ugovor 2025.pdf', velicina: 482113 }, { ime: 'slike.zip', velicina: 73400320 }] });
  await browser.evaluate(`(() => {
    const input = document.getElementById('file-picker');
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(3 * 1024 * 1024)], 'Prezentacija.pptx'));
    transfer.items.add(new File(['zdravo'], 'beleške.txt'));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));
  })()`);
  await session.waitFor((s) => s.count('file_begin') === 1);
  session.send({ type: 'file_ready', name: 'Prezentacija.pptx' });
  await session.waitFor((s) => s.count('file_end') === 1);
  session.send({ type: 'file_done', name: 'Prezentacija.pptx', size: 3145728, path: 'C:\\x' });
  await session.waitFor((s) => s.count('file_begin') === 2);
  session.send({ type: 'file_error', message: 'Fajl je veci od dozvoljenih 2048 MB' });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await browser.evaluate(`document.getElementById('panel').hidden || document.getElementById('button-files').getAttribute('aria-pressed') !== 'true'
    ? document.getElementById('button-files').click() : null`);
  await shot(browser, '5-files');

  await browser.evaluate(`document.getElementById('button-settings').click()`);
  await shot(browser, '6-settings');

  await browser.evaluate(`document.getElementById('button-panel-close').click()`);
  await browser.evaluate(`document.getElementById('button-keys').click()`);
  await shot(browser, '7-keys');
  await browser.evaluate(`document.getElementById('menu-keys').hidden = true`);

  await browser.send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 1, mobile: true });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await shot(browser, '7b-phone-session');
  await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false });

  session.send({ type: 'denied', fatal: true, reason: 'Korisnik je odbio pristup' });
  await browser.waitFor(`!document.getElementById('card-ended').hidden`);
  await shot(browser, '8-denied');

  await browser.evaluate(`Prevod.postavi('en')`);
  await browser.evaluate(`document.getElementById('button-back').click()`);
  await shot(browser, '9-connect-en');

  await browser.send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 1, mobile: true });
  await browser.evaluate(`Prevod.postavi('me')`);
  await shot(browser, '10-phone');
} finally {
  await browser.close();
  await agent.stop();
}
