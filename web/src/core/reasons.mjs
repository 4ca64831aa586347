// The agent's texts (refusals, errors, file problems) mapped to keys of the page's
// dictionary, so people read a plain sentence in their language and never a raw message.
// Each function returns { key, args }; unknown texts fall back to a general sentence.

function reasonOf(key, ...args) {
  return { key, args };
}

const DENIED_EXACT = new Map([
  ['Agent vec ima aktivnu sesiju', 'denied.busy'],
  ['Previse pogresnih lozinki. Zakljucano na 60s', 'denied.locked_now'],
  ['Pogresna lozinka', 'denied.wrong_password'],
  ['Agent nema interfejs za odobravanje (--no-ui)', 'denied.no_ui'],
  ['Korisnik je odbio pristup', 'denied.refused'],
  ['Niko nije odgovorio na zahtjev', 'denied.timeout'],
  ['Domacin je prekinuo sesiju', 'denied.host_ended'],
]);

// `reason` of a `denied` message.
export function deniedReason(text) {
  const exact = DENIED_EXACT.get(text);
  if (exact) return reasonOf(exact);
  const wait = /^Previse pokusaja\. Cekaj (\d+)s$/.exec(String(text));
  if (wait) return reasonOf('denied.locked_wait', Number(wait[1]));
  return reasonOf('denied.other');
}

// How a connection ended when no `denied` explained it. `opened` tells whether the
// WebSocket was ever open; `phase` is the session state it ended in.
export function closeReason(code, opened, phase) {
  if (!opened) return reasonOf('closed.unreachable');
  if (code === 4401) return reasonOf('closed.auth');
  if (code === 4409) return reasonOf('denied.busy');
  if (code === 4403) return reasonOf('closed.forbidden');
  if (phase === 'active') return reasonOf('closed.lost');
  return reasonOf('closed.early');
}

const ERROR_EXACT = new Map([
  ['Sesija je u rezimu samo-gledanje', 'error.view_only'],
  ['Ostava (kopiraj-zalijepi) nije odobrena', 'error.clipboard_off'],
  ['Ctrl+Alt+Del zahtijeva agenta pokrenutog kao servis sa SYSTEM pravima; Windows ga inace ignorise',
    'error.ctrl_alt_del'],
]);

// `message` of an `error` message (input and clipboard problems).
export function errorReason(text) {
  const exact = ERROR_EXACT.get(text);
  if (exact) return reasonOf(exact);
  if (/^Nepoznat(o dugme|a akcija|a kombinacija): /.test(String(text))) {
    return reasonOf('error.unsupported');
  }
  return reasonOf('error.input_failed');
}

// `message` of a `file_error` message (a file sent to the host).
export function fileErrorReason(text) {
  const value = String(text);
  if (value === 'Prenos fajlova nije odobren') return reasonOf('file.error.not_granted');
  if (value === 'Stiglo je vise bajtova nego sto je najavljeno') return reasonOf('file.error.too_many');
  if (value === 'Kontrolna suma se ne poklapa - fajl je ostecen') return reasonOf('file.error.checksum');
  const tooLarge = /^Fajl je veci od dozvoljenih (\d+) MB$/.exec(value);
  if (tooLarge) return reasonOf('file.error.too_large', Number(tooLarge[1]));
  const cut = /^Prekinut prenos: (\d+) od (\d+) bajtova$/.exec(value);
  if (cut) return reasonOf('file.error.incomplete', Number(cut[1]), Number(cut[2]));
  return reasonOf('file.error.host_storage');
}

// `poruka` of a `fajl_greska` message (a file the host could not send).
export function hostFileErrorReason(text) {
  if (String(text) === 'fajl je veci od 2 GB') return reasonOf('hostfile.error.too_large');
  return reasonOf('hostfile.error.unreadable');
}
