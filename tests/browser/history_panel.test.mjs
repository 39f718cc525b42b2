// The disk history panel on Playwright's clock: the time line of restore points and
// checkpoints, their change summaries, the view bar, the duplicate question, the copy guard and
// the automatic-snapshot interval. Labels and file names are markup, which must stay text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, standInsForLaterPanels } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const X = '<img src=x onerror=window.__x=1>';
const summary = (added = [], more = 0, pairs = []) => ({
  added: { names: added, more }, modified: { names: [], more: 0 }, deleted: { names: [], more: 0 },
  renamed: { pairs, more: 0 },
});

// Points at 1000 (manual, labelled with markup) and 2000 (the app's "sync"); checkpoints at 300,
// 100, 200, 1005 (absorbed by the point at 1000) and 2006 (kept).
const POINTS = [
  { seq: 7, label: X, created_at: 1000, auto: false, summary: summary([`${X}.txt`, 'b', 'c']) },
  { seq: 8, label: 'sync', created_at: 2000, auto: true, summary: summary() },
];
const CHECKPOINTS = [300, 100, 200, 1005, 2006].map((at) => ({ at }));
const SUMMARIES = {
  100: null,
  200: summary(),
  300: summary(['a', 'b', 'c'], 1, []),
  2006: summary([], 0, [['vecchio', X, true]]),
};

function historyAnswers(extra = {}) {
  return {
    lingua_get: () => 'it',
    snapshot_list: () => POINTS,
    cloud_disk_versions: () => CHECKPOINTS,
    cloud_disk_version_summary: (args) => SUMMARIES[args.at],
    cloud_disk_version_view_open: () => ({ drive: 'Y:', at: 300 }),
    snapshot_view_status: () => ({ drive: 'X:', seq: 7 }),
    file_aperti_in_modifica: () => ({ aperti: [], scrivendo: false }),
    snapshot_close_view: () => null,
    cloud_close_disk_version_view: () => null,
    ...extra,
  };
}

async function historyPage(extra, options = {}) {
  const opened = await openPage(browser, program, { clock: true, answers: historyAnswers(extra), ...options });
  await standInsForLaterPanels(opened.page);
  await opened.page.evaluate(() => openVersions('Disco', 'cloud'));
  await opened.page.locator('#versions-body table').waitFor();
  return opened;
}

// Each row's entry, and its changes as "symbol name" lines (or the cell's text without lines).
const rowTexts = (page) => page.locator('#versions-body tbody tr').evaluateAll((rows) => rows.map((row) => {
  const lines = [...row.cells[3].querySelectorAll('.ver-line')]
    .map((line) => `${line.querySelector('.ver-sym').textContent} ${line.querySelector('.ver-name').textContent}`.trim());
  return [row.cells[2].textContent, lines.length ? lines : row.cells[3].textContent];
}));

test('the time line: absorbed checkpoints, numbers by age, summaries, buttons and the view bar',
  async () => {
    const { page, callsOf } = await historyPage();
    await page.waitForFunction(() => !document.querySelector('#versions-body').textContent.includes('caricamento…'));
    const rows = await rowTexts(page);
    assert.deepEqual(rows.map(([entry]) => entry), [
      'Automatico Versione 5', 'Automatico #8 Sincronizzato', `Manuale #7 ${X}`,
      'Automatico Versione 3', 'Automatico Versione 2', 'Automatico Versione 1']);
    assert.deepEqual(rows.map(([, changes]) => changes), [
      [`m vecchio → ${X}`], '—', [`+ ${X}.txt`, '+ b', '+ c'],
      ['+ a', '+ b', '+ c', '+ altri 1'], '(nessuna modifica ai file)', '(punto di ripristino anti-ransomware)']);
    // Three lines have no toggle; the fourth is hidden behind one.
    const third = page.locator('#versions-body tbody tr').nth(2);
    assert.equal(await third.locator('.ver-toggle').count(), 0);
    const fourth = page.locator('#versions-body tbody tr').nth(3);
    assert.equal(await fourth.locator('.ver-line:visible').count(), 3);
    await fourth.locator('.ver-toggle').click();
    assert.equal(await fourth.locator('.ver-line:visible').count(), 4);
    assert.equal(await fourth.locator('.ver-toggle').textContent(), 'mostra meno');
    assert.equal(await page.locator('#versions-body .tl-punto.tl-manuale').count(), 1);
    // Only restore points can be deleted; every symbol button has its name.
    const names = await page.locator('#versions-body tbody tr').first().locator('button')
      .evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')));
    assert.deepEqual(names, ['Visualizza in sola lettura', 'Ripristina']);
    assert.deepEqual(await page.locator('#versions-body tbody tr').nth(2).locator('button')
      .evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label'))),
    ['Visualizza in sola lettura', 'Ripristina', 'Elimina questo punto']);
    // The checkpoint's view wins over the point's.
    assert.equal(await page.locator('#versions-view-bar').textContent(),
      ' Versione 3 — disco temporaneo in sola lettura su Y:.ApriChiudi Y:');
    assert.deepEqual(await page.locator('#versions-view-bar strong').allTextContents(), ['Versione 3', 'sola lettura', 'Y:']);
    for (const tema of ['scuro', 'chiaro']) {
      await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
      await screenshot(page, `cronologia-${tema}`);
    }
    assert.deepEqual(callsOf('cloud_disk_versions').map((call) => call.args), [{ name: 'Disco' }]);
    assert.equal(await page.evaluate(() => window.__x), undefined);

    // Closing unmounts this disk's views in its own space, without waiting.
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#versions-overlay').isHidden(), true);
    for (const cmd of ['snapshot_close_view', 'cloud_close_disk_version_view']) {
      assert.deepEqual(callsOf(cmd).map((call) => call.args), [{ name: 'Disco', space: 'cloud' }]);
    }
    await page.close();
  });

test('a point-only view shows its number; no view hides the bar; a local disk asks no checkpoints',
  async () => {
    const cases = [
      [{ cloud_disk_version_view_open: () => null }, 'cloud', ' Punto #7 — disco temporaneo in sola lettura su X:.ApriChiudi X:'],
      [{ cloud_disk_version_view_open: () => ({ error: 'x' }), snapshot_view_status: () => null }, 'local', null],
    ];
    for (const [extra, space, bar] of cases) {
      const { page, callsOf } = await openPage(browser, program, { answers: historyAnswers(extra) });
      await standInsForLaterPanels(page);
      await page.evaluate((s) => openVersions('Disco', s), space);
      await page.locator('#versions-body table').waitFor();
      if (bar === null) assert.equal(await page.locator('#versions-view-bar').isHidden(), true);
      else assert.equal(await page.locator('#versions-view-bar').textContent(), bar);
      assert.equal(callsOf('cloud_disk_versions').length, space === 'cloud' ? 1 : 0);
      await page.close();
    }
  });

test('creating a point: the duplicate question, cancel, and a failing check that does not ask',
  async () => {
    for (const [duplicate, answer, created] of [[() => 8, 'cancel', 0], [() => 8, 'ok', 1],
      [() => ({ error: 'non raggiungibile' }), null, 1]]) {
      const { page, callsOf } = await historyPage({
        snapshot_would_duplicate: duplicate, snapshot_create: () => null,
      });
      await page.fill('#versions-label', `  ${X}  `);
      await page.click('#versions-create');
      if (answer) {
        await page.locator('#confirm-overlay:not(.hidden)').waitFor();
        assert.match(await page.locator('#confirm-msg').textContent(), /ultimo punto \(#8\)/);
        await page.click(answer === 'ok' ? '#confirm-ok' : '#confirm-cancel');
      }
      if (created) await page.locator('#versions-status.ok-msg').waitFor();
      else await page.locator('#confirm-overlay.hidden').waitFor({ state: 'attached' });
      assert.deepEqual(callsOf('snapshot_create').map((call) => call.args),
        created ? [{ name: 'Disco', space: 'cloud', label: X }] : []);
      assert.equal(await page.locator('#versions-create').isDisabled(), false);
      await page.close();
    }
  });

test('the copy guard turns the create button off and on with the clock', async () => {
  let writing = true;
  const { page } = await historyPage({ file_aperti_in_modifica: () => ({ aperti: [], scrivendo: writing }) });
  await page.waitForFunction(() => $('versions-create').disabled);
  assert.equal(await page.locator('#versions-status').textContent(),
    'Una copia è in corso: il punto si può creare appena finisce.');
  writing = false;
  await page.clock.runFor(2000);
  await page.waitForFunction(() => !$('versions-create').disabled);
  assert.equal(await page.locator('#versions-status').textContent(), '');
  writing = true;
  await page.clock.runFor(2000);
  await page.waitForFunction(() => $('versions-create').disabled);
  await page.click('#versions-close');
  writing = false;
  await page.clock.runFor(6000);
  assert.equal(await page.locator('#versions-create').isDisabled(), true, 'no tick after closing');
  await page.close();
});

test('deleting a point asks with emphasis, and says when nothing was freed', async () => {
  const { page, callsOf } = await historyPage({
    snapshot_delete: () => ({ chunks_removed: 0, fragments_removed: 0, bytes_freed: 0, nodes_removed: 0 }),
  });
  await page.locator('#versions-body tbody tr').nth(2).getByRole('button', { name: 'Elimina questo punto' }).click();
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.deepEqual(await page.locator('#confirm-msg strong').allTextContents(), ['nome', 'versione resta recuperabile']);
  assert.equal((await page.locator('#confirm-msg').textContent()).includes('*'), false);
  assert.equal(await page.locator('#confirm-ok.danger').count(), 1);
  await page.click('#confirm-ok');
  await page.waitForFunction(() => $('versions-status').textContent !== '');
  assert.equal(await page.locator('#versions-status').textContent(), 'Nessuno spazio da liberare (blocchi ancora in uso).');
  assert.deepEqual(callsOf('snapshot_delete').map((call) => call.args), [{ name: 'Disco', space: 'cloud', seq: 7 }]);
  await page.close();
});

test('the automatic-snapshot interval: empty is the built-in, minutes become seconds', async () => {
  const { page, callsOf } = await openPage(browser, program, { answers: {
    lingua_get: () => 'it',
    snapshot_settings: () => ({ global: 5400, builtin: 3600 }),
    set_global_snapshot_interval: () => null,
  } });
  await page.evaluate(() => {
    $('debug-overlay').classList.remove('hidden');
    return loadDebugSnapInterval();
  });
  assert.equal(await page.locator('#debug-snap-int-min').inputValue(), '90');
  assert.equal(await page.locator('#debug-snap-int-min').getAttribute('placeholder'), 'built-in 60');
  const cases = [['', null, 'Default: built-in per-build (dal prossimo montaggio).'],
    ['0', undefined, 'Numero di minuti non valido (≥ 1) o lascia vuoto.'],
    ['-5', undefined, 'Numero di minuti non valido (≥ 1) o lascia vuoto.'],
    ['90', 5400, 'Default: snapshot ogni 90 min (dal prossimo montaggio).']];
  for (const [typed, secs, message] of cases) {
    const before = callsOf('set_global_snapshot_interval').length;
    await page.fill('#debug-snap-int-min', typed);
    await page.click('#debug-snap-int-save');
    await page.waitForFunction((m) => $('debug-snap-msg').textContent === m, message);
    const sent = callsOf('set_global_snapshot_interval').slice(before).map((call) => call.args.secs);
    assert.deepEqual(sent, secs === undefined ? [] : [secs], typed);
  }
  // Letters never reach a number field; the reading refuses them all the same.
  assert.equal(await page.evaluate(() => leggiIntervalloSnap('abc')), null);
  await page.close();
});
