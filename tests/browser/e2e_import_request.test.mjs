// A package opened from the file manager, end to end: the real program (its account service the
// fake one), a second start of it with "--importa" (an absolute path, then a path relative to
// the second start's own folder), and the page, which takes each package handed over, peeks at
// it and imports it as the user answers. The packages are copies of ones this run exported, so
// no dialog of the run ever gave their paths to the page.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { answerEveryChooser } from './file_chooser.mjs';
import { createLocalSpace, openPage, screenshot } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser([]);

let page;
// The path the next native dialog answers.
let nextPath = null;

const card = (name) => page.locator('.disk:not(.provvisoria)')
  .filter({ has: page.locator('.disk-nome', { hasText: new RegExp(`^${name}$`) }) });
const dialogWith = (text) => page.waitForFunction((wanted) =>
  !$('confirm-overlay').classList.contains('hidden') && $('confirm-msg').textContent.includes(wanted),
text, { timeout: 60000 });

// The disk's package, written where the save dialog is told, then the disk gone for good.
async function exportAndForget(name) {
  nextPath = join(program.folder, `${name}-esportato.velmora`);
  await page.evaluate(async ({ disk, dest }) => {
    await window.velmora.invoke('create_disk', { name: disk });
    const chosen = await window.velmora.invoke('scegli_file_pacchetto', { name: disk });
    if (chosen !== dest) throw new Error(`dialog answered ${chosen}`);
    await window.velmora.invoke('esporta_disco_cifrato', { name: disk, space: 'local', dest });
    await window.velmora.invoke('delete_disk', { name: disk, space: 'local' });
    await window.velmora.invoke('purge_disk', { name: disk, space: 'local' });
  }, { disk: name, dest: nextPath });
  const exported = nextPath;
  nextPath = null;
  return exported;
}

// The space made once, by the first test that asks, on the program and browser the file shares.
let spaceMade = null;
function withSpace() {
  spaceMade ??= (async () => {
    ({ page } = await openPage(browser, program, { real: true, started: false }));
    answerEveryChooser(page, () => nextPath);
    await createLocalSpace(page, 'Importa-Da-Esplora-1');
  })();
  return spaceMade;
}

// The second start hands `argument` over from `cwd`; the page shows `shown` as the package and
// imports it under the name it proposes from the package.
async function importHandedOver(argument, cwd, shown, name) {
  assert.equal(await program.startAgain(['--importa', argument], { cwd }), 0);
  await dialogWith(`Pacchetto: ${shown}`);
  await page.locator('#confirm-nota .scelta', { hasText: 'questo PC' }).click();
  await dialogWith('Con che nome vuoi importarlo?');
  assert.equal(await page.inputValue('#confirm-input'), name);
  await page.click('#confirm-ok');
  await dialogWith('Disco importato.');
  await page.click('#confirm-ok');
  await card(name).waitFor();
}

test('a package handed over by its full path is imported from the page', async () => {
  await withSpace();
  const exported = await exportAndForget('Foto');
  const folder = join(program.folder, 'consegna');
  mkdirSync(folder);
  const handed = join(folder, 'Foto.velmora');
  copyFileSync(exported, handed);
  await page.evaluate(() => loadDisks());
  await importHandedOver(handed, program.folder, handed, 'Foto');
  await screenshot(page, 'e2e-import-consegnato');
});

test('a relative path names the package in the folder of the second start', async () => {
  await withSpace();
  const exported = await exportAndForget('Vacanze');
  const folder = join(program.folder, 'altrove');
  mkdirSync(folder);
  copyFileSync(exported, join(folder, 'Vacanze.velmora'));
  await page.evaluate(() => loadDisks());
  await importHandedOver('Vacanze.velmora', folder, join(folder, 'Vacanze.velmora'), 'Vacanze');
  assert.equal(await card('Foto').count(), 1);
});
