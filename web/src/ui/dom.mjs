// Small helpers for the page's wiring. Texts always enter the page as text (textContent),
// never as markup: much of what is shown comes from the other computer.

export const byId = (id) => document.getElementById(id);

// The dictionary lives in prevod.js; without it keys show as themselves.
export function t(key, ...args) {
  return window.Prevod ? window.Prevod.t(key, ...args) : key;
}

export function tn(key, n, ...args) {
  return window.Prevod ? window.Prevod.tn(key, n, ...args) : key;
}

// A reason object from core/reasons.mjs as a sentence.
export function tr(reason) {
  return t(reason.key, ...(reason.args ?? []));
}

// el('p', { class: 'x', text: 'hello' }, child...) -- `text` is set with textContent.
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'text') node.textContent = String(value);
    else if (name === 'class') node.className = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child !== null && child !== undefined && child !== false) node.append(child);
  }
  return node;
}

// Phones and tablets: focusing a text field there opens the on-screen keyboard.
export function isTouchScreen() {
  return Boolean(window.matchMedia?.('(pointer: coarse)').matches);
}

export function show(node, visible) {
  node.hidden = !visible;
}

// "1,5 MB" in Montenegrin, "1.5 MB" in English.
export function formatBytes(bytes) {
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = Math.max(0, Number(bytes) || 0);
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  const locale = window.Prevod && window.Prevod.jezik() === 'en' ? 'en-GB' : 'sr-Latn-ME';
  return `${value.toLocaleString(locale, { maximumFractionDigits: digits, minimumFractionDigits: 0 })} ${units[unit]}`;
}

// Local storage that may be switched off: failures are quiet.
export const store = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, String(value));
    } catch {
      // A setting that is not remembered still applies now.
    }
  },
};
