import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

import { FEATURES, COMBOS } from '../../web/src/core/protocol.mjs';

const WEB = new URL('../../web/', import.meta.url).pathname;
const MACHINERY = readFileSync(join(WEB, 'prevod.js'), 'utf8');
const DICTIONARY = readFileSync(join(WEB, 'prevod-app.js'), 'utf8');
const ACCOUNT = readFileSync(join(WEB, 'account.js'), 'utf8');

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => (data.has(key) ? data.get(key) : null),
    setItem: (key, value) => data.set(key, String(value)),
  };
}

// Loads the page's scripts as the browser would, into a fresh window-like context.
function loadPage({ search = '', stored = {}, storage } = {}) {
  const localStorage = storage ?? memoryStorage(stored);
  const context = vm.createContext({ location: { search }, localStorage, URLSearchParams, console });
  context.window = context;
  vm.runInContext(MACHINERY, context);
  vm.runInContext(DICTIONARY, context);
  vm.runInContext(ACCOUNT, context);
  return { prevod: context.Prevod, nalog: context.ZemrixNalog, localStorage };
}

test('Montenegrin by default, slots filled left to right, unknown keys shown as themselves', () => {
  const { prevod } = loadPage();
  assert.equal(prevod.jezik(), 'me');
  assert.equal(prevod.t('connect.button'), 'Poveži se');
  assert.equal(prevod.t('file.error.incomplete', 5, 10), 'Prenos je prekinut: stiglo je 5 od 10 bajtova.');
  assert.equal(prevod.t('host.id', '123 456 789'), 'ID 123 456 789');
  assert.equal(prevod.t('nema.takvog'), 'nema.takvog');
  assert.equal(prevod.t('host.id'), 'ID {}', 'a missing argument leaves its slot');
});

test('the language comes from the query, else from this browser, else "me"', () => {
  assert.equal(loadPage({ stored: { 'zemrix.jezik': 'en' } }).prevod.jezik(), 'en');
  const fromQuery = loadPage({ search: '?server=x&lang=EN', stored: { 'zemrix.jezik': 'me' } });
  assert.equal(fromQuery.prevod.jezik(), 'en');
  assert.equal(fromQuery.localStorage.getItem('zemrix.jezik'), 'en', 'the window\'s choice is remembered');
  assert.equal(loadPage({ search: '?lang=de', stored: { 'zemrix.jezik': 'xx' } }).prevod.jezik(), 'me');
  const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); } };
  assert.equal(loadPage({ storage: broken }).prevod.jezik(), 'me', 'storage that refuses is not fatal');
});

test('switching language: stored, announced, English falls back to Montenegrin', () => {
  const { prevod, localStorage } = loadPage();
  const heard = [];
  prevod.naPromjenu((jezik) => heard.push(jezik));
  assert.equal(prevod.postavi('en'), true);
  assert.equal(prevod.postavi('en'), true);
  assert.equal(prevod.postavi('fr'), false);
  assert.deepEqual(heard, ['en']);
  assert.equal(localStorage.getItem('zemrix.jezik'), 'en');
  assert.equal(prevod.t('connect.button'), 'Connect');
  prevod.dodaj({ me: { 'samo.me': 'Samo crnogorski' } });
  assert.equal(prevod.t('samo.me'), 'Samo crnogorski');
});

test('plural forms', () => {
  const { prevod } = loadPage();
  const cases = [
    [1, 'Kopiran je 1 fajl (x)'], [2, 'Kopirana su 2 fajla (x)'], [4, 'Kopirana su 4 fajla (x)'],
    [5, 'Kopirano je 5 fajlova (x)'], [11, 'Kopirano je 11 fajlova (x)'], [12, 'Kopirano je 12 fajlova (x)'],
    [21, 'Kopiran je 21 fajl (x)'], [22, 'Kopirana su 22 fajla (x)'], [111, 'Kopirano je 111 fajlova (x)'],
    [0, 'Kopirano je 0 fajlova (x)'],
  ];
  for (const [n, text] of cases) assert.equal(prevod.tn('files.offer', n, n, 'x'), text, String(n));
  prevod.postavi('en');
  assert.equal(prevod.tn('files.offer', 1, 1, 'x'), '1 file copied (x)');
  assert.equal(prevod.tn('files.offer', 3, 3, 'x'), '3 files copied (x)');
});

// Every dictionary key the page's sources use.
function keysUsedBySources() {
  const sources = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(mjs|html)$/.test(entry.name)) sources.push(readFileSync(path, 'utf8'));
    }
  };
  walk(join(WEB, 'src'));
  const plain = new Set();
  const plural = new Set();
  for (const text of sources) {
    for (const [, key] of text.matchAll(/\btn\('([a-z0-9_.]+)'/g)) plural.add(key);
    for (const [, key] of text.matchAll(/data-t(?:-[a-z-]+)?="([a-z0-9_.]+)"/g)) plain.add(key);
    for (const [, key] of text.matchAll(/'([a-z]+(?:\.[a-z0-9_]+)+)'/g)) {
      if (!key.startsWith('zemrix.') && !/\.(mjs|js|svg)$/.test(key)) plain.add(key);
    }
  }
  for (const feature of FEATURES) plain.add(`features.${feature}`);
  for (const combo of COMBOS) plain.add(`combo.${combo}`);
  for (const key of plural) plain.delete(key);
  return { plain, plural };
}

function dictionaries() {
  const captured = {};
  const context = vm.createContext({ Prevod: { dodaj: (d) => Object.assign(captured, d) } });
  context.window = context;
  vm.runInContext(DICTIONARY, context);
  return captured;
}

const slots = (text) => (text.match(/\{\}/g) ?? []).length;

test('every text the page uses exists in both languages with the same slots', () => {
  const { me, en } = dictionaries();
  const { plain, plural } = keysUsedBySources();
  assert.ok(plain.size > 150, 'the key scan found the sources');
  for (const key of plain) {
    assert.ok(key in me, `"${key}" has no Montenegrin text`);
    assert.ok(key in en, `"${key}" has no English text`);
    assert.equal(slots(en[key]), slots(me[key]), `"${key}" has different slots`);
  }
  for (const key of plural) {
    for (const form of ['one', 'few', 'many']) assert.ok(`${key}.${form}` in me, `"${key}.${form}" missing in me`);
    for (const form of ['one', 'many']) assert.ok(`${key}.${form}` in en, `"${key}.${form}" missing in en`);
  }
  const used = (key) => plain.has(key) || plural.has(key.replace(/\.(one|few|many)$/, ''));
  assert.deepEqual(Object.keys(me).filter((key) => !used(key)), [], 'Montenegrin texts nobody uses');
  assert.deepEqual(Object.keys(en).filter((key) => !used(key)), [], 'English texts nobody uses');
});

test('the account module remembers the name and typed addresses, never more', () => {
  const { nalog, localStorage } = loadPage();
  assert.equal(nalog.ime(), '');
  nalog.zapamtiIme('  Ana Petrović  ');
  assert.equal(nalog.ime(), 'Ana Petrović');
  for (const address of ['a:1', 'b:2', 'a:1', 'c:3', 'd:4', 'e:5', 'f:6']) nalog.zapamtiAdresu(address);
  assert.deepEqual([...nalog.adrese()], ['f:6', 'e:5', 'd:4', 'c:3', 'a:1']);
  assert.deepEqual([...localStorage.data.keys()].sort(), ['zemrix.adrese', 'zemrix.ime']);
  localStorage.setItem('zemrix.adrese', '{broken');
  assert.deepEqual([...nalog.adrese()], []);
});
