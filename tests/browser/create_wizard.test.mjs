// The disk creation wizard: the types and why one is not offered, the name and size checks, a
// real local disk with its declared size, an own storage over S3, two OAuth links, a consent
// given up, and a late destination answer. The cloud's state and the providers are answered here.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const PASSWORD = 'Lunga-Password-42';
const online = { cloud_status: () => ({ connected: true, online: true, email: 'a@example.com' }),
  cloud_probe: () => true, capacita: () => ({ cloud_velmora: true, beta: false, diagnostica: false }) };

// The disk view with the wizard's answers, signed in to the real local space.
async function wizardPage(answers = {}) {
  const opened = await openPage(browser, program, { answers: { lingua_get: () => 'it', ...answers } });
  await opened.page.evaluate(async (password) => {
    if (!(await window.velmora.invoke('has_account'))) await window.velmora.invoke('create', { password });
    else await window.velmora.invoke('login', { password });
    await openDisks();
  }, PASSWORD);
  return opened;
}

const bothPalettes = async (page, name) => {
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `${name}-${tema}`);
  }
};

async function openWizard(page) {
  await page.evaluate(() => openCreatePanel());
  await page.waitForFunction(() => document.querySelector('#create-types .type-card') !== null);
}

const typeCard = (page, tipo) => page.locator(`#create-types .type-card[data-tipo="${tipo}"]`);
const forward = (page, phase) => page.click(`#crea-avanti-${phase}`);

test('each cloud condition that fails names itself; a build without the cloud type hides it',
  async () => {
    const cases = [
      [{ cloud_status: () => ({ connected: false }) }, 'Abilita prima il cloud (chip in alto)'],
      [{ cloud_status: () => ({ connected: true, online: false }) }, 'Sessione offline: riconnettiti'],
      [{ cloud_status: () => ({ connected: true, online: true }), cloud_probe: () => false },
        'Server Velmora non raggiungibile'],
    ];
    for (const [answers, reason] of cases) {
      const { page } = await wizardPage({ ...online, ...answers });
      await openWizard(page);
      for (const tipo of ['velmora', 'byo']) {
        assert.equal(await typeCard(page, tipo).locator('.type-motivo').textContent(), reason, tipo);
      }
      assert.equal(await typeCard(page, 'local').locator('.type-motivo').count(), 0);
      await page.close();
    }
    const { page } = await wizardPage({ ...online,
      capacita: () => ({ cloud_velmora: false, beta: false, diagnostica: false }) });
    await openWizard(page);
    assert.deepEqual(await page.locator('#create-types .type-card').evaluateAll(
      (cards) => cards.map((c) => c.dataset.tipo)), ['local', 'byo']);
    await page.close();
  });

test('a local disk: the name is checked without case, and 1 GB is declared in bytes', async () => {
  const { page, callsOf } = await wizardPage();
  // The search box's text, with a trailing blank, becomes the proposed name.
  await page.evaluate(() => { diskNames = ['foto']; $('new-name').value = 'Documenti '; });
  await openWizard(page);
  await bothPalettes(page, 'crea-tipo');
  assert.equal(await page.locator('#crea-avanti-1').isDisabled(), true);
  await typeCard(page, 'local').focus();
  await page.keyboard.press('Enter');
  assert.equal(await typeCard(page, 'local').getAttribute('aria-checked'), 'true');
  await forward(page, 1);
  await page.waitForFunction(() => !$('create-dest-fissa').textContent.includes('caricamento…'));
  await bothPalettes(page, 'crea-storage-locale');
  await forward(page, 2);
  assert.equal(await page.inputValue('#create-name'), 'Documenti');
  assert.equal(await page.locator('#create-mode-row').isVisible(), false);
  await page.fill('#create-name', 'FOTO');
  assert.equal(await page.locator('#create-nome-msg').textContent(), 'Esiste già un disco con questo nome.');
  assert.equal(await page.locator('#crea-avanti-3').isDisabled(), true);
  await page.fill('#create-name', 'Disco uno');
  await bothPalettes(page, 'crea-disco');
  await forward(page, 3);
  assert.match(await page.locator('#create-riepilogo').textContent(), /1,00 GB/);
  await bothPalettes(page, 'crea-conferma');
  await page.click('#create-go');
  await page.locator('#create-overlay.hidden').waitFor({ state: 'attached' });
  assert.deepEqual(callsOf('create_disk')[0].args, { name: 'Disco uno' });
  assert.deepEqual(callsOf('imposta_dimensione_disco')[0].args,
    { name: 'Disco uno', space: 'local', byte: 1073741824 });
  const listed = await page.evaluate(() => window.velmora.invoke('list_disks'));
  assert.equal(listed.find((disk) => disk.name === 'Disco uno').dimensione, 1073741824);
  await page.close();
});

// Up to the summary of a local disk with a size typed in the field.
async function localDiskWithSize(page, name, size, unit) {
  await openWizard(page);
  await typeCard(page, 'local').click();
  await forward(page, 1);
  await forward(page, 2);
  await page.fill('#create-name', name);
  await page.fill('#create-size', size);
  await page.selectOption('#create-size-unit', { label: unit });
  await forward(page, 3);
}

test('a size that cannot be declared is refused before any disk exists; empty declares none',
  async () => {
    const refused = 'Scrivi una capacità maggiore di zero e fino a 8.192,00 TB, oppure lascia vuoto '
      + 'il campo per non dichiararla.';
    const cases = [
      ['0', 'GB', refused], ['-5', 'GB', refused], ['999999999999', 'GB', refused],
      ['8193', 'TB', refused], ['0.0000001', 'MB', refused],
      ['8192', 'TB', 9007199254740992], ['', 'GB', null],
    ];
    const { page, callsOf } = await wizardPage({ create_disk: () => null, imposta_dimensione_disco: () => null });
    for (const [size, unit, outcome] of cases) {
      const name = `Disco ${size} ${unit}`;
      await localDiskWithSize(page, name, size, unit);
      if (typeof outcome === 'string') {
        assert.equal(await page.locator('#create-err').textContent(), outcome, `${size} ${unit}`);
        assert.equal(await page.locator('#create-step-form').isVisible(), true, 'stays on the size');
        // Nor does the create button take it, should the field change behind the summary.
        await page.fill('#create-size', '1');
        await forward(page, 3);
        await page.evaluate((value) => { $('create-size').value = value; }, size);
        await page.click('#create-go');
        assert.equal(await page.locator('#create-err').textContent(), outcome, `${size} ${unit}`);
        await page.evaluate(() => closeCreate());
        continue;
      }
      await page.click('#create-go');
      await page.locator('#create-overlay.hidden').waitFor({ state: 'attached' });
      assert.deepEqual(callsOf('create_disk').at(-1).args, { name });
      const sizes = callsOf('imposta_dimensione_disco').filter((call) => call.args.name === name);
      assert.deepEqual(sizes.map((call) => call.args.byte), outcome === null ? [] : [outcome]);
    }
    assert.equal(callsOf('create_disk').length, 2, 'only the two sizes that can be declared');
    await page.close();
  });

test('S3 with an empty region sends us-east-1, and its secret is not kept once answered', async () => {
  const { page, callsOf } = await wizardPage({ ...online, oauth_linked: () => false,
    create_byo_disk: () => null, imposta_dimensione_disco: () => null });
  await openWizard(page);
  await typeCard(page, 'byo').click();
  await forward(page, 1);
  await bothPalettes(page, 'crea-fornitori');
  assert.equal(await page.locator('#crea-avanti-2').isDisabled(), true);
  await page.click('#byo-more summary');
  await page.locator('.byo-card[data-provider="s3"]').click();
  const values = { endpoint: 'https://s3.example.com', bucket: 'dischi', access: 'AK', secret: 'S3-segreto' };
  for (const [key, value] of Object.entries(values)) await page.fill(`.byo-f[data-key="${key}"]`, value);
  await bothPalettes(page, 'crea-fornitore-s3');
  assert.equal(await page.locator('#crea-avanti-2').textContent(), 'Imposta');
  await forward(page, 2);
  assert.match(await page.locator('.byo-card[data-provider="s3"] .byo-stato').textContent(), /Impostato/);
  await forward(page, 2);
  await page.fill('#create-name', 'Su S3');
  assert.equal(await page.locator('#crea-avanti-3').isDisabled(), true, 'a mode is chosen first');
  await page.click('label:has(#create-online)');
  await forward(page, 3);
  await page.click('#create-go');
  await page.locator('#create-overlay.hidden').waitFor({ state: 'attached' });
  assert.deepEqual(callsOf('create_byo_disk')[0].args, {
    name: 'Su S3', data: 1, parity: 0, ephemeral: true,
    backends: [{ kind: 's3', endpoint: 'https://s3.example.com', region: 'us-east-1', bucket: 'dischi',
      access: 'AK', secret: 'S3-segreto' }],
  });
  const kept = await page.evaluate(() => byoStati.s3.valori);
  assert.deepEqual(kept, { endpoint: 'https://s3.example.com', region: '', bucket: 'dischi', access: 'AK' });
  await page.close();
});

test('two OAuth links both stay linked; the last one is the chosen', async () => {
  const linked = new Set();
  const { page, callsOf } = await wizardPage({ ...online,
    oauth_linked: (args) => linked.has(args.provider),
    gdrive_connect: () => { linked.add('gdrive'); return { account_label: 'g@example.com' }; },
    onedrive_connect: () => { linked.add('onedrive'); return { account_label: 'o@example.com' }; },
  });
  await openWizard(page);
  await typeCard(page, 'byo').click();
  await forward(page, 1);
  for (const provider of ['gdrive', 'onedrive']) {
    await page.locator(`.byo-card[data-provider="${provider}"]`).click();
    assert.equal(await page.locator('#crea-avanti-2').textContent(), 'Collega');
    await forward(page, 2);
    await page.locator(`.byo-card[data-provider="${provider}"].sel .byo-stato`).waitFor();
  }
  assert.deepEqual(await page.locator('.byo-card .byo-stato').allTextContents(),
    ['Collegato · g@example.com', 'Collegato · o@example.com']);
  assert.equal(await page.locator('.byo-card.sel').getAttribute('data-provider'), 'onedrive');
  assert.equal(callsOf('gdrive_connect').length, 1);
  await page.locator('.byo-card[data-provider="gdrive"]').click();
  assert.match(await page.locator('#byo-fields').textContent(), /già autorizzato/);
  await forward(page, 2);
  assert.equal(callsOf('gdrive_connect').length, 1, 'no second consent');
  await page.close();
});

test('going back while the consent waits cancels it', async () => {
  let refuse;
  const { page, callsOf } = await wizardPage({ ...online, oauth_linked: () => false,
    gdrive_connect: () => new Promise((resolve) => { refuse = resolve; }),
    gdrive_connect_cancel: () => {
      refuse({ error: '\u0001I18N\u0001err.oauth.annullato\u0001provider=Google Drive\u0001Annullato.' });
      return null;
    },
  });
  await openWizard(page);
  await typeCard(page, 'byo').click();
  await forward(page, 1);
  await page.locator('.byo-card[data-provider="gdrive"]').click();
  await forward(page, 2);
  await page.waitForFunction(() => $('byo-providers').classList.contains('attende'));
  await page.click('#create-provider-azioni [data-passo-indietro]');
  await page.waitForFunction(() => !$('byo-providers').classList.contains('attende'));
  assert.equal(callsOf('gdrive_connect_cancel').length, 1);
  assert.equal(await page.locator('#byo-step-provider').isVisible(), true);
  await page.close();
});

test('a destination answer that comes after a newer query is dropped', async () => {
  const held = [];
  const { page } = await wizardPage({ ...online,
    spazio_destinazione: (args) => new Promise((resolve) => { held.push({ args, resolve }); }) });
  await openWizard(page);
  await typeCard(page, 'local').click();
  await forward(page, 1);
  await page.click('#create-provider-azioni [data-passo-indietro]');
  await typeCard(page, 'velmora').click();
  await forward(page, 1);
  while (held.length < 2) await page.waitForTimeout(50);
  held[1].resolve({ dove: 'a@example.com', libero: 5 * 1073741824 });
  await page.waitForFunction(() => $('create-dest-fissa').textContent.includes('5,00 GB'));
  held[0].resolve({ dove: '/home/utente', libero: 1024 });
  await page.waitForTimeout(200);
  const shown = await page.locator('#create-dest-fissa').textContent();
  assert.match(shown, /a@example\.com/);
  assert.doesNotMatch(shown, /utente/);
  await page.close();
});
