// Transfers and services end to end: the real program, its account service the fake one (given
// a promotions manifest with an image), its native dialogs answered through their stand-in. The
// update banner and a footer promotion come from the service, a rating reaches it; a disk with a
// file (where /dev/fuse opens) exports to a ZIP that unzip accepts and to a package, and the data
// space's backup is saved; once the disk is deleted and a new one has taken its name, the package
// is imported back under a free one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { answerEveryChooser } from './file_chooser.mjs';
import { openPage, screenshot } from './page_harness.mjs';
import {
  dataFolderFor, driveFolder, fuseOpens, releaseDrives, startAccountService, startBrowser,
  startProgram,
} from './velmora_program.mjs';

// A 2×2 PNG, served by the service as the footer's image.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');
const MANIFEST = { schema: 1, enabled: true, ttl_secs: 600, slots: [{ slot: 'main_footer',
  rules: { dismissible: true }, creatives: [{ id: 'piede', kind: 'banner', headline: 'Più spazio',
    body: 'Fino a 2 TB', asset_id: 'img1' }] }] };

// The folder of the service's manifest and image, removed once the service is stopped.
let promotionFolder;

async function startServiceWithPromotion() {
  promotionFolder = mkdtempSync(join(tmpdir(), 'velmora-servizio-'));
  const manifest = join(promotionFolder, 'manifest.json');
  const image = join(promotionFolder, 'img1.png');
  writeFileSync(manifest, JSON.stringify(MANIFEST));
  writeFileSync(image, PNG);
  return startAccountService(['--manifest', manifest, '--asset', `img1=${image}`]);
}

let service;
let program;
let browser;
let page;
// The path the next native dialog answers.
let nextPath = null;

before(async () => {
  service = await startServiceWithPromotion();
  program = await startProgram({ folder: dataFolderFor(service.url) });
  browser = await startBrowser();
  ({ page } = await openPage(browser, program, { answers: { lingua_get: () => 'it' } }));
  answerEveryChooser(page, () => nextPath);
  await page.evaluate(() => window.velmora.invoke('create', { password: 'Servizi-e-Trasferimenti-1' }));
  await page.evaluate(() => entraNeiDischi(false));
  await page.locator('#disks:not(.hidden)').waitFor();
});

after(async () => {
  await browser?.close();
  if (program) releaseDrives(program);
  await program?.stop();
  service?.stop();
  if (promotionFolder) rmSync(promotionFolder, { recursive: true, force: true });
});

// The service prints its requests every 50 ms.
async function served(line) {
  for (let waited = 0; waited < 5000 && !service.lines.includes(line); waited += 50) await sleep(50);
  return service.lines.includes(line);
}

const card = (name) => page.locator('.disk:not(.provvisoria)').filter({ has: page.locator('.disk-nome', { hasText: new RegExp(`^${name}$`) }) });
const dialogWith = (text) => page.waitForFunction((wanted) =>
  !$('confirm-overlay').classList.contains('hidden') && $('confirm-msg').textContent.includes(wanted),
text, { timeout: 60000 });
const exportMenu = async (name) => {
  await card(name).locator('.disk-kebab > button').click();
  await card(name).getByText('Esporta', { exact: true }).click();
};

test('the update banner comes from the service, and so does the footer with its image', async () => {
  await page.locator('#agg-banner:not(.hidden)').waitFor();
  assert.equal(await page.locator('#agg-testo').textContent(), 'È disponibile Velmora 0.51.0.');
  assert.equal(await page.locator('#agg-nota').textContent(), ' novità');
  assert.equal(await served('GET /v1/versione'), true);
  await page.locator('#ad-footer:not(.hidden)').waitFor();
  await page.waitForFunction(() => $('ad-footer-img').complete && $('ad-footer-img').naturalWidth === 2);
  assert.match(await page.locator('#ad-footer-img').getAttribute('src'), /^data:image\/png;base64,/);
  assert.equal(await page.locator('#ad-footer-headline').textContent(), 'Più spazio');
  assert.equal(await served('GET /v1/ads/asset'), true);
  await screenshot(page, 'e2e-servizi');
});

test('a rating reaches the service', async () => {
  await page.evaluate(() => openFeedbackDialog());
  await page.click('#feedback-stars [data-r="4"]');
  await dialogWith('Grazie per il tuo voto!');
  await page.click('#confirm-ok');
  assert.equal(await served('POST /v1/feedback'), true);
});

test('a disk with a file: a ZIP that unzip accepts, a package imported back under a free name, '
  + 'then the backup', { skip: !fuseOpens() && 'no /dev/fuse here' }, async () => {
  await page.locator('#onboarding-tipi .type-card[data-tipo="local"]').click();
  await page.click('#crea-avanti-2');
  await page.fill('#create-name', 'Foto');
  await page.click('#crea-avanti-3');
  await page.click('#create-go');
  await card('Foto').waitFor();
  await card('Foto').getByRole('button', { name: 'Monta', exact: true }).click();
  await card('Foto').locator('.badge.ok').waitFor({ timeout: 60000 });
  const letter = (await card('Foto').locator('.badge.ok').textContent()).match(/([A-Z]):/)[1];
  writeFileSync(join(driveFolder(program, letter), 'foto.bin'), randomBytes(16 * 1048576));
  await sleep(3000);
  await card('Foto').getByRole('button', { name: 'Chiudi', exact: true }).click();
  await card('Foto').locator('.badge:text-is("Non montato")').waitFor({ timeout: 60000 });

  const zip = join(program.folder, 'foto.zip');
  await exportMenu('Foto');
  await page.locator('#confirm-nota .scelta', { hasText: 'In un file ZIP' }).click();
  nextPath = zip;
  await page.click('#confirm-ok');
  await dialogWith(zip);
  await page.click('#confirm-ok');
  await dialogWith('Esportati 1 file');
  await page.click('#confirm-ok');
  const check = spawnSync('unzip', ['-t', zip], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  assert.match(check.stdout, /foto\.bin/);

  // Not named after a disk: the import's operation goes by the file's name, and a card of that
  // name would carry its badge instead of a provisional card.
  const pacchetto = join(program.folder, 'archivio.velmora');
  await exportMenu('Foto');
  await page.locator('#confirm-nota .scelta', { hasText: 'Pacchetto cifrato' }).click();
  nextPath = pacchetto;
  await page.click('#confirm-ok');
  await dialogWith(pacchetto);
  await page.click('#confirm-ok');
  await dialogWith('Pacchetto esportato');
  await page.click('#confirm-ok');

  const backup = join(program.folder, 'velmora-backup.zip');
  nextPath = backup;
  await page.getByRole('button', { name: 'Esporta backup', exact: true }).click();
  await page.waitForFunction(() => $('disks-err').classList.contains('ok-msg'), null, { timeout: 60000 });
  assert.equal(await page.locator('#disks-err').textContent(), `Backup salvato in ${backup}`);
  assert.equal(spawnSync('unzip', ['-t', backup]).status, 0);

  // The disk goes for good, and a new empty one takes its name.
  await page.evaluate(async () => {
    await window.velmora.invoke('delete_disk', { name: 'Foto', space: 'local' });
    await window.velmora.invoke('purge_disk', { name: 'Foto', space: 'local' });
    await window.velmora.invoke('create_disk', { name: 'Foto' });
    await loadDisks();
  });
  nextPath = pacchetto;
  await page.evaluate(() => {
    window.provvisoriaVista = false;
    // A small disk imports within one 700 ms round of the operations poll: rounds every 20 ms.
    window.giriRapidi = setInterval(tickOperazioni, 20);
    new MutationObserver(() => {
      if (document.querySelector('.disk.provvisoria')) window.provvisoriaVista = true;
    }).observe($('disk-list'), { childList: true, subtree: true });
  });
  await page.getByRole('button', { name: 'Importa pacchetto', exact: true }).click();
  await dialogWith(`Pacchetto: ${pacchetto}`);
  await page.locator('#confirm-nota .scelta', { hasText: 'questo PC' }).click();
  await dialogWith('Con che nome vuoi importarlo?');
  assert.equal(await page.inputValue('#confirm-input'), 'Foto');
  await page.click('#confirm-ok');
  await dialogWith('Esiste già un disco chiamato «Foto»');
  await page.click('#confirm-ok');
  await dialogWith('Con che nome vuoi importarlo?');
  await page.fill('#confirm-input', 'Foto copia');
  await page.click('#confirm-ok');
  await dialogWith('Disco importato.');
  await page.evaluate(() => clearInterval(window.giriRapidi));
  assert.equal(await page.evaluate(() => window.provvisoriaVista), true, 'the provisional card came');
  assert.equal(await page.locator('.disk.provvisoria').count(), 0, 'and went');
  await page.click('#confirm-ok');
  await card('Foto copia').waitFor();
  nextPath = null;
});
