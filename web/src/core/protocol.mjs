// Session messages between the page and the agent: builders for what the page sends and
// light parsing of what the agent sends. No I/O here.

export const FEATURES = ['screen', 'control', 'files', 'clipboard'];

// Combination names the agent knows, in the order the menu shows them.
export const COMBOS = [
  'ctrl_alt_del', 'alt_tab', 'win', 'win_d', 'win_e', 'win_r', 'alt_f4', 'ctrl_shift_esc',
  'esc', 'print_screen',
];

export const MAX_CLIPBOARD_CHARS = 100000;
export const MAX_LOGIN_FIELD_CHARS = 256;
export const MAX_FILE_SIZE = 2147483648;
export const FILE_CHUNK_TAG = Uint8Array.of(0x5a, 0x4d, 0x46, 0x01); // "ZMF" 0x01
export const APPROVAL_TIMEOUT_S = 60;
// The view settings that `config` carries both ways.
export const CONFIG_KEYS = ['monitor', 'quality', 'maxWidth'];

// Positions travel as fractions of the viewed monitor; five decimals resolve well below one
// pixel even on an 8K screen and keep the messages short.
function fraction(value) {
  const clamped = Math.min(1, Math.max(0, Number(value) || 0));
  return Math.round(clamped * 100000) / 100000;
}

export const msg = {
  // An empty password asks the host for approval; the agent reads a missing one the same way.
  authenticate: (name, password) =>
    password ? { type: 'authenticate', name: String(name), password: String(password) }
      : { type: 'authenticate', name: String(name) },
  ack: () => ({ type: 'ack' }),
  ping: (t) => ({ type: 'ping', t }),
  chat: (text) => ({ type: 'chat', text: String(text) }),
  request: (feature) => ({ type: 'request', feature }),
  revoke: (feature) => ({ type: 'revoke', feature }),
  config: (settings) => {
    const out = { type: 'config' };
    for (const key of CONFIG_KEYS) {
      if (Number.isInteger(settings[key])) out[key] = settings[key];
    }
    return out;
  },
  clipboard: (text) => ({ type: 'clipboard', text: String(text) }),
  fileBegin: (name, size, sha256) => ({ type: 'file_begin', name: String(name), size, sha256 }),
  fileEnd: () => ({ type: 'file_end' }),
  fileCancel: () => ({ type: 'file_cancel' }),
  pasteFilesOnHost: () => ({ type: 'ostava_fajlovi_postavi' }),
  fetchHostFiles: () => ({ type: 'ostava_fajlovi_preuzmi' }),
};

// Input events: `x` and `y` are fractions of the viewed monitor (0 left/top, 1 right/bottom).
export const inputMsg = {
  move: (x, y) => ({ type: 'input', action: 'move', x: fraction(x), y: fraction(y) }),
  // action: "click", "dblclick", "down" or "up"; button: "left", "right" or "middle".
  button: (action, button, x, y) => ({
    type: 'input', action, button, x: fraction(x), y: fraction(y),
  }),
  // amount: wheel notches, positive turns the wheel up (away from the user).
  scroll: (x, y, amount) => ({
    type: 'input', action: 'scroll', x: fraction(x), y: fraction(y), amount: Math.trunc(amount),
  }),
  key: (key, modifiers = []) =>
    modifiers.length ? { type: 'input', action: 'key', key, modifiers: [...modifiers] }
      : { type: 'input', action: 'key', key },
  combo: (name) => ({ type: 'input', action: 'combo', combo: name }),
  text: (text) => ({ type: 'input', action: 'text', text: String(text) }),
};

// Parses one text message from the agent. Returns an object with a string `type`, or null
// for anything else (not JSON, not an object, no type).
export function parseAgentText(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  if (typeof value.type !== 'string') return null;
  return value;
}

// Tells a file chunk from a screen frame. Returns { kind: 'chunk', data } with the bytes
// after the tag, or { kind: 'frame', data } with the whole message.
export function classifyBinary(bytes) {
  const tag = FILE_CHUNK_TAG;
  if (bytes.length >= tag.length && bytes[0] === tag[0] && bytes[1] === tag[1] &&
      bytes[2] === tag[2] && bytes[3] === tag[3]) {
    return { kind: 'chunk', data: bytes.subarray(tag.length) };
  }
  return { kind: 'frame', data: bytes };
}

// The grants as the page keeps them: every feature present, true only for a literal true.
export function normalizeGrants(grants) {
  const out = {};
  for (const feature of FEATURES) out[feature] = Boolean(grants && grants[feature] === true);
  return out;
}

// The monitor list of `authorized`, with every field of the expected kind; entries that
// cannot be used are left out.
export function normalizeMonitors(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const entry of list) {
    if (!entry || typeof entry !== 'object' || !Number.isInteger(entry.index)) continue;
    out.push({
      index: entry.index,
      label: typeof entry.label === 'string' ? entry.label : '',
      width: Number.isFinite(entry.width) ? entry.width : 0,
      height: Number.isFinite(entry.height) ? entry.height : 0,
    });
  }
  return out;
}

// True when a login field is short enough for the agent, which closes the connection on
// longer ones.
export function loginFieldFits(text) {
  return codePointLength(String(text ?? '')) <= MAX_LOGIN_FIELD_CHARS;
}

// Number of Unicode code points, the unit of the clipboard limit.
export function codePointLength(text) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    count++;
  }
  return count;
}

export function clipboardTextFits(text) {
  return typeof text === 'string' && text.length > 0 &&
    (text.length <= MAX_CLIPBOARD_CHARS || codePointLength(text) <= MAX_CLIPBOARD_CHARS);
}
