// Short notices at the bottom of the page. The same notice shown again while it is still
// up only restarts its timer, so a burst of identical problems does not pile up.

import { byId, el } from './dom.mjs';
import { icon } from './icons.mjs';

const openToasts = new Map();
const MAX_TOASTS = 4;

// kind: "info", "ok" or "bad"; action: { label, run } adds a button.
export function toast(text, { kind = 'info', iconName, action, durationMs = 4500 } = {}) {
  const key = `${kind}|${text}`;
  const existing = openToasts.get(key);
  if (existing) {
    clearTimeout(existing.timer);
    existing.timer = setTimeout(() => closeToast(key), durationMs);
    return;
  }
  const box = byId('toasts');
  const defaultIcon = kind === 'bad' ? 'alert' : kind === 'ok' ? 'check' : 'chat';
  const node = el('div', { class: `toast toast-${kind}`, role: kind === 'bad' ? 'alert' : 'status' },
    icon(iconName ?? defaultIcon), el('span', { text }));
  if (action) {
    node.append(el('button', {
      type: 'button', text: action.label,
      onclick: () => {
        closeToast(key);
        action.run();
      },
    }));
  }
  box.append(node);
  const entry = { node, timer: setTimeout(() => closeToast(key), durationMs) };
  openToasts.set(key, entry);
  while (openToasts.size > MAX_TOASTS) closeToast(openToasts.keys().next().value);
}

function closeToast(key) {
  const entry = openToasts.get(key);
  if (!entry) return;
  clearTimeout(entry.timer);
  entry.node.remove();
  openToasts.delete(key);
}

// Notices of a visit that has ended would point at panels that are gone.
export function clearToasts() {
  for (const key of [...openToasts.keys()]) closeToast(key);
}
