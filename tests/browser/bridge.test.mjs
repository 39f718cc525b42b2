// The page the program serves, in headless Chromium, over the real WebSocket.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

// The strip speaks the page's language, on a first start the system's.
const STRIP = { close: /^(Chiudi|Close)$/, show: /^(Apri Velmora|Open Velmora)$/, quit: /^(Esci|Quit)$/ };
const stripButton = (page, name) => page.getByRole('navigation', { name: 'Velmora' }).getByRole('button', { name });

async function openLaunchFile() {
  const page = await browser.context.newPage();
  await page.goto(pathToFileURL(program.launchFile).href);
  await page.waitForURL(`http://127.0.0.1:${program.port}/`);
  await page.waitForFunction(() => document.querySelector('velmora-desktop')?.dataset.ponte === 'connesso');
  return page;
}

test('the launch file opens the page, which calls commands over the bridge', async () => {
  const page = await openLaunchFile();
  assert.equal(page.url().includes(program.token), false, 'the token left the address');
  assert.equal(await page.evaluate(() => window.velmora.invoke('richiesta_importazione')), null);
  const refusal = await page.evaluate(
    () => window.velmora.invoke('nope').then(() => 'answered', (error) => error));
  assert.equal(refusal, 'Command nope not found');
  await page.close();
});

test('a mistyped argument fails the call naming its key and the type found', async () => {
  const page = await openLaunchFile();
  const refusal = await page.evaluate(() => window.velmora.invoke(
    'comando_operazione', { name: 5, space: 'local', azione: 'pausa' })
    .then(() => 'answered', (error) => error));
  assert.equal(refusal,
    'invalid args `name` for command `comando_operazione`: invalid type: integer, expected a string');
  await page.close();
});

test('the strip hides and shows the window, and the page mirrors it', async () => {
  const page = await openLaunchFile();
  await page.waitForFunction(() => document.querySelector('velmora-desktop')?.dataset.finestra === 'visibile');
  await stripButton(page, STRIP.close).click();
  await page.waitForFunction(() => document.querySelector('velmora-desktop')?.dataset.finestra === 'nascosta');
  assert.equal(await page.locator('#nascosta').isVisible(), true);
  await stripButton(page, STRIP.show).click();
  await page.waitForFunction(() => document.querySelector('velmora-desktop')?.dataset.finestra === 'visibile');
  await page.close();
});

test('a page on another loopback port that knows the token is refused', async () => {
  const other = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><title>altro</title>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  try {
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    const outcome = await page.evaluate(({ port, token }) => new Promise((resolve) => {
      const socket = new WebSocket(`ws://127.0.0.1:${port}/ws?t=${token}`);
      socket.onopen = () => resolve('aperta');
      socket.onerror = () => resolve('rifiutata');
    }), { port: program.port, token: program.token });
    assert.equal(outcome, 'rifiutata');
    await page.close();
  } finally {
    other.close();
  }
});

test('a second start hands its import to the running page, which takes it once', async () => {
  const page = await openLaunchFile();
  await page.evaluate(() => {
    window.importRequests = [];
    window.velmora.listen('import-request', (payload) => window.importRequests.push(payload));
  });
  const pack = join(program.folder, 'Café \\ x.vpkg');
  assert.equal(await program.startAgain(['--importa', pack]), 0);
  await page.waitForFunction(() => window.importRequests.length === 1);
  assert.deepEqual(await page.evaluate(() => window.importRequests), [null]);
  assert.equal(await page.evaluate(() => window.velmora.invoke('richiesta_importazione')), pack);
  assert.equal(await page.evaluate(() => window.velmora.invoke('richiesta_importazione')), null);
  await page.close();
});

// How the page reads an error string: a system error after 0x01 "SYS" 0x01; a user error
// after 0x01 "I18N" 0x01, split at 0x01 into the key, the parameters (each split at its first
// "=", skipped without one or when it comes first) and the Italian text; any other string as
// it stands.
function readError(text) {
  if (text.startsWith('\u0001SYS\u0001')) return { form: 'system', text: text.slice(5) };
  if (!text.startsWith('\u0001I18N\u0001')) return { form: 'plain', text };
  const pieces = text.slice(6).split('\u0001');
  const parameters = {};
  for (const piece of pieces.slice(1, -1)) {
    const equals = piece.indexOf('=');
    if (equals > 0) parameters[piece.slice(0, equals)] = piece.slice(equals + 1);
  }
  return { form: 'user', key: pieces[0], parameters, text: pieces[pieces.length - 1] };
}

test('a refused setting answers a user error the page reads as key, value and text', async () => {
  const page = await openLaunchFile();
  const refusal = await page.evaluate(() => window.velmora.invoke('tema_set', { tema: 'x' })
    .then(() => 'answered', (error) => error));
  assert.deepEqual(readError(refusal), {
    form: 'user',
    key: 'err.tema_non_valido',
    parameters: { valore: 'x' },
    text: 'aspetto non valido: x',
  });
  assert.equal(await page.evaluate(() => window.velmora.invoke('tema_get')), 'scuro');
  await page.close();
});

test('"Esci" ends the program, which takes its launch file away', async () => {
  const page = await openLaunchFile();
  await stripButton(page, STRIP.quit).click();
  assert.equal(await program.exited, 0);
  assert.equal(existsSync(program.launchFile), false);
});
