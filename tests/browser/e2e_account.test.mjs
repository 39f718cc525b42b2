// The account panels end to end, against the real program and the fake account service program
// with nothing answered by the test: a new local space links its account from the chip, verifies
// the e-mail with the code the service holds, registers a passkey with the application's own
// authenticator, confirmed in the page's prompt, and sets the strictest policy.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createLocalSpace, linkAccount, openPage, screenshot } from './page_harness.mjs';
import { browser, program, service, shareProgramAndBrowser } from './velmora_program.mjs';

const EMAIL = 'grace@example.com';
const PASSWORD = 'Seconda-Volta-2026';
const CODE = 'K7Q2ZP';

shareProgramAndBrowser(['--relying-party', process.env.VELMORA_PASSKEY_ORIGIN, '--verification-code', CODE]);

const textOf = (page, selector) => page.locator(selector).textContent();

test('link the account, verify the e-mail, add a passkey and set the policy', async () => {
  const { page } = await openPage(browser, program, { real: true, started: false });
  await createLocalSpace(page, PASSWORD);
  await page.waitForFunction(() => $('cloud-chip').textContent === 'Collega account Velmora');

  await linkAccount(page, EMAIL, PASSWORD);
  await page.waitForFunction(() => $('cloud-chip').classList.contains('unverified'));
  assert.equal(await textOf(page, '#cloud-chip'), ` ${EMAIL} `);

  await page.click('#cloud-chip');
  await page.click('#menu-verify');
  await page.locator('#verify-banner:not(.hidden)').waitFor();
  await page.click('#verify-send');
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  await page.click('#confirm-ok');
  await page.fill('#verify-code', CODE.toLowerCase());
  await page.click('#verify-confirm');
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.equal(await textOf(page, '#confirm-msg'), 'Email verificata. Grazie!');
  await page.click('#confirm-ok');
  assert.equal(await page.evaluate(() => $('cloud-chip').classList.contains('unverified')), false);
  assert.equal(await page.locator('#verify-banner').isVisible(), false);
  assert.ok(service.lines.includes('POST /v1/verify/confirm'));

  await page.click('#account-tab [data-tab="tab-sicurezza"]');
  await page.click('#sec-mfa > summary');
  await page.waitForFunction(() => $('mfa-status').textContent.startsWith('Non attiva.'));
  await page.fill('#mfa-nome', 'Questo PC');
  await page.click('#mfa-aggiungi');
  // This computer's passkey asks first, in the page's own prompt, for the space password.
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.equal(await textOf(page, '#confirm-title'), 'Conferma con la passkey di questo computer');
  assert.match(await textOf(page, '#confirm-msg'), new RegExp(`account ${EMAIL.replace('.', '\\.')}`));
  await screenshot(page, 'e2e-account-passkey-conferma');
  await page.fill('#confirm-input', PASSWORD);
  await page.click('#confirm-ok');
  await page.waitForFunction(() => $('mfa-msg').textContent === 'Passkey registrata.', null, { timeout: 60000 });
  await page.waitForFunction(() => $('mfa-status').textContent.startsWith('Attiva — 1 passkey registrata.'));
  assert.match(await textOf(page, '#mfa-lista'), /Questo PC — registrata il /);
  assert.equal(await textOf(page, '#mfa-stato-riga'), 'Attiva');
  await page.selectOption('#mfa-politica', '4');
  await page.waitForFunction(() => $('mfa-status').textContent.endsWith('Richiesta a ogni accesso a internet.'));
  assert.equal(await textOf(page, '#mfa-msg'), '');
  const state = await page.evaluate(() => invoke('mfa_stato'));
  assert.equal(state.politica, 4);
  assert.deepEqual(state.passkey.map((passkey) => passkey[1]), ['Questo PC']);
  await screenshot(page, 'e2e-account-mfa');
  await page.close();
});
