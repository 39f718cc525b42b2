// The recovery key from the page: made with the account's password, then saved through the save
// dialog the page answers, into a file that holds the key in its template.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { answerEveryChooser } from './file_chooser.mjs';
import { dictionaries } from './page_scripts.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const template = (key) => [
  'Velmora \u2014 recovery key', '', '', '', key, '', '', '',
  '         Serve a rientrare nel tuo spazio Velmora se dimentichi la password.', '',
  "         Conservala offline e al sicuro: chi la possiede puo' accedere ai tuoi dati.", '',
  '         Per usarla: apri Velmora e scegli "Usa la recovery key" nella schermata di accesso.',
  '', ''].join('\n');

test('a generated key is saved where the page answers the save dialog', async () => {
  const page = await browser.context.newPage();
  await page.goto(pathToFileURL(program.launchFile).href);
  await page.waitForURL(`http://127.0.0.1:${program.port}/`);
  await page.waitForFunction(() => document.querySelector('velmora-desktop')?.dataset.ponte === 'connesso');
  const password = 'una-password';
  await page.evaluate(async (password) => {
    if (!(await window.velmora.invoke('has_account'))) await window.velmora.invoke('create', { password });
  }, password);

  const key = await page.evaluate(
    (current) => window.velmora.invoke('generate_recovery', { current }), password);
  assert.match(key, /^[0-9a-f]{8}(-[0-9a-f]{8}){7}$/);
  assert.equal(await page.evaluate(() => window.velmora.invoke('has_recovery')), true);

  const target = join(program.folder, 'velmora-recovery-key.txt');
  const asked = [];
  answerEveryChooser(page, (message) => {
    asked.push(message);
    return target;
  });
  const saved = await page.evaluate(
    (chiave) => window.velmora.invoke('salva_recovery_key', { chiave }), key);
  assert.equal(saved, target);
  // The chooser speaks the page's language, here the system's.
  const words = dictionaries()[await page.evaluate(() => document.documentElement.lang)];
  assert.deepEqual(asked, [`${words['dialogo.recovery.salva']} (${words['dialogo.filtro.testo']}: txt)`]);
  assert.equal(readFileSync(target, 'utf8'), template(key));
  await page.close();
});
