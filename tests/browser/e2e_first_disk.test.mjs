// A new user's first run, end to end against the real program with nothing answered by the
// test: the beta conditions, the local space with its recovery key copied, the disk "Disco"
// made with the wizard, mounted from its card and written to (where /dev/fuse opens) while its
// card follows the copy, closed, the session locked and unlocked, and the card showing the
// larger used size.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, screenshot } from './page_harness.mjs';
import {
  driveFolder, fuseOpens, releaseDrives, startBrowser, startProgram,
} from './velmora_program.mjs';

let program;
let browser;

before(async () => {
  program = await startProgram();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  if (program) releaseDrives(program);
  await program?.stop();
});

const PASSWORD = 'Prima-Volta-2026';
const disco = (page) => page.locator('.disk').filter({ has: page.locator('.disk-nome', { hasText: 'Disco' }) });
const used = (page) => disco(page).locator('.m-val').first().textContent();

test('create the space, save the key by copying it, make and mount "Disco", lock and unlock',
  async () => {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'],
      { origin: `http://127.0.0.1:${program.port}` });
    const { page } = await openPage(browser, program, { real: true, started: false });
    await page.locator('#confirm-overlay').waitFor();
    await page.click('#confirm-ok');
    await page.locator('#auth:not(.hidden)').waitFor();
    await page.evaluate(() => scegliLingua('it'));
    await page.fill('#pw', PASSWORD);
    await page.fill('#pw2', PASSWORD);
    await page.check('#ack');
    await page.click('#auth-btn');
    await page.locator('#auth-passo2').waitFor();
    const key = await page.locator('#recovery-value').textContent();
    await page.click('#recovery-copy');
    await page.waitForFunction(() => $('recovery-copy').textContent === 'Copiato');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), key);
    await page.check('#recovery-ack');
    await page.click('#recovery-done');
    await page.click('#cloudstep-later');
    await page.click('#confirm-ok');
    await page.locator('#onboarding:not(.hidden)').waitFor();

    await page.locator('#onboarding-tipi .type-card[data-tipo="local"]').click();
    await page.click('#crea-avanti-2');
    await page.fill('#create-name', 'Disco');
    await page.click('#crea-avanti-3');
    await page.click('#create-go');
    await disco(page).waitFor();
    const before = await used(page);
    assert.match(before, /^0 B · 0%$/);

    if (fuseOpens()) {
      await disco(page).getByRole('button', { name: 'Monta', exact: true }).click();
      await disco(page).locator('.badge.ok').waitFor({ timeout: 60000 });
      const letter = (await disco(page).locator('.badge.ok').textContent()).match(/([A-Z]):/)[1];
      const drive = driveFolder(program, letter);
      // The list drawn after the mount has settled: what follows comes from the card's own poll.
      await page.waitForTimeout(3000);
      writeFileSync(join(drive, 'nota.bin'), Buffer.alloc(3 * 1024 * 1024, 7));
      mkdirSync(join(drive, 'foto'));
      for (let n = 0; n < 20; n += 1) writeFileSync(join(drive, 'foto', `f${n}.txt`), `foto ${n}`);
      const lastWrite = Date.now();
      // The card follows the mounted disk on its own, long before any save or refresh.
      await disco(page).locator('.disk-conteggi', { hasText: '21 file · 1 cartelle' })
        .waitFor({ timeout: 5000 });
      const deadline = Date.now() + 5000;
      while (await used(page) === before && Date.now() < deadline) await page.waitForTimeout(200);
      assert.notEqual(await used(page), before, 'the used size follows the copy');
      await screenshot(page, 'e2e-montato');
      // A close right after a write is refused as a copy in progress: the user waits a moment.
      await page.waitForTimeout(Math.max(0, lastWrite + 3000 - Date.now()));
      await disco(page).getByRole('button', { name: 'Chiudi', exact: true }).click();
      await disco(page).locator('.badge:text-is("Non montato")').waitFor({ timeout: 60000 });
    }

    await page.click('#local-logout');
    await page.locator('#auth:not(.hidden)').waitFor();
    assert.equal(await page.locator('#auth-btn').textContent(), 'Sblocca');
    await page.fill('#pw', PASSWORD);
    await page.press('#pw', 'Enter');
    await disco(page).waitFor();
    if (fuseOpens()) assert.notEqual(await used(page), before, 'the card shows the larger used size');
    await page.close();
  });
