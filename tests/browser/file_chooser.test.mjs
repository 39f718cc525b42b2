// The desktop framework's file chooser in every flow that asks for a path, end to end: the real
// program, whose home folder is one made here (its Documents and Downloads named in
// user-dirs.dirs), and the page as a person uses it: by clicks, by keyboard and by a typed path.
// The recovery key, a package beside a file of its name, a folder export, the backup (also into
// a folder whose name is not UTF-8), the data folder and a restore from the backup, each also
// cancelled by "Annulla" or Esc.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chooser, chooserMessage } from './file_chooser.mjs';
import { finishLocalSpace, openPage, screenshot } from './page_harness.mjs';
import {
  driveFolder, fuseOpens, releaseDrives, startBrowser, startProgram,
} from './velmora_program.mjs';

const PASSWORD = 'Scelte-Di-Cartelle-1';
let home;
let documents;
let downloads;
let program;
let browser;
let opened;
let page;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'velmora-casa-'));
  documents = join(home, 'Documenti');
  downloads = join(home, 'Scaricati');
  mkdirSync(join(home, '.config'));
  writeFileSync(join(home, '.config', 'user-dirs.dirs'),
    '# made by the test\nXDG_DOCUMENTS_DIR="$HOME/Documenti"\nXDG_DOWNLOAD_DIR="$HOME/Scaricati"\n');
  mkdirSync(join(documents, 'chiavi'), { recursive: true });
  writeFileSync(join(documents, 'note.txt'), 'appunti');
  writeFileSync(join(documents, '.nascosta.txt'), 'x');
  writeFileSync(join(documents, 'Foto.velmora'), 'vecchio');
  mkdirSync(downloads);
  mkdirSync(join(home, 'Vuota'));
  mkdirSync(join(home, 'NuovaCasa'));
  program = await startProgram({ env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') } });
  browser = await startBrowser();
  opened = await openPage(browser, program, { answers: { lingua_get: () => 'it' } });
  ({ page } = opened);
});

after(async () => {
  await browser?.close();
  if (program) releaseDrives(program);
  await program?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const shownAt = (folder) => page.locator(`velmora-desktop section[role="dialog"][data-cartella="${folder}"]`);
const gone = () => page.locator('velmora-desktop section[role="dialog"]').waitFor({ state: 'detached' });
const row = (name) => chooser(page).locator('[role="option"]', { has: page.locator(`text="${name}"`) });
const rowNames = () => chooser(page).locator('[role="option"] > span:first-child').allTextContents();
const place = (label) => chooser(page).locator('nav button', { hasText: label });
// The id of what has the focus inside the chooser.
const focused = () => page.evaluate(() => {
  const inside = document.querySelector('velmora-desktop').shadowRoot.activeElement;
  return inside ? inside.id || inside.className : null;
});
const dialogWith = (text) => page.waitForFunction((wanted) =>
  !$('confirm-overlay').classList.contains('hidden') && $('confirm-msg').textContent.includes(wanted),
text, { timeout: 60000 });
const card = (name) => page.locator('.disk:not(.provvisoria)')
  .filter({ has: page.locator('.disk-nome', { hasText: new RegExp(`^${name}$`) }) });
// The list may be drawn again just after a disk is made, which closes a menu opened on the card
// it replaced: the menu is opened again then.
async function exportMenu(name, choice) {
  for (let attempt = 1; ; attempt++) {
    await card(name).locator('.disk-kebab > button').click();
    try {
      await card(name).getByText('Esporta', { exact: true }).click({ timeout: 5000 });
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  await page.locator('#confirm-nota .scelta', { hasText: choice }).click();
  await page.click('#confirm-ok');
}

async function screenshots(name) {
  for (const viewport of [{ width: 720, height: 480 }, { width: 1920, height: 1080 }]) {
    await page.setViewportSize(viewport);
    for (const tema of ['scuro', 'chiaro']) {
      await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
      const box = await chooser(page).boundingBox();
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width
        && box.y + box.height <= viewport.height - 28, `${viewport.width}: the chooser lies whole above the strip`);
      await screenshot(page, `${name}-${viewport.width}-${tema}`);
    }
  }
  await page.evaluate(() => { document.documentElement.dataset.tema = 'scuro'; });
  await page.setViewportSize({ width: 980, height: 660 });
}

test('the recovery key is saved into a folder chosen by clicks; Esc and "Annulla" save nothing', async () => {
  await page.locator('#auth:not(.hidden)').waitFor();
  await page.fill('#pw', PASSWORD);
  await page.fill('#pw2', PASSWORD);
  await page.check('#ack');
  await page.click('#auth-btn');
  // The new space's key derivation takes its time on a busy machine.
  await page.locator('#auth-passo2').waitFor({ timeout: 120000 });
  const key = (await page.locator('#recovery-value').textContent()).trim();

  await page.click('#recovery-save');
  await shownAt(documents).waitFor();
  assert.equal(await chooser(page).locator('h2').textContent(), 'Salva la recovery key');
  assert.equal(await page.inputValue('#scelta-nome'), 'velmora-recovery-key.txt');
  assert.deepEqual(await rowNames(), ['chiavi', 'note.txt'], 'folders first; the filter keeps the text files');
  await page.check('#scelta-nascosti');
  await row('.nascosta.txt').waitFor();
  await page.uncheck('#scelta-nascosti');
  await row('.nascosta.txt').waitFor({ state: 'detached' });
  await screenshots('scelta-salva');
  await page.keyboard.press('Escape');
  await gone();

  await page.click('#recovery-save');
  await shownAt(documents).waitFor();
  await page.click('#scelta-annulla');
  await gone();
  assert.equal(await page.locator('#recovery-salvata').textContent(), '', 'a cancel saves nothing');

  await page.click('#recovery-save');
  await row('chiavi').dblclick();
  await shownAt(join(documents, 'chiavi')).waitFor();
  assert.equal(await chooser(page).locator('.stato').textContent(), 'Questa cartella è vuota.');
  await page.click('#scelta-ok');
  await gone();
  const saved = join(documents, 'chiavi', 'velmora-recovery-key.txt');
  await page.waitForFunction(() => $('recovery-salvata').textContent !== '');
  assert.equal(await page.locator('#recovery-salvata').textContent(), `Salvata in ${saved}`);
  assert.match(readFileSync(saved, 'utf8'), new RegExp(key));

  await finishLocalSpace(page);
});

test('a package exported beside a file of its name asks before replacing it', async () => {
  await page.evaluate(async () => {
    await window.velmora.invoke('create_disk', { name: 'Foto' });
    await loadDisks();
  });
  await exportMenu('Foto', 'Pacchetto cifrato');
  await shownAt(documents).waitFor();
  assert.equal(await page.inputValue('#scelta-nome'), 'Foto.velmora');
  await page.click('#scelta-ok');
  const question = chooser(page).locator('[role="alertdialog"]');
  await question.waitFor();
  assert.equal(await question.locator('p').textContent(), '«Foto.velmora» esiste già. Vuoi sostituirlo?');
  assert.equal(await focused(), 'scelta-tieni', 'keeping the file is the default');
  await screenshots('scelta-sostituisci');
  await page.click('#scelta-tieni');
  await question.waitFor({ state: 'hidden' });
  assert.equal(await focused(), 'scelta-nome');
  await page.keyboard.press('Enter');
  await question.waitFor();
  await page.click('#scelta-sostituisci');
  await gone();

  const dest = join(documents, 'Foto.velmora');
  await dialogWith(dest);
  await page.click('#confirm-ok');
  await dialogWith('Pacchetto esportato');
  await page.click('#confirm-ok');
  assert.notEqual(readFileSync(dest, 'utf8').slice(0, 7), 'vecchio', 'the package replaced the file');
});

test('by keyboard alone: arrows, Enter and Backspace move through folders, Tab stays inside, '
  + 'Esc cancels; a typed file that is not there is told', async () => {
  await page.getByRole('button', { name: 'Importa pacchetto', exact: true }).click();
  await shownAt(documents).waitFor();
  assert.equal(await focused(), 'elenco', 'the list has the focus');
  assert.deepEqual(await rowNames(), ['chiavi', 'Foto.velmora']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.inputValue('#scelta-nome'), 'Foto.velmora', 'a file chosen fills the name');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await shownAt(join(documents, 'chiavi')).waitFor();
  assert.deepEqual(await rowNames(), [], 'the text file is not a package');
  await page.keyboard.press('Backspace');
  await shownAt(documents).waitFor();
  await page.keyboard.press('Alt+ArrowUp');
  await shownAt(home).waitFor();

  const round = [];
  for (let step = 0; step < 14; step++) {
    await page.keyboard.press('Tab');
    round.push(await focused());
  }
  assert.ok(round.every((id) => id !== null), `the focus never leaves: ${round}`);
  assert.ok(round.includes('scelta-nome') && round.includes('scelta-annulla'), `${round}`);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), round[12]);

  await page.fill('#scelta-nome', 'manca.velmora');
  await page.press('#scelta-nome', 'Enter');
  await chooser(page).locator('.errore', { hasText: `Il file «${join(home, 'manca.velmora')}» non esiste.` }).waitFor();
  await page.keyboard.press('Escape');
  await gone();
  assert.equal(await page.locator('#confirm-overlay').isVisible(), false, 'a cancelled import asks nothing more');
});

test('a folder export goes into the folder chosen, and Esc exports nothing', async () => {
  // The chooser speaks the page's language.
  await page.evaluate(() => { document.documentElement.lang = 'en'; });
  await exportMenu('Foto', 'In una cartella');
  await shownAt(documents).waitFor();
  assert.deepEqual(await rowNames(), ['chiavi'], 'a folder dialog lists folders only');
  assert.deepEqual(await chooser(page).locator(':scope > footer > button, nav button span').allTextContents(),
    ['Home', 'Documents', 'Downloads', 'Cancel', 'Select folder']);
  await page.evaluate(() => { document.documentElement.lang = 'it'; });
  await page.keyboard.press('Escape');
  await gone();
  assert.equal(await page.locator('#confirm-overlay').isVisible(), false);

  await exportMenu('Foto', 'In una cartella');
  await shownAt(documents).waitFor();
  assert.equal(await page.inputValue('#scelta-nome'), documents, 'the folder shown is the one chosen');
  await row('chiavi').click();
  assert.equal(await page.inputValue('#scelta-nome'), join(documents, 'chiavi'));
  await screenshots('scelta-cartella');
  await page.click('#scelta-ok');
  await dialogWith(join(documents, 'chiavi', 'Foto'));
  await page.click('#confirm-cancel');
});

test('on the English page the chooser\'s title and file type read in English, on the Italian one '
  + 'as the program sends them', async () => {
  const ask = (formato) => page.evaluate((args) =>
    window.velmora.invoke('scegli_cartella_export', args), { name: 'Foto', formato });
  await page.click('#lang-switch [data-lang="en"]');
  const folderChosen = ask('cartella');
  await chooser(page).waitFor();
  assert.equal(await chooser(page).locator('h2').textContent(), 'Choose where to export');
  await page.keyboard.press('Escape');
  assert.equal(await folderChosen, null);

  const archiveChosen = ask('zip');
  await chooser(page).waitFor();
  assert.equal(await chooserMessage(page), 'Save the files in an archive (ZIP archive: zip)');
  await page.keyboard.press('Escape');
  assert.equal(await archiveChosen, null);

  await page.click('#lang-switch [data-lang="it"]');
  const inItalian = ask('zip');
  await chooser(page).waitFor();
  assert.equal(await chooserMessage(page), 'Salva i file in un archivio (Archivio ZIP: zip)');
  await page.keyboard.press('Escape');
  assert.equal(await inItalian, null);
});

test('the chooser opens where the same dialog last chose, also after a reload, and Enter on a '
  + 'typed folder goes into it; the name field takes a path', async () => {
  const ask = (formato) => page.evaluate((args) =>
    window.velmora.invoke('scegli_cartella_export', args), { name: 'Foto', formato });
  const folderChosen = ask('cartella');
  await shownAt(join(documents, 'chiavi')).waitFor();
  await place('Cartella home').click();
  await shownAt(home).waitFor();
  await page.fill('#scelta-nome', 'Scaricati');
  await page.press('#scelta-nome', 'Enter');
  await shownAt(downloads).waitFor();
  assert.equal(await page.inputValue('#scelta-nome'), downloads, 'the folder entered, not chosen');
  await page.press('#scelta-nome', 'Enter');
  await gone();
  assert.equal(await folderChosen, join(downloads, 'Foto'), 'Enter on the folder shown chooses it');

  const archiveChosen = ask('zip');
  await shownAt(documents).waitFor();
  assert.equal(await chooser(page).locator('label[for="scelta-nome"]').textContent(), 'Nome file o percorso:');
  await page.keyboard.press('Escape');
  assert.equal(await archiveChosen, null);

  const again = ask('cartella');
  await shownAt(downloads).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await again, null);

  // A page loaded afresh signs in again; the program runs on.
  await opened.reload();
  await page.locator('#auth:not(.hidden)').waitFor();
  await page.fill('#pw', PASSWORD);
  await page.click('#auth-btn');
  await page.locator('#disks:not(.hidden)').waitFor({ timeout: 120000 });
  const afterReload = ask('cartella');
  await shownAt(downloads).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await afterReload, null);
  const archiveAfterReload = ask('zip');
  await shownAt(documents).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await archiveAfterReload, null);
});

test('a mounted drive is a place to go to', { skip: !fuseOpens() && 'no /dev/fuse here' }, async () => {
  await card('Foto').getByRole('button', { name: 'Monta', exact: true }).click();
  await card('Foto').locator('.badge.ok').waitFor({ timeout: 60000 });
  const letter = (await card('Foto').locator('.badge.ok').textContent()).match(/([A-Z]):/)[1];
  mkdirSync(join(driveFolder(program, letter), 'Vacanze'));
  await page.getByRole('button', { name: 'Importa pacchetto', exact: true }).click();
  await shownAt(documents).waitFor();
  await place(`Foto (${letter}:)`).click();
  await shownAt(driveFolder(program, letter)).waitFor();
  assert.deepEqual(await rowNames(), ['Vacanze']);
  await page.keyboard.press('Escape');
  await gone();
  await card('Foto').getByRole('button', { name: 'Chiudi', exact: true }).click();
  await card('Foto').locator('.badge:text-is("Non montato")').waitFor({ timeout: 60000 });
});

test('a typed path from the home folder saves the backup', async () => {
  await page.getByRole('button', { name: 'Esporta backup', exact: true }).click();
  await shownAt(documents).waitFor();
  await page.fill('#scelta-nome', '~/Scaricati/velmora-backup.zip');
  await page.press('#scelta-nome', 'Enter');
  await gone();
  const backup = join(downloads, 'velmora-backup.zip');
  await page.waitForFunction(() => $('disks-err').classList.contains('ok-msg'), null, { timeout: 60000 });
  assert.equal(await page.locator('#disks-err').textContent(), `Backup salvato in ${backup}`);
  assert.equal(existsSync(backup), true);
});

test('the backup is saved into a folder whose name is not UTF-8, chosen by clicks', async () => {
  const odd = Buffer.concat([Buffer.from(join(home, 'a')), Buffer.from([0xff])]);
  mkdirSync(odd);
  await page.getByRole('button', { name: 'Esporta backup', exact: true }).click();
  // It opens where the last backup was saved: the home folder is a click away from anywhere.
  await page.locator('velmora-desktop section[role="dialog"]').waitFor();
  await place('Cartella home').click();
  await shownAt(home).waitFor();
  await row('a\uFFFDFF').dblclick();
  await shownAt(join(home, 'a\uFFFDFF')).waitFor();
  await page.click('#scelta-ok');
  await gone();
  await page.waitForFunction((wanted) => $('disks-err').textContent === wanted,
    `Backup salvato in ${join(home, 'a\uFFFD', 'velmora-backup.zip')}`, { timeout: 60000 });
  assert.equal(existsSync(Buffer.concat([odd, Buffer.from('/velmora-backup.zip')])), true);
});

test('the data folder moves to a folder chosen from where it is now; Esc leaves it', async () => {
  const before = await page.evaluate(() => window.velmora.invoke('space_dir'));
  await page.evaluate(() => window.velmora.invoke('logout', {}));
  await page.close();
  opened = await openPage(browser, program, { answers: { lingua_get: () => 'it' } });
  ({ page } = opened);
  await page.locator('#auth:not(.hidden)').waitFor();
  await page.click('#auth-help-summary');

  await page.click('#datadir-btn');
  await shownAt(before).waitFor();
  await page.keyboard.press('Escape');
  await gone();
  assert.equal(await page.evaluate(() => window.velmora.invoke('space_dir')), before);

  await page.click('#datadir-btn');
  await shownAt(before).waitFor();
  await place('Cartella home').click();
  await shownAt(home).waitFor();
  await row('NuovaCasa').click();
  await page.click('#scelta-ok');
  await gone();
  await page.locator('#confirm-nota .scelta', { hasText: 'Non spostare' }).click();
  await page.waitForFunction((wanted) => window.velmora.invoke('space_dir').then((now) => now === wanted),
    join(home, 'NuovaCasa'));
});

test('a restore takes the backup chosen in Downloads into the empty folder chosen; Esc at either '
  + 'dialog changes nothing', async () => {
  await page.locator('#auth-ripristina:not(.hidden)').waitFor();
  const backup = join(downloads, 'velmora-backup.zip');
  // Once the backup was chosen in Downloads, the dialog opens there.
  const pickBackup = async (opensIn) => {
    await page.click('#restore-btn');
    await shownAt(opensIn).waitFor();
    await place('Download').click();
    await shownAt(downloads).waitFor();
    await row('velmora-backup.zip').dblclick();
    await page.locator('velmora-desktop h2', { hasText: 'Cartella vuota dove ripristinare il backup' }).waitFor();
  };

  await page.click('#restore-btn');
  await shownAt(documents).waitFor();
  await page.keyboard.press('Escape');
  await gone();
  await pickBackup(documents);
  await page.keyboard.press('Escape');
  await gone();
  assert.equal(await page.evaluate(() => window.velmora.invoke('space_dir')), join(home, 'NuovaCasa'));

  await pickBackup(downloads);
  await shownAt(documents).waitFor();
  await place('Cartella home').click();
  await row('Vuota').click();
  await page.click('#scelta-ok');
  await gone();
  await page.waitForFunction((wanted) => window.velmora.invoke('space_dir').then((now) => now === wanted),
    join(home, 'Vuota'), { timeout: 60000 });
  assert.equal(existsSync(backup), true);
  await page.waitForFunction(() => $('auth-err').classList.contains('ok-msg'), null, { timeout: 60000 });
  assert.equal(await page.locator('#auth-err').textContent(), `Backup ripristinato in ${join(home, 'Vuota')}`);
});
