// A disk on a storage of the user's own, end to end against the real program and the fake
// account service program: the S3 storage set up in the wizard answers nothing, so its trial
// refuses the creation, the page shows why in the user's words, keeps no secret of the storage,
// and no disk is left in the list.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { test } from 'node:test';
import { createLocalSpace, linkAccount, openPage, screenshot } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

const EMAIL = 'ada@example.com';
const PASSWORD = 'Storage-Rifiutato-2026';

shareProgramAndBrowser([]);

// A port of this computer that was free a moment ago, on which nothing listens.
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('an S3 storage that does not answer is refused at creation, in the user\'s words',
  async () => {
    const { page } = await openPage(browser, program, { real: true, started: false });
    await createLocalSpace(page, PASSWORD);
    await linkAccount(page, EMAIL, PASSWORD);

    await page.evaluate(() => openCreatePanel());
    const own = page.locator('#create-types .type-card.scegli[data-tipo="byo"]');
    await own.waitFor();
    await own.click();
    await page.click('#crea-avanti-1');
    await page.click('#byo-more summary');
    await page.locator('.byo-card[data-provider="s3"]').click();
    const values = { endpoint: `http://127.0.0.1:${await closedPort()}`, bucket: 'dischi',
      access: 'AK', secret: 'S3-segreto' };
    for (const [key, value] of Object.entries(values)) await page.fill(`.byo-f[data-key="${key}"]`, value);
    await page.click('#crea-avanti-2');
    await page.click('#crea-avanti-2');
    await page.fill('#create-name', 'Sul mio S3');
    await page.click('label:has(#create-online)');
    await page.click('#crea-avanti-3');
    await page.click('#create-go');

    await page.waitForFunction(() => $('create-err').textContent !== '');
    await screenshot(page, 'e2e-storage-rifiutato');
    assert.equal(await page.locator('#create-err').textContent(),
      'Lo storage non risponde: controlla l\'indirizzo e la connessione.');
    assert.equal(await page.locator('#create-overlay').isVisible(), true, 'the wizard stays open');
    const wizard = await page.evaluate(() => JSON.stringify({ supportoScelto, byoConfigurato, byoStati }));
    assert.equal(wizard.includes('S3-segreto'), false, `the page keeps the secret: ${wizard}`);
    assert.match(wizard, /"endpoint":"http:\/\/127\.0\.0\.1:/, 'the other fields stay typed');
    await page.click('#create-go');
    assert.equal(await page.locator('#create-step-provider').isVisible(), true,
      'creating again goes back to the storage, to type its secret');
    const names = await page.evaluate(async () => (await window.velmora.invoke('list_disks'))
      .map((disk) => disk.name));
    assert.deepEqual(names, []);
    await page.close();
  });
