#!/usr/bin/env node
// Builds web/viewer.html from web/src: the page template with the style sheet, the logo
// and every script module inlined. The modules are plain ES modules (tests import them
// as they are); here they are put in dependency order, their import lines and `export`
// words removed, and the lot wrapped in one function scope. No bundler: a concatenation
// with checks that the result is one valid script whose module names do not collide.
//
//   node tools/build-web.mjs           writes web/viewer.html
//   node tools/build-web.mjs --check   exits 1 when web/viewer.html is not up to date

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SRC = join(ROOT, 'web', 'src');
const OUTPUT = join(ROOT, 'web', 'viewer.html');
const ENTRY = join(SRC, 'ui', 'app.mjs');
const LOGO_GRADIENT_ID = 'zemrix-logo-fill';

const IMPORT_RE = /^import\s+\{([^}]*)\}\s+from\s+'([^']+)';[ \t]*$/gm;
const ANY_IMPORT_RE = /^import\b/m;
const EXPORT_RE = /^export\s+(?=(?:async\s+)?function|class|const|let)/gm;
const TOP_LEVEL_RE = /^(?:export\s+)?(?:async\s+)?(?:function\*?|class|const|let|var)\s+([A-Za-z_$][\w$]*)/gm;

function fail(message) {
  throw new Error(`build-web: ${message}`);
}

// Module files reachable from the entry, dependencies first, and the text of each (read once).
function moduleOrder(entry) {
  const order = [];
  const texts = new Map(); // path -> text
  const state = new Map(); // path -> "visiting" | "done"
  const visit = (path) => {
    if (state.get(path) === 'done') return;
    if (state.get(path) === 'visiting') fail(`import cycle through ${relative(SRC, path)}`);
    state.set(path, 'visiting');
    texts.set(path, readFileSync(path, 'utf8'));
    for (const { from } of importsOf(path, texts.get(path))) visit(from);
    state.set(path, 'done');
    order.push(path);
  };
  visit(entry);
  return { order, texts };
}

function importsOf(path, text) {
  const found = [];
  for (const match of text.matchAll(IMPORT_RE)) {
    const names = match[1].split(',').map((name) => name.trim()).filter(Boolean);
    if (names.some((name) => /\s/.test(name))) fail(`${relative(SRC, path)}: renamed imports are not supported`);
    found.push({ names, from: resolve(dirname(path), match[2]) });
  }
  const rest = text.replace(IMPORT_RE, '');
  if (ANY_IMPORT_RE.test(rest)) fail(`${relative(SRC, path)}: use only "import { a, b } from '...';" imports`);
  if (/^export\s+(default|\{|\*)/m.test(rest)) fail(`${relative(SRC, path)}: only "export function/class/const/let" is supported`);
  return found;
}

function topLevelNames(text) {
  return [...text.matchAll(TOP_LEVEL_RE)].map((match) => match[1]);
}

// The page's script: every module in order inside one function scope.
export function buildScript() {
  const owners = new Map();
  const parts = [];
  const { order, texts } = moduleOrder(ENTRY);
  for (const path of order) {
    const text = texts.get(path);
    const name = relative(SRC, path);
    for (const declared of topLevelNames(text)) {
      if (owners.has(declared)) fail(`"${declared}" is declared in both ${owners.get(declared)} and ${name}`);
      owners.set(declared, name);
    }
    for (const { names, from } of importsOf(path, text)) {
      const exported = topLevelNames(texts.get(from));
      for (const imported of names) {
        if (!exported.includes(imported)) fail(`${name} imports "${imported}", which ${relative(SRC, from)} does not declare`);
      }
    }
    const body = text.replace(IMPORT_RE, '').replace(EXPORT_RE, '').trim();
    parts.push(`// ---- ${name}\n${body}`);
  }
  const script = `(() => {\n'use strict';\n\n${parts.join('\n\n')}\n})();`;
  try {
    new vm.Script(script, { filename: 'viewer.html' });
  } catch (error) {
    fail(`the joined script does not parse: ${error.message}`);
  }
  // Inside <script>, "</script" would end the element early.
  return script.replace(/<\/script/gi, '<\\/script');
}

export function buildPage() {
  const template = readFileSync(join(SRC, 'viewer.template.html'), 'utf8');
  const css = readFileSync(join(SRC, 'viewer.css'), 'utf8').trim();
  if (/<\/style/i.test(css)) fail('viewer.css must not contain "</style"');
  const logo = readFileSync(join(SRC, 'ui', 'logo.svg'), 'utf8').trim();
  const favicon = `data:image/svg+xml,${encodeURIComponent(logo)}`;
  const replacements = {
    '@@STYLES@@': () => css,
    '@@SCRIPT@@': () => buildScript(),
    // Each copy of the logo gets its own gradient id: ids are unique in a page.
    '@@LOGO@@': (n) => logo.split(LOGO_GRADIENT_ID).join(`${LOGO_GRADIENT_ID}-${n}`),
    '@@FAVICON@@': () => favicon,
  };
  let page = template;
  for (const [mark, value] of Object.entries(replacements)) {
    const pieces = page.split(mark);
    if (pieces.length < 2) fail(`the template has no ${mark}`);
    page = pieces.reduce((joined, piece, index) => `${joined}${value(index)}${piece}`);
  }
  const notice = '<!-- Built by tools/build-web.mjs from web/src: edit the sources, not this file. -->';
  return page.replace(/^<!doctype html>\n/i, (doctype) => `${doctype}${notice}\n`);
}

function main() {
  const page = buildPage();
  if (process.argv.includes('--check')) {
    let current = '';
    try {
      current = readFileSync(OUTPUT, 'utf8');
    } catch {
      // A missing page is simply out of date.
    }
    if (current !== page) {
      console.error('web/viewer.html is out of date: run node tools/build-web.mjs');
      process.exit(1);
    }
    console.log('web/viewer.html is up to date');
    return;
  }
  writeFileSync(OUTPUT, page);
  console.log(`wrote ${relative(ROOT, OUTPUT)} (${page.length} characters)`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main();
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
