// The page's wiring: one Session, the cards in front of it and the viewer behind it.

import { byId, el, t, tr, show } from './dom.mjs';
import { icon, placeIcons } from './icons.mjs';
import { toast, clearToasts } from './toast.mjs';
import { Gate } from './gate.mjs';
import { Screen } from './screen.mjs';
import { Panels } from './panels.mjs';
import { Chat } from './chat.mjs';
import { ClipboardPanel } from './clipboard.mjs';
import { FilesPanel } from './files.mjs';
import { SettingsPanel } from './settings.mjs';
import { KeysMenu } from './keys.mjs';
import { browserPlatform } from './platform.mjs';
import { Session } from '../core/session.mjs';
import { DirectTransport } from '../core/transport.mjs';

const FEATURE_NOTICES = {
  screen: ['notice.screen_on', 'notice.screen_off'],
  control: ['notice.control_on', 'notice.control_off'],
  files: ['notice.files_on', 'notice.files_off'],
  clipboard: ['notice.clipboard_on', 'notice.clipboard_off'],
};

function startViewerPage() {
  const prevod = window.Prevod;
  const platform = browserPlatform();
  const session = new Session();
  let target = null;
  let firstFrameSeen = false;
  let reachedViewer = false;

  prevod?.primijeni(document);
  placeIcons(document);

  const gate = new Gate({
    connect: ({ target: chosen, name, password }) => {
      target = chosen;
      const started = session.connect({ transport: new DirectTransport(chosen.sessionUrl), name, password });
      if (!started.ok) gate.showProblem(started.key);
    },
    cancel: () => session.leave(),
    chat: (text) => chat.send(text),
  });
  const panels = new Panels({
    onChange: (name) => {
      if (name === 'chat') chat.seen();
      if (name === null) screen.focus();
    },
    onResize: () => screen.layout(),
  });
  const screen = new Screen(session, {
    firstFrame: () => {
      firstFrameSeen = true;
      updateStageNote();
    },
    clipboardTooLong: () => clipboard.tooLong(),
  });
  const chat = new Chat(session, gate, panels);
  const clipboard = new ClipboardPanel(session, panels, platform);
  const files = new FilesPanel(session, panels, platform);
  const settings = new SettingsPanel(session);
  new KeysMenu(session, (force) => screen.focus(force));

  function showView(view) {
    byId('app').dataset.view = view;
    show(byId('gate'), view === 'gate');
    show(byId('viewer'), view === 'viewer');
  }

  function updateHeader() {
    const info = session.info;
    byId('host-name').textContent = info.hostname || t('host.generic');
    byId('host-sub').textContent = info.agentId ? t('host.id', info.agentId) : target?.host ?? '';
    show(byId('badge-view-only'), session.isActive && !session.canControl);
    document.title = info.hostname ? `${info.hostname} · Zemrix Remote` : 'Zemrix Remote';
  }

  function updateMonitors() {
    const select = byId('select-monitor');
    const monitors = session.info.monitors;
    select.replaceChildren(...monitors.map((monitor) => el('option', {
      value: monitor.index,
      text: `${monitor.label || (monitor.index === 0 ? t('viewer.all_screens') : t('viewer.monitor_n', monitor.index))}`
        + (monitor.width && monitor.height ? ` · ${monitor.width}×${monitor.height}` : ''),
    })));
    select.value = String(session.info.monitor);
    show(select.closest('.select-wrap'), monitors.length > 1);
  }

  function updateStageNote() {
    const screenOn = session.grants.screen;
    const note = byId('stage-note');
    show(note, !screenOn || !firstFrameSeen);
    note.classList.toggle('still', !screenOn);
    show(byId('button-screen-on'), !screenOn);
    byId('stage-note-text').textContent = t(screenOn ? 'viewer.waiting_picture' : 'viewer.screen_off');
    byId('screen').style.visibility = screenOn ? 'visible' : 'hidden';
  }

  function updateViewButtons() {
    byId('button-fit').setAttribute('aria-pressed', String(screen.mode === 'fit'));
    byId('button-actual').setAttribute('aria-pressed', String(screen.mode === 'actual'));
  }

  function updateFeatures() {
    settings.update();
    files.update(session.info);
    clipboard.update();
    screen.updateControl();
    updateHeader();
    updateStageNote();
  }

  function updateReadout() {
    if (!session.isActive) return;
    const parts = [];
    if (session.rttMs !== null) parts.push(t('viewer.latency', Math.round(session.rttMs)));
    if (session.grants.screen) parts.push(t('viewer.fps', screen.rate.perSecond(performance.now())));
    byId('readout').textContent = parts.join(' · ');
  }

  session.on('state', (state) => {
    if (state === 'connecting') {
      reachedViewer = false;
      chat.reset();
      gate.showWorking('connecting', target?.host ?? '');
    }
    if (state === 'admitting') gate.showWorking('admitting', target?.host ?? '');
  });
  session.on('awaiting', ({ hostname }) => gate.showAwaiting(hostname));
  session.on('authorized', (info) => {
    reachedViewer = true;
    firstFrameSeen = false;
    files.reset();
    clipboard.reset();
    screen.start();
    showView('viewer');
    updateMonitors();
    settings.showFacts(info);
    updateFeatures();
    updateViewButtons();
    screen.setMode(screen.mode);
    if (settings.changedByVisitor) session.sendConfig({ quality: settings.quality, maxWidth: settings.width });
    screen.focus();
    toast(t('notice.connected', info.hostname || t('host.generic')), { kind: 'ok', iconName: 'check' });
  });
  session.on('grant', (feature, granted) => {
    if (feature === 'files' && !granted) files.stopAll('file.error.revoked');
    if (feature === 'screen' && granted) firstFrameSeen = screen.hasPicture;
    updateFeatures();
    toast(t(FEATURE_NOTICES[feature][granted ? 0 : 1]), { kind: granted ? 'ok' : 'info' });
  });
  session.on('grants', () => settings.update());
  session.on('config', (config) => {
    byId('select-monitor').value = String(config.monitor);
    settings.showConfig(config);
  });
  session.on('frame', (bytes) => screen.pushFrame(bytes));
  session.on('error', (reason) => toast(tr(reason), { kind: 'bad' }));
  session.on('ended', (reason) => {
    clearToasts();
    screen.stop();
    files.stopAll('file.error.interrupted');
    panels.close();
    byId('menu-keys').hidden = true;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    showView('gate');
    // Cancelling before the session opened goes straight back to the form.
    if (reason.kind === 'left' && !reachedViewer) gate.showConnect({ retry: true });
    else gate.showEnded(reason);
    document.title = 'Zemrix Remote';
  });

  byId('select-monitor').addEventListener('change', (event) => {
    session.sendConfig({ monitor: Number(event.target.value) });
    screen.focus();
  });
  byId('button-fit').addEventListener('click', () => {
    screen.setMode('fit');
    updateViewButtons();
    screen.focus();
  });
  byId('button-actual').addEventListener('click', () => {
    screen.setMode('actual');
    updateViewButtons();
    screen.focus();
  });
  byId('button-screen-on').addEventListener('click', () => session.setFeature('screen', true));
  for (const button of document.querySelectorAll('[data-feature-on]')) {
    button.addEventListener('click', () => session.setFeature(button.dataset.featureOn, true));
  }
  byId('button-leave').addEventListener('click', () => session.leave());
  byId('button-fullscreen').addEventListener('click', () => toggleFullscreen());
  document.addEventListener('fullscreenchange', () => {
    const full = Boolean(document.fullscreenElement);
    byId('button-fullscreen').replaceChildren(icon(full ? 'fullscreen_exit' : 'fullscreen'));
    byId('button-fullscreen').title = t(full ? 'viewer.fullscreen_exit' : 'viewer.fullscreen');
    // In fullscreen the browser can hand keys like Esc and Alt+Tab to the page.
    if (full) navigator.keyboard?.lock?.().catch(() => {});
    else navigator.keyboard?.unlock?.();
  });
  window.addEventListener('pagehide', () => {
    if (session.state !== 'ended' && session.state !== 'idle') session.leave();
  });

  for (const button of document.querySelectorAll('[data-lang]')) {
    button.addEventListener('click', () => prevod?.postavi(button.dataset.lang));
  }
  const markLanguage = () => {
    for (const button of document.querySelectorAll('[data-lang]')) {
      button.setAttribute('aria-pressed', String(prevod?.jezik() === button.dataset.lang));
    }
  };
  markLanguage();
  prevod?.naPromjenu(() => {
    prevod.primijeni(document);
    markLanguage();
    gate.refreshTexts();
    panels.refreshTexts();
    settings.refreshTexts();
    if (session.isActive) {
      updateMonitors();
      updateFeatures();
      settings.showFacts(session.info);
    }
  });

  setInterval(updateReadout, 1000);
  showView('gate');
  gate.showConnect();

  async function toggleFullscreen() {
    try {
      if (document.fullscreenElement) await document.exitFullscreen();
      else await byId('viewer').requestFullscreen({ navigationUI: 'hide' });
    } catch {
      toast(t('viewer.fullscreen_refused'), { kind: 'bad' });
    }
    screen.focus();
  }
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startViewerPage);
else startViewerPage();
