// Chat between the visitor's page and the host's chat window on the host's X display.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startConnectedViewer, eventually, skipWithoutChromium,
} from './support/e2e.mjs';

const skip = skipWithoutChromium;
let scene, x, host, page;

before(async () => {
  if (skip) return;
  scene = await startConnectedViewer({ agent: { args: ['--auto-approve'], ui: true } });
  ({ x, host, page } = scene);
});

after(() => scene?.stop());

const visibleChatWindows = () => {
  try {
    return x.run('xdotool', ['search', '--onlyvisible', '--name', '^Zemrix Remote$']).toString().trim().split('\n');
  } catch {
    return [];  // xdotool ends with 1 when nothing matches
  }
};

test('the visitor\'s chat opens the host\'s chat window, and the host\'s answer reaches the page', { skip }, async () => {
  assert.deepEqual(visibleChatWindows(), [], 'the chat window waits hidden until something arrives');

  await page.click('#button-chat');
  await page.fill('#chat-input', 'Treba mi pomoc');
  await page.press('#chat-input', 'Enter');

  const [chatWindow] = await eventually(() => {
    const found = visibleChatWindows();
    return found.length ? found : null;
  }, { what: 'the host\'s chat window' });
  assert.match(host.agent.stdout, /\[sesija\] Ana se javio/);

  // The host types into the window's entry line, which has the focus.
  x.run('xdotool', ['windowfocus', '--sync', chatWindow]);
  x.run('xdotool', ['type', '--delay', '20', 'Evo me, sta treba?']);
  x.run('xdotool', ['key', 'Return']);

  const hostLine = page.locator('#chat-log .chat-line:not(.mine)').filter({ hasText: 'Evo me, sta treba?' });
  await hostLine.waitFor({ timeout: 10000 });
  const ownLine = page.locator('#chat-log .chat-line.mine').filter({ hasText: 'Treba mi pomoc' });
  assert.equal(await ownLine.count(), 1);
  assert.deepEqual(page.errors, []);
});
