// The debug panel: inert against this back end, which reports no diagnostics capability and
// has none of its eight commands; with a test capability and answers given here, its counts,
// handles, session line and a failing section.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, userError } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const MARKUP = '<img src=x onerror=window.__x=1>';
const counters = (expected, objects) => ({ logical_chunks: 200, live_chunks: 150, chunk_non_correnti: 50,
  chunk_da_cestino: 10, chunk_da_snapshot: 30, chunk_da_versioni: 8, chunk_recuperabili: 2,
  expected_fragments: expected, backend_objects: objects, physical_bytes: 3145728, ec_data: 4, ec_parity: 2 });
const handle = (extra) => ({ id: 7, path: `/doc ${MARKUP}.txt`, aperto_da_secondi: 300, ferma_da_secondi: 125,
  scrive_ora: false, wrote_ever: true, cleanup_fatto: false, accesso_scrittura: true, dirty: false,
  versione_storica: false, nato_in_sessione: false, materializzato: true, byte_in_ram: 2048, ...extra });

test('without the capability Ctrl+Shift+D does nothing, and the back end has no debug commands',
  async () => {
    const { page, callsOf } = await openPage(browser, program, { answers: { lingua_get: () => 'it' } });
    assert.equal(await page.evaluate(() => CAPACITA.diagnostica), false);
    await page.keyboard.press('Control+Shift+D');
    await page.waitForTimeout(200);
    assert.equal(await page.locator('#debug-overlay').isVisible(), false);
    assert.equal(callsOf('debug_disk_info').length, 0);
    for (const command of ['debug_disk_info', 'debug_trash_filter', 'debug_open_handles',
      'debug_simulate_offline', 'debug_sessione_scadenza_fra', 'debug_sessione_invalida',
      'cloud_server_get', 'cloud_server_set']) {
      const refused = await page.evaluate((name) => window.velmora.invoke(name, {}).then(() => false, () => true), command);
      assert.equal(refused, true, command);
    }
    await page.close();
  });

test('with a test capability: the marked gap, the idle and the writing handle, a past expiry, '
  + 'and a failing command hides only its section', async () => {
  const { page } = await openPage(browser, program, { answers: {
    lingua_get: () => 'it',
    capacita: () => ({ cloud_velmora: true, beta: false, diagnostica: true }),
    debug_disk_info: () => [{ name: `Foto ${MARKUP}`, id: 'ab12', ...counters(1200, 1197),
      missing_objects: ['disks/ab12/obj/01', 'disks/ab12/obj/02', 'disks/ab12/obj/03'], orphan_objects: [],
      metadata_objects: ['disks/ab12/state'] },
    { name: 'Lavoro', id: 'cd34', ...counters(600, 600), missing_objects: [], orphan_objects: [], metadata_objects: [] }],
    debug_open_handles: () => [{ disk: 'Foto', bloccanti: 1, handles: [handle(),
      handle({ id: 8, scrive_ora: true, ferma_da_secondi: null, materializzato: false })] }],
    debug_trash_filter: () => ({ error: 'comando sconosciuto' }),
    cloud_server_get: () => ({ error: 'comando sconosciuto' }),
    sessione_stato: () => ({ scaduta: false, scade_epoch: Math.floor(Date.now() / 1000) - 60 }),
    debug_sessione_scadenza_fra: () => ({ error: userError('err.cloud.nessuna_sessione', {}, 'Nessuna sessione cloud.') }),
  } });
  await page.keyboard.press('Control+Shift+D');
  await page.locator('#debug-overlay:not(.hidden)').waitFor();
  await page.locator('#debug-body .dbg-card').first().waitFor();
  const gap = (card) => page.locator('.dbg-card').nth(card).locator('tr', { hasText: 'Scarto attesi−reali' });
  assert.equal(await gap(0).locator('td').textContent(), '3');
  assert.equal(await gap(0).getAttribute('class'), 'dbg-warn');
  assert.equal(await gap(1).locator('td').textContent(), '0 ✓');
  assert.equal(await gap(1).getAttribute('class'), null);
  assert.equal(await page.locator('.dbg-card').first().locator('h3').textContent(), `Foto ${MARKUP} ab12`);
  assert.equal(await page.locator('.dbg-card').first().locator('details[open] summary').first().textContent(),
    'Frammenti mancanti: 3');
  const rows = page.locator('.dbg-card').nth(2).locator('tr');
  assert.deepEqual(await rows.nth(1).locator('td').allTextContents(), ['7', `/doc ${MARKUP}.txt`, '5m 0s',
    '2m 5s', '2,0 KB', 'ha scritto, ora fermo — non blocca, aperto in modifica — avvisa alla chiusura']);
  assert.equal(await rows.nth(2).locator('td').nth(3).textContent(), '—');
  assert.equal(await rows.nth(2).getAttribute('class'), 'dbg-warn');
  assert.equal(await page.locator('.dbg-card').count(), 3, 'the failing filter has no card');
  assert.equal(await page.locator('#debug-server').isVisible(), false, 'the failing server section hides');
  assert.equal(await page.locator('#debug-sessione-stato').textContent(), 'scade: adesso');
  await page.click('#debug-sessione-30s');
  await page.waitForFunction(() => $('debug-sessione-msg').className === 'small err');
  assert.equal(await page.locator('#debug-sessione-msg').textContent(),
    await page.evaluate(() => t('err.cloud.nessuna_sessione')), 'the button shows its error');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#debug-overlay').isVisible(), false);
  await page.keyboard.press('Control+Shift+d');
  await page.locator('#debug-overlay:not(.hidden)').waitFor();
  await page.keyboard.press('Control+Shift+D');
  assert.equal(await page.locator('#debug-overlay').isVisible(), false);
  await page.close();
});
