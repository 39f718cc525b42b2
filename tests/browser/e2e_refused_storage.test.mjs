// A disk on a WebDAV storage that starts refusing writes while it is mounted, end to end against
// the real program, the real drive, Apache's mod_dav and the fake account service program:
// nothing copied meanwhile is lost, the card says why the changes are not stored, the close asks
// first, and once the storage takes writes again every file reads back as it was written.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startDavServer } from './dav_server.mjs';
import { createLocalSpace, linkAccount, openPage, screenshot } from './page_harness.mjs';
import {
  dataFolderFor, driveFolder, fuseOpens, releaseDrives, startAccountService, startBrowser,
  startProgram,
} from './velmora_program.mjs';

const PASSWORD = 'Storage-Rifiuta-2026';
const EMAIL = 'ada@example.com';

let dav;
let service;
let folder;
let program;
let browser;
let page;

before(async () => {
  if (!fuseOpens()) return;
  dav = await startDavServer('utente', 'segreto-dav');
  service = await startAccountService([]);
  folder = dataFolderFor(service.url);
  program = await startProgram({ folder });
  browser = await startBrowser();
  ({ page } = await openPage(browser, program, { real: true, started: false }));
  await createLocalSpace(page, PASSWORD);
  await linkAccount(page, EMAIL, PASSWORD);
  // Reports are asked about at the first failure: answered beforehand, as a user would have.
  await call('diag_consent_set', { mode: 'manual' });
});

after(async () => {
  await browser?.close();
  if (program) releaseDrives(program);
  await program?.stop();
  service?.stop();
  dav?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const call = (cmd, args) => page.evaluate(([c, a]) => invoke(c, a), [cmd, args]);
const card = (name) => page.locator('.disk')
  .filter({ has: page.locator('.disk-nome', { hasText: name }) });

function patterned(length, seed) {
  const bytes = Buffer.alloc(length);
  let x = seed;
  for (let i = 0; i < length; i += 1) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

// What the test writes onto the drive while the storage refuses: a file larger than a chunk and
// small files, which the drive answers before their upload.
const WRITTEN = {
  'grande.bin': patterned(3 << 20, 1),
  ...Object.fromEntries([0, 1, 2, 3, 4].map((n) => [`piccolo${n}.txt`, Buffer.from(`piccolo ${n}`)])),
};

async function makeDisk(name, ephemeral) {
  await call('create_byo_disk', {
    name,
    backends: [{ kind: 'webdav', base_url: dav.url, username: 'utente', password: 'segreto-dav' }],
    data: 1,
    parity: 0,
    ephemeral,
  });
  await page.evaluate(() => loadDisks());
}

async function mountFromCard(name) {
  await card(name).getByRole('button', { name: 'Monta', exact: true }).click();
  await card(name).locator('.badge.ok').waitFor({ timeout: 60000 });
  return driveFolder(program, (await card(name).locator('.badge.ok').textContent()).match(/([A-Z]):/)[1]);
}

// When the test last wrote onto a drive.
let lastWrite = 0;

function writeWhileRefused(drive) {
  writeFileSync(join(drive, 'prima.txt'), 'scritto prima');
  dav.refuseWrites(true);
  for (const [file, bytes] of Object.entries(WRITTEN)) writeFileSync(join(drive, file), bytes);
  lastWrite = Date.now();
}

// Past the close's settling window after the last write, however long the steps since took.
const pastSettlingWindow = () => page.waitForTimeout(Math.max(0, lastWrite + 2500 - Date.now()));

function assertReadBack(drive) {
  assert.deepEqual(readdirSync(drive).sort(), ['prima.txt', ...Object.keys(WRITTEN)].sort());
  assert.equal(readFileSync(join(drive, 'prima.txt'), 'utf8'), 'scritto prima');
  for (const [file, bytes] of Object.entries(WRITTEN)) {
    assert.ok(readFileSync(join(drive, file)).equals(bytes), `${file} reads back as written`);
  }
}

test('a cached disk: the card shows the refusal, the close asks, nothing is lost', async (t) => {
  if (!fuseOpens()) return t.skip('/dev/fuse cannot be opened here');
  await makeDisk('Dav', false);
  const drive = await mountFromCard('Dav');
  writeWhileRefused(drive);

  const refusal = card('Dav').locator('.disk-upload.rifiutato');
  await refusal.waitFor({ timeout: 60000 });
  assert.match(await refusal.textContent(), /^ ?Modifiche non salvate sullo storage: /);
  // In the user's words whatever the server answered (403 as root, 500 otherwise): the request
  // and the status stay in the diagnostic log.
  assert.doesNotMatch(await refusal.textContent(), /PUT |\b[45]\d\d\b/);
  await screenshot(page, 'storage-rifiuta');

  await pastSettlingWindow();
  await card('Dav').getByRole('button', { name: 'Chiudi', exact: true }).click();
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.equal(await page.locator('#confirm-title').textContent(), 'Modifiche non ancora salvate');
  await page.click('#confirm-cancel');
  assert.equal(readdirSync(drive).length, Object.keys(WRITTEN).length + 1, 'still mounted');

  await card('Dav').getByRole('button', { name: 'Chiudi', exact: true }).click();
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  await page.click('#confirm-ok');
  await page.waitForFunction(() => invoke('upload_status', { name: 'Dav', space: 'cloud' })
    .then((s) => s === null || s.closing));
  // The storage takes writes again; the next mount finds every file whole.
  dav.refuseWrites(false);
  await page.waitForFunction(() => invoke('upload_status', { name: 'Dav', space: 'cloud' })
    .then((s) => s === null), null, { timeout: 60000 });
  await page.evaluate(() => loadDisks());
  assertReadBack(await mountFromCard('Dav'));
  await call('unmount_disk', { name: 'Dav', space: 'cloud', force: true });
});

test('an online-only disk keeps what the storage refused until it takes it', async (t) => {
  if (!fuseOpens()) return t.skip('/dev/fuse cannot be opened here');
  await makeDisk('Volatile', true);
  const drive = await mountFromCard('Volatile');
  writeWhileRefused(drive);
  await page.waitForFunction(() => invoke('upload_status', { name: 'Volatile', space: 'cloud' })
    .then((s) => s && s.errore), null, { timeout: 60000 });
  await pastSettlingWindow();
  await call('unmount_disk', { name: 'Volatile', space: 'cloud', force: true });
  await page.waitForFunction(() => invoke('upload_status', { name: 'Volatile', space: 'cloud' })
    .then((s) => s === null), null, { timeout: 60000 });

  dav.refuseWrites(false);
  await page.evaluate(() => loadDisks());
  const again = await mountFromCard('Volatile');
  assertReadBack(again);
  await call('unmount_disk', { name: 'Volatile', space: 'cloud', force: true });
  await page.waitForFunction(() => invoke('upload_status', { name: 'Volatile', space: 'cloud' })
    .then((s) => s === null), null, { timeout: 60000 });
  // Mounted once more after the drain stored it all, it still reads back whole.
  await page.evaluate(() => loadDisks());
  assertReadBack(await mountFromCard('Volatile'));
});

test('a storage that stops answering under a mounted disk is told on its card', async (t) => {
  if (!fuseOpens()) return t.skip('/dev/fuse cannot be opened here');
  await makeDisk('Fermo', false);
  const drive = await mountFromCard('Fermo');
  writeFileSync(join(drive, 'prima.txt'), 'scritto prima');
  await dav.halt();
  const written = patterned(300 << 10, 7);
  writeFileSync(join(drive, 'durante.bin'), written);

  const line = card('Fermo').locator('.disk-upload.rifiutato');
  await line.waitFor({ timeout: 60000 });
  assert.match(await line.textContent(),
    /^ ?Modifiche non salvate sullo storage: Lo storage non risponde: controlla l'indirizzo e la connessione\.$/);
  // The offline notice comes too; answered, it leaves the card to the test.
  await page.locator('#confirm-overlay:not(.hidden)').waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#confirm-title').textContent(), 'Backend non raggiungibile');
  await page.click('#confirm-ok');

  await dav.resume();
  await line.waitFor({ state: 'detached', timeout: 90000 });
  await page.waitForFunction(() => invoke('upload_status', { name: 'Fermo', space: 'cloud' })
    .then((s) => s && s.pending === 0 && !s.errore), null, { timeout: 90000 });
  await call('unmount_disk', { name: 'Fermo', space: 'cloud', force: true });
  await page.waitForFunction(() => invoke('upload_status', { name: 'Fermo', space: 'cloud' })
    .then((s) => s === null), null, { timeout: 60000 });
  await page.evaluate(() => loadDisks());
  const again = await mountFromCard('Fermo');
  assert.equal(readFileSync(join(again, 'prima.txt'), 'utf8'), 'scritto prima');
  assert.ok(readFileSync(join(again, 'durante.bin')).equals(written), 'what was written meanwhile reads back');
  await call('unmount_disk', { name: 'Fermo', space: 'cloud', force: true });
});

test('the storage notice of an online-only disk goes once what waited is stored', async (t) => {
  if (!fuseOpens()) return t.skip('/dev/fuse cannot be opened here');
  await makeDisk('Sospeso', true);
  const drive = await mountFromCard('Sospeso');
  await dav.halt();
  const written = patterned(300 << 10, 11);
  writeFileSync(join(drive, 'durante.bin'), written);
  await page.waitForFunction(() => invoke('upload_status', { name: 'Sospeso', space: 'cloud' })
    .then((s) => s && s.errore), null, { timeout: 60000 });
  // The list drawn again while the storage is away, as many of the page's steps draw it.
  await page.evaluate(() => loadDisks());
  const notice = card('Sospeso').getByText(/^ ?Modifiche non salvate sullo storage: Lo storage non risponde/);
  await notice.first().waitFor({ timeout: 30000 });
  await page.locator('#confirm-overlay:not(.hidden)').waitFor({ timeout: 30000 });
  await page.click('#confirm-ok');

  await dav.resume();
  await page.waitForFunction(() => invoke('upload_status', { name: 'Sospeso', space: 'cloud' })
    .then((s) => s && s.pending === 0 && !s.errore), null, { timeout: 90000 });
  // No reload: the card follows the disk's own status.
  await notice.first().waitFor({ state: 'detached', timeout: 90000 });
  await call('unmount_disk', { name: 'Sospeso', space: 'cloud', force: true });
  await page.waitForFunction(() => invoke('upload_status', { name: 'Sospeso', space: 'cloud' })
    .then((s) => s === null), null, { timeout: 60000 });
  await page.evaluate(() => loadDisks());
  assert.ok(readFileSync(join(await mountFromCard('Sospeso'), 'durante.bin')).equals(written),
    'what was written meanwhile reads back');
  await call('unmount_disk', { name: 'Sospeso', space: 'cloud', force: true });
});
