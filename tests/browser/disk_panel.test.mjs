// The disk panel's five tabs: the description counter, the save gate, what a mounted or closing
// disk blocks, the offline cache and the panel closing when its disk goes. The disk records
// carry markup in their names and descriptions, which must stay text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const GB = 1073741824;
const PAYLOAD = '<img src=x onerror=window.__x=1>';
const LOCAL = `Locale ${PAYLOAD}`;
const base = { files: 1234, dirs: 5, logical_bytes: 2 * GB, physical_bytes: GB, mounted_on: '', closing: false, is_byo: false, byo_provider: null, description: '' };
const DISKS = [
  { ...base, name: LOCAL, space: 'local', description: PAYLOAD, dimensione: null },
  { ...base, name: 'Montato', space: 'cloud', is_byo: true, byo_provider: 'Dropbox', mounted_on: 'Z:', dimensione: 10 * GB },
  { ...base, name: 'In chiusura', space: 'cloud', is_byo: true, byo_provider: 'Dropbox', closing: true, dimensione: 10 * GB },
  { ...base, name: 'Nuvola', space: 'cloud', dimensione: 2 * GB },
];
const SIZES = {
  [LOCAL]: { dimensione: null, occupato: 5 * GB, libero_supporto: null },
  Montato: { dimensione: 10 * GB, occupato: GB, libero_supporto: 50 * GB },
  Nuvola: { dimensione: 2 * GB, occupato: GB, libero_supporto: 20 * GB },
};

function answers(state, extra = {}) {
  return {
    lingua_get: () => 'it',
    has_account: () => true,
    list_disks: () => state.disks,
    cloud_status: () => ({ connected: true, online: true, email: 'a@example.com' }),
    email_verified: () => true,
    dimensione_disco: (args) => SIZES[args.name] || { error: 'Disco non raggiungibile.' },
    rename_disk: () => null,
    imposta_dimensione_disco: () => null,
    cache_stats: () => state.cache,
    pending_status: () => state.pending,
    publish_disk: () => ({ error: 'storage non raggiungibile' }),
    clear_cache: () => null,
    pin_disk: () => ({ error: 'Sei offline.' }),
    upload_status: () => null,
    free_drives: () => ['Z:'],
    trashed_disks: () => [],
    spazio_supporti: () => [],
    supporti_del_disco: () => [],
    stato_operazioni: () => [],
    sessione_stato: () => ({ scaduta: false }),
    reclaim_active: () => 0,
    ...extra,
  };
}

async function panelPage(extra) {
  const state = { disks: DISKS, cache: null, pending: { has_pending: false, files: 0, chunks: 0 } };
  // Tall enough for every card: scrolling the list closes an open card menu.
  const opened = await openPage(browser, program,
    { answers: answers(state, extra), viewport: { width: 980, height: 1200 } });
  await opened.page.evaluate(() => openDisks());
  await opened.page.locator('#disks:not(.hidden)').waitFor();
  // Until the list stops reloading (the storages' first answers redraw it once).
  for (let before = -1; before !== opened.callsOf('list_disks').length;) {
    before = opened.callsOf('list_disks').length;
    await opened.page.waitForTimeout(250);
  }
  return { ...opened, state };
}

// Opens the panel on the listed disk of that name, through its card's menu.
async function openPanel(page, name) {
  const card = page.locator('.disk').filter({ has: page.locator('.disk-nome', { hasText: name }) });
  await card.locator('.kebab-btn').click();
  await card.getByRole('menuitem', { name: 'Impostazioni disco…' }).click();
  await page.locator('#disk-panel:not(.hidden)').waitFor();
}

const shown = (page, selector) => page.locator(selector).isVisible();
const textOf = (page, selector) => page.locator(selector).textContent();
const disabled = (page, ids) => page.evaluate((list) => list.map((id) => $(id).disabled), ids);
const note = (page, tab) => page.locator(`#${tab} .dp-bloccato`).textContent();

test('the description keeps 200 code points, the counter warns from 180, and the save gate', async () => {
  const { page, callsOf } = await panelPage();
  await openPanel(page, LOCAL);
  assert.equal(await textOf(page, '#dp-titolo'), `Impostazioni — ${LOCAL}`);
  assert.equal(await textOf(page, '#dp-sottotitolo'), 'Locale');
  assert.equal(await page.inputValue('#de-desc'), PAYLOAD);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'de-name');
  assert.equal(await shown(page, '#disk-tab [data-tab="dt-offline"]'), false, 'no Offline tab for a local disk');
  const counter = page.locator('.de-contatore');
  for (const [text, count, near] of [['😀' + 'a'.repeat(249), '200', true], ['a'.repeat(180), '180', true], ['a'.repeat(179), '179', false]]) {
    await page.fill('#de-desc', text);
    assert.equal(await textOf(page, '#de-count'), count);
    assert.equal(await counter.evaluate((el) => el.classList.contains('near')), near, count);
  }
  assert.equal(await page.evaluate(() => [...$('de-desc').value].length), 179);
  await page.fill('#de-desc', '😀' + 'a'.repeat(249));
  assert.equal(await page.evaluate(() => $('de-desc').value), '😀' + 'a'.repeat(199), 'an emoji counts once');

  await page.waitForFunction(() => $('de-size-info').textContent !== '');
  assert.equal(await textOf(page, '#de-size-info'), 'Occupati 5,00 GB · spazio sullo storage: non verificabile');
  assert.equal(await page.inputValue('#de-size'), '');
  assert.equal(await page.inputValue('#de-size-unit'), String(GB));
  for (const [value, blocked, message] of [['4', true, /occupa già 5,00 GB/], ['6', false, /^$/], ['-5', true, /^$/], ['', false, /^$/]]) {
    await page.fill('#de-size', value);
    assert.equal(await page.locator('#de-save').isDisabled(), blocked, value);
    assert.match(await textOf(page, '#de-dimensione-manca'), message, value);
  }
  await page.fill('#de-name', '   ');
  assert.equal(await page.locator('#de-save').isDisabled(), true, 'an empty name');

  await page.fill('#de-name', 'Nuovo nome');
  await page.fill('#de-desc', '  una nota  ');
  await page.fill('#de-size', '6');
  await page.click('#de-save');
  await page.locator('#disk-panel.hidden').waitFor({ state: 'attached' });
  assert.deepEqual(callsOf('rename_disk').map((call) => call.args),
    [{ name: LOCAL, space: 'local', newName: 'Nuovo nome', description: 'una nota' }]);
  assert.deepEqual(callsOf('imposta_dimensione_disco').map((call) => call.args),
    [{ name: 'Nuovo nome', space: 'local', byte: 6 * GB }], 'the capacity under the new name');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('a mounted disk blocks name and description only; a closing one blocks three tabs', async () => {
  const { page, callsOf } = await panelPage();
  await openPanel(page, 'Montato');
  assert.equal(await textOf(page, '#dp-sottotitolo'), 'Il tuo storage · Dropbox · Z:');
  assert.equal(await note(page, 'dt-generale'), 'Il nome si cambia a disco chiuso. La capacità puoi cambiarla anche adesso.');
  assert.deepEqual(await disabled(page, ['de-name', 'de-desc', 'de-size', 'de-size-unit']), [true, true, false, false]);
  await page.waitForFunction(() => $('de-size').value === '10');
  await page.fill('#de-size', '12');
  assert.equal(await page.locator('#de-save').isDisabled(), false);
  await page.click('#disk-tab [data-tab="dt-supporto"]');
  assert.equal(await note(page, 'dt-supporto'), 'Si può fare a disco chiuso: chiudilo dalla card e torna qui.');
  assert.equal(await textOf(page, '#dp-riconnetti-tit'), 'Autorizzazione a Dropbox');
  assert.deepEqual(await disabled(page, ['dp-riconnetti', 'dp-controlla', 'dp-sposta', 'dp-elimina']), [false, true, true, true]);
  await page.click('#disk-tab [data-tab="dt-generale"]');
  await page.click('#de-save');
  await page.locator('#disk-panel.hidden').waitFor({ state: 'attached' });
  assert.equal(callsOf('rename_disk').length, 0, 'the capacity alone asks for no rename');
  assert.deepEqual(callsOf('imposta_dimensione_disco')[0].args, { name: 'Montato', space: 'cloud', byte: 12 * GB });

  await openPanel(page, 'In chiusura');
  const closing = 'Il disco si sta chiudendo: riprova fra poco.';
  for (const tab of ['dt-generale', 'dt-supporto', 'dt-pericolo']) assert.equal(await note(page, tab), closing, tab);
  assert.equal(await note(page, 'dt-spazio'), '');
  assert.deepEqual(await disabled(page, ['de-name', 'de-size', 'dp-riconnetti', 'dp-controlla', 'dp-elimina']), [true, false, false, true, true]);
  await page.close();
});

test('the Offline tab: no cache, pending changes, a failed publish; the panel goes with its disk', async () => {
  const { page, state, callsOf } = await panelPage();
  state.pending = { has_pending: true, files: 3, chunks: 12 };
  await openPanel(page, 'Nuvola');
  await page.click('#disk-tab [data-tab="dt-offline"]');
  await page.waitForFunction(() => $('cache-pending').textContent !== '');
  assert.equal(await textOf(page, '#cache-stats'), 'Questo disco non usa la cache (modalità Ephemeral).');
  assert.match(await textOf(page, '#cache-pending'), /^3 file con modifiche da sincronizzare \(12 blocchi\)/);
  assert.equal(await shown(page, '#cache-publish'), true);
  await page.click('#cache-publish');
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.equal(await textOf(page, '#confirm-title'), 'Sincronizzazione non riuscita');
  await page.click('#confirm-ok');
  assert.equal(await textOf(page, '#cache-msg'), 'Sincronizzazione non riuscita.');
  state.cache = { entries: 42, bytes: GB, pinned_bytes: 512 * 1048576, cap: 10 * GB };
  await page.evaluate(() => refreshCacheStats());
  assert.equal(await textOf(page, '#cache-stats'), 'In cache: 1,00 GB (di cui offline 512,0 MB) · limite 10,00 GB · 42 chunk');
  assert.deepEqual(callsOf('cache_stats').at(-1).args, { name: 'Nuvola' });
  const reads = callsOf('cache_stats').length;
  await page.click('#cache-clear');
  await page.waitForFunction(() => $('cache-msg').textContent.startsWith('Cache svuotata'));
  assert.deepEqual(callsOf('clear_cache')[0].args, { name: 'Nuvola' });
  await page.click('#cache-pin-all');
  await page.waitForFunction(() => $('cache-msg').textContent === 'Sei offline.');
  assert.equal(callsOf('cache_stats').length, reads + 1, 'the figures read again after emptying only');

  state.disks = DISKS.filter((disk) => disk.name !== 'Nuvola');
  await page.evaluate(() => loadDisks());
  await page.locator('#disk-panel.hidden').waitFor({ state: 'attached' });
  assert.equal(await page.evaluate(() => diskEditTarget), null);
  const local = DISKS[0];
  await page.evaluate((disk) => apriPannelloDisco(disk, () => {}, 'dt-offline'), local);
  assert.equal(await shown(page, '#dt-generale'), true, 'a local disk falls back to General');
  await page.close();
});

test('the five tabs by keyboard, in both palettes', async () => {
  const { page } = await panelPage();
  await openPanel(page, 'Montato');
  await page.waitForFunction(() => $('de-size-info').textContent !== '');
  await page.locator('#disk-tab [data-tab="dt-generale"]').focus();
  const tabs = ['dt-generale', 'dt-spazio', 'dt-offline', 'dt-supporto', 'dt-pericolo'];
  const box = await page.locator('#disk-panel .box').boundingBox();
  for (const [index, tab] of tabs.entries()) {
    if (index > 0) await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), tab);
    assert.equal(await shown(page, `#${tab}`), true, tab);
    assert.deepEqual(await page.locator('#disk-panel .box').boundingBox(), box, 'the panel keeps its size');
    for (const tema of ['scuro', 'chiaro']) {
      await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
      await screenshot(page, `pannello-disco-${tab}-${tema}`);
    }
  }
  await page.keyboard.press('Escape');
  await page.locator('#disk-panel.hidden').waitFor({ state: 'attached' });
  await page.close();
});
