// The history and both bins end to end, against the real program with nothing answered by the
// test beyond the start's beta question: a file deleted on the drive comes back from the file
// bin, a restore point taken and restored brings a file's earlier content back (both where
// /dev/fuse opens), and a deleted disk comes back from the disk bin.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, screenshot } from './page_harness.mjs';
import {
  driveFolder, fuseOpens, releaseDrives, startBrowser, startProgram,
} from './velmora_program.mjs';

let program;
let browser;
let page;

const NAME = 'Storia';
const drive = () => driveFolder(program, 'Z');
const card = () => page.locator('.disk').filter({ has: page.locator('.disk-nome', { hasText: NAME }) });

async function mount() {
  await page.evaluate((name) => _rawInvoke('mount_disk', { name, drive: 'Z:', space: 'local' }), NAME);
}

// Closed through the page's own close; right after a write the close is refused as a copy in
// progress, so the user waits a moment and tries again.
async function unmount() {
  for (let attempt = 0; ; attempt++) {
    try {
      await page.evaluate((name) => unmountThenMaybePublish(name, 'local'), NAME);
      return;
    } catch (e) {
      if (!String(e).includes('err.disco.in_uso.appena') || attempt === 30) throw e;
      await page.waitForTimeout(1000);
    }
  }
}

before(async () => {
  program = await startProgram();
  browser = await startBrowser();
  ({ page } = await openPage(browser, program));
  await page.evaluate(async (name) => {
    await scegliLingua('it');
    await invoke('create', { password: 'Storia-Lunga-2026' });
    await invoke('create_disk', { name });
    await openDisks();
  }, NAME);
  await card().waitFor();
});

after(async () => {
  await browser?.close();
  if (program) releaseDrives(program);
  await program?.stop();
});

const mountTest = fuseOpens() ? test : test.skip;

mountTest('a file deleted on the drive comes back from the file bin', async () => {
  await mount();
  writeFileSync(join(drive(), 'nota.txt'), 'prima');
  writeFileSync(join(drive(), 'via.txt'), 'da ritrovare');
  unlinkSync(join(drive(), 'via.txt'));
  await unmount();
  await page.evaluate(() => loadDisks());
  await card().getByRole('button', { name: 'Cestino', exact: true }).click();
  const row = page.locator('#trash-body tbody tr').filter({ hasText: 'via.txt' });
  await row.waitFor();
  await row.click();
  await screenshot(page, 'e2e-cestino-file');
  await row.getByRole('button', { name: 'Ripristina' }).click();
  await page.locator('#trash-body p.muted').waitFor();
  assert.equal(await page.locator('#trash-err').textContent(), '');
  await page.click('#trash-close');
  await mount();
  assert.equal(readFileSync(join(drive(), 'via.txt'), 'utf8'), 'da ritrovare');
  await unmount();
});

mountTest('a restore point taken and restored brings the earlier content back', async () => {
  await page.evaluate((name) => openVersions(name, 'local'), NAME);
  await page.fill('#versions-label', 'prima della modifica');
  await page.click('#versions-create');
  await page.locator('#versions-status.ok-msg').waitFor({ timeout: 60000 });
  const point = page.locator('#versions-body tbody tr').filter({ hasText: 'prima della modifica' });
  await point.waitFor();
  await page.click('#versions-close');

  await mount();
  writeFileSync(join(drive(), 'nota.txt'), 'dopo');
  await unmount();
  assert.equal(existsSync(join(drive(), 'nota.txt')), false);

  await page.evaluate((name) => openVersions(name, 'local'), NAME);
  await point.getByRole('button', { name: 'Ripristina' }).click();
  await page.click('#confirm-ok');
  await page.locator('#versions-status.ok-msg').waitFor({ timeout: 60000 });
  assert.equal(await page.locator('#versions-err').textContent(), '');
  // The back end saved the state it replaced as a point of its own.
  await page.locator('#versions-body tbody tr').filter({ hasText: 'Prima di un ripristino' }).waitFor();
  await screenshot(page, 'e2e-cronologia');
  await page.click('#versions-close');
  await mount();
  assert.equal(readFileSync(join(drive(), 'nota.txt'), 'utf8'), 'prima');
  await unmount();
});

test('a deleted disk comes back from the disk bin', async () => {
  await page.evaluate((name) => invoke('delete_disk', { name, space: 'local' }), NAME);
  await page.evaluate(() => loadDisks());
  await card().waitFor({ state: 'detached' });
  await page.click('#disk-trash-btn');
  const row = page.locator('#disk-trash-body .trash-row').filter({ hasText: NAME });
  await row.waitFor();
  await row.getByRole('button', { name: 'Ripristina' }).click();
  await page.locator('#disk-trash-body p.muted').waitFor();
  assert.equal(await page.locator('#disk-trash-err').textContent(), '');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#disk-trash-overlay').isHidden(), true);
  await card().waitFor();
  assert.equal(await page.locator('#disk-trash-btn').isHidden(), true);
});
