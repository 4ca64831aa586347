// The settings panel: the session's features (switched off and on by the visitor), the
// picture's quality and width, the language, and facts about the host.

import { byId, el, t, store } from './dom.mjs';
import { icon } from './icons.mjs';
import { FEATURES } from '../core/protocol.mjs';

const FEATURE_ICONS = { screen: 'monitor', control: 'mouse', files: 'file', clipboard: 'clipboard' };
export const WIDTH_CHOICES = [1280, 1600, 1920, 2560, 3840];
export const DEFAULT_QUALITY = 65;
export const DEFAULT_WIDTH = 1920;

export class SettingsPanel {
  constructor(session) {
    this._session = session;
    this._switches = new Map();
    const list = byId('feature-switches');
    for (const feature of FEATURES) {
      const box = el('input', { type: 'checkbox', class: 'switch', role: 'switch' });
      box.addEventListener('change', () => this._session.setFeature(feature, box.checked));
      const name = el('span');
      const note = el('small');
      list.append(el('label', { class: 'switch-row' }, icon(FEATURE_ICONS[feature]),
        el('span', { class: 'switch-text' }, name, note), box));
      this._switches.set(feature, { box, name, note });
    }

    const quality = byId('input-quality');
    quality.value = String(this.quality);
    byId('quality-value').textContent = quality.value;
    quality.addEventListener('input', () => {
      byId('quality-value').textContent = quality.value;
    });
    quality.addEventListener('change', () => {
      store.set('zemrix.kvalitet', quality.value);
      this._session.sendConfig({ quality: Number(quality.value) });
    });

    const width = byId('select-width');
    width.addEventListener('change', () => {
      store.set('zemrix.sirina', width.value);
      this._session.sendConfig({ maxWidth: Number(width.value) });
    });
    this.refreshTexts();
  }

  // The visitor's remembered picture settings, or the agent's defaults.
  get quality() {
    const value = Number(store.get('zemrix.kvalitet'));
    return Number.isInteger(value) && value >= 20 && value <= 90 ? value : DEFAULT_QUALITY;
  }

  get width() {
    const value = Number(store.get('zemrix.sirina'));
    return WIDTH_CHOICES.includes(value) ? value : DEFAULT_WIDTH;
  }

  get changedByVisitor() {
    return store.get('zemrix.kvalitet') !== null || store.get('zemrix.sirina') !== null;
  }

  // Grants, pending requests and view-only as they are now.
  update() {
    const session = this._session;
    for (const [feature, { box, note }] of this._switches) {
      const lockedOff = feature === 'control' && !session.info.inputEnabled;
      box.checked = session.grants[feature];
      box.disabled = !session.isActive || lockedOff || session.pendingFeatures.has(feature);
      box.classList.toggle('pending', session.pendingFeatures.has(feature));
      note.textContent = lockedOff ? t('features.control_locked')
        : session.pendingFeatures.has(feature) ? t('features.pending')
          : t(session.grants[feature] ? 'features.on' : 'features.off');
    }
  }

  // The agent's answer to `config`: what is in effect.
  showConfig({ quality, maxWidth }) {
    if (Number.isInteger(quality)) {
      byId('input-quality').value = String(quality);
      byId('quality-value').textContent = String(quality);
    }
    if (Number.isInteger(maxWidth)) this._fillWidths(maxWidth);
  }

  showFacts(info) {
    const rows = [
      ['settings.fact_host', info.hostname],
      ['settings.fact_id', info.agentId],
      ['settings.fact_version', info.version],
      ['settings.fact_inbox', info.inbox],
      ['settings.fact_admitted', info.reason ? t(admittedKey(info.reason)) : ''],
    ];
    byId('facts').replaceChildren(...rows.filter(([, value]) => value).flatMap(([key, value]) =>
      [el('dt', { text: t(key) }), el('dd', { text: value })]));
  }

  refreshTexts() {
    for (const [feature, { name }] of this._switches) name.textContent = t(`features.${feature}`);
    this._fillWidths(Number(byId('select-width').value) || this.width);
    this.update();
  }

  _fillWidths(selected) {
    const select = byId('select-width');
    const choices = WIDTH_CHOICES.includes(selected) ? WIDTH_CHOICES : [...WIDTH_CHOICES, selected].sort((a, b) => a - b);
    select.replaceChildren(...choices.map((value) => el('option', {
      value, text: value === 3840 ? t('settings.width_full', value) : t('settings.width_px', value),
    })));
    select.value = String(selected);
  }
}

function admittedKey(reason) {
  if (reason === 'lozinka za nenadzirani pristup') return 'admitted.password';
  if (reason === 'automatski odobreno') return 'admitted.auto';
  if (reason === 'odobrio korisnik') return 'admitted.host';
  return 'admitted.other';
}
