// A linked install whose password was reset with the recovery key, end to end against the real
// program and the fake account service program: the unlock with the new password keeps the
// account (nothing is registered), the page says the cloud disks are not available and asks
// once for the account's password from before; given, the two are one again, the cloud disk is
// back in the list and the next unlock is online without asking.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createLocalSpace, linkAccount, openPage, screenshot } from './page_harness.mjs';
import { browser, program, service, shareProgramAndBrowser } from './velmora_program.mjs';

const EMAIL = 'ada@example.com';
const BEFORE = 'Prima-Della-Chiave-2026';
const AFTER = 'Dopo-La-Chiave-2026';

shareProgramAndBrowser([]);

const card = (page, name) => page.locator('.disk')
  .filter({ has: page.locator('.disk-nome', { hasText: name }) });

async function unlock(page, password) {
  await page.click('#local-logout');
  await page.locator('#auth:not(.hidden)').waitFor();
  await page.fill('#pw', password);
  await page.press('#pw', 'Enter');
  await page.locator('#disks:not(.hidden)').waitFor();
}

test('after a recovery the unlock asks once for the account password and mends the link', async () => {
  const { page } = await openPage(browser, program, { real: true, started: false });
  await createLocalSpace(page, BEFORE);
  await linkAccount(page, EMAIL, BEFORE);
  await page.evaluate(() => invoke('create_velmora_disk', { name: 'Nube', ephemeral: false }));
  await page.evaluate(() => loadDisks());
  await card(page, 'Nube').waitFor();
  const key = await page.evaluate((current) => invoke('generate_recovery', { current }), BEFORE);

  await page.click('#local-logout');
  await page.locator('#auth:not(.hidden)').waitFor();
  await page.click('#forgot-btn');
  await page.fill('#rec-key', key);
  await page.fill('#rec-np', AFTER);
  await page.fill('#rec-np2', AFTER);
  await page.click('#rec-save');
  await page.waitForFunction(() => $('auth-err').textContent.startsWith('Password reimpostata'));
  const registrations = service.lines.filter((line) => line.startsWith('POST /v1/register/')).length;
  await page.fill('#pw', AFTER);
  await page.press('#pw', 'Enter');

  await page.locator('#relink-overlay:not(.hidden)').waitFor({ timeout: 30000 });
  assert.match(await page.locator('#relink-testo').textContent(), /^L'account ada@example\.com non accetta/);
  assert.match(await page.locator('#cloud-ko-testo').textContent(),
    /^I dischi cloud di ada@example\.com non sono disponibili: Password del cloud non corretta\./);
  assert.equal(await page.locator('#cloud-chip').textContent(), ' ada@example.com (non collegato)');
  // The list drawn before the sign-out goes with the unlock's own load, which may come after the
  // account bar under load.
  await card(page, 'Nube').waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(service.lines.filter((line) => line.startsWith('POST /v1/register/')).length,
    registrations, 'nothing registered');
  await screenshot(page, 'ricollega-dopo-recovery');

  await page.fill('#relink-cloud-pw', BEFORE);
  await page.fill('#relink-pw', AFTER);
  await page.click('#relink-ok');
  await page.locator('#relink-overlay.hidden').waitFor({ state: 'attached', timeout: 60000 });
  // The list's own timed reload can bring the card back before the banner and the chip are
  // redrawn: what must hold is where the page settles.
  await card(page, 'Nube').waitFor();
  await page.locator('#cloud-ko-banner').waitFor({ state: 'hidden' });
  await page.waitForFunction((email) => $('cloud-chip').textContent === ` ${email} `, EMAIL);

  await unlock(page, AFTER);
  await card(page, 'Nube').waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#relink-overlay').isVisible(), false);
  await page.close();
});
