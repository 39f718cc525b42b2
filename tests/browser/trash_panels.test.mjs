// The disk bin and the file bin: the bin's dates and spaces, restoring and deleting, the path
// split, sorting without case or accents, the selection by mouse and by keyboard alone, Esc, the
// group restore that overwrites nothing, and the clean-up of technical items. Paths and names
// are markup, which must stay text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, standInsForLaterPanels, userError } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const X = '<img src=x onerror=window.__x=1>';
const T = 1772445600; // 2026-03-02 10:00 UTC
const DAY = 86400;
const report = (chunks) => ({ chunks_removed: chunks, fragments_removed: chunks * 6, bytes_freed: chunks * 4096, nodes_removed: 1 });

const ENTRIES = [
  { id: '1', original_path: '/Foto/été.txt', kind: 'file', deleted_at: T - 300, size: 2048 },
  { id: '2', original_path: `/${X}/b.txt`, kind: 'file', deleted_at: T - 100, size: 10 },
  { id: '3', original_path: '/Ete.TXT', kind: 'file', deleted_at: T - 200, size: 500 },
  { id: '4', original_path: '/Zeta', kind: 'dir', deleted_at: T - 400 },
];

async function trashPage(extra = {}, entries = ENTRIES) {
  const opened = await openPage(browser, program, { clock: true, answers: {
    lingua_get: () => 'it',
    trash_list: () => entries,
    trash_clean_technical: () => ({ items: [], bytes: 0, freed: null }),
    ...extra,
  } });
  await standInsForLaterPanels(opened.page);
  await opened.page.evaluate(() => openTrash({ name: 'Disco', space: 'local' }));
  await opened.page.waitForFunction(() => $('trash-body').childElementCount > 0 || $('trash-err').textContent !== '');
  return opened;
}

const shownIds = (page) => page.locator('#trash-body tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const selectedIds = (page) => page.locator('#trash-body tbody tr').evaluateAll((rows) => rows
  .filter((r) => r.getAttribute('aria-selected') === 'true').map((r) => r.dataset.id));
const row = (page, id) => page.locator(`#trash-body tr[data-id="${id}"]`);

test('the disk bin: local only without the service, the dates T and T+30 days, restore and Esc',
  async () => {
    let bin = [{ name: X, id: 'a', deleted_at: T, is_byo: false, retention_secs: 30 * DAY }];
    const { page, callsOf } = await openPage(browser, program, { clock: true, answers: {
      lingua_get: () => 'it',
      cloud_status: () => ({ connected: false }),
      trashed_disks: () => bin,
      restore_disk: () => { bin = []; return null; },
    } });
    await standInsForLaterPanels(page);
    await page.evaluate(() => openDiskTrash());
    await page.locator('#disk-trash-body .trash-row').waitFor();
    assert.deepEqual(callsOf('trashed_disks').map((call) => call.args), [{ space: 'local' }]);
    const dates = await page.evaluate((at) => [new Date(at * 1000).toLocaleDateString(),
      new Date((at + 30 * 86400) * 1000).toLocaleDateString()], T);
    assert.equal(await page.locator('#disk-trash-body .trash-info').textContent(),
      ` ${X} locale` + `eliminato il ${dates[0]} · definitivo il ${dates[1]}`);
    assert.equal(await page.locator('#disk-trash-btn').isVisible(), false, 'the disks view is not shown');
    assert.equal(await page.evaluate(() => $('disk-trash-btn').classList.contains('hidden')), false);
    for (const tema of ['scuro', 'chiaro']) {
      await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
      await screenshot(page, `cestino-dischi-${tema}`);
    }
    await page.locator('#disk-trash-body').getByRole('button', { name: 'Ripristina' }).click();
    await page.locator('#disk-trash-body p.muted').waitFor();
    assert.equal(await page.locator('#disk-trash-body').textContent(), 'Nessun disco nel cestino.');
    assert.deepEqual(callsOf('restore_disk').map((call) => call.args), [{ name: X, space: 'local' }]);
    assert.equal(await page.evaluate(() => $('disk-trash-btn').classList.contains('hidden')), true);
    assert.deepEqual(await page.evaluate(() => window.seguiti), ['loadDisks']);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#disk-trash-overlay').isHidden(), true);
    assert.equal(await page.evaluate(() => window.__x), undefined);
    await page.close();
  });

test('the path split and the sort, which ignores case and accents in both languages', async () => {
  const { page } = await trashPage();
  assert.deepEqual(await page.evaluate(() => ['/a/b.txt', '/b.txt', 'b.txt', '/a/b/'].map((p) => splitPath(p))), [
    { name: 'b.txt', dir: '/a' }, { name: 'b.txt', dir: '/' }, { name: 'b.txt', dir: '—' }, { name: '', dir: '/a/b' }]);
  // Newest first at the start.
  assert.deepEqual(await shownIds(page), ['2', '3', '1', '4']);
  for (const lingua of ['it', 'en']) {
    await page.evaluate((valore) => scegliLingua(valore), lingua);
    await page.evaluate(() => { trashSort = { key: 'deleted_at', dir: -1 }; renderTrash(); });
    await page.locator('#trash-body th').first().click();
    // "été.txt" and "Ete.TXT" compare equal and keep the order they were listed in.
    assert.deepEqual(await shownIds(page), ['2', '1', '3', '4'], lingua);
    assert.match(await page.locator('#trash-body th').first().textContent(), / ▲$/);
    await page.locator('#trash-body th').first().click();
    assert.deepEqual(await shownIds(page), ['4', '1', '3', '2'], lingua);
  }
  // Deletion time starts newest first; the size sorts as numbers.
  await page.locator('#trash-body th').nth(2).click();
  assert.deepEqual(await shownIds(page), ['4', '2', '3', '1']);
  assert.equal(await page.locator('#trash-body th').nth(2).getAttribute('title'), 'Sort by Size');
  await page.close();
});

test('the selection: click, Ctrl, Shift after a re-sort, and Esc once deselects, twice closes',
  async () => {
    const { page } = await trashPage();
    const steps = [
      ['2', {}, ['2']],
      ['2', {}, []],
      ['3', {}, ['3']],
      ['1', { modifiers: ['Control'] }, ['3', '1']],
      ['1', { modifiers: ['Control'] }, ['3']],
      ['2', {}, ['2']],
      ['3', {}, ['3']],
      ['4', { modifiers: ['Shift'] }, ['3', '1', '4']],
    ];
    for (const [id, options, expected] of steps) {
      await row(page, id).click(options);
      assert.deepEqual(await selectedIds(page), expected, `${id} ${JSON.stringify(options)}`);
    }
    // By size the order is 4 (none), 2, 3, 1; the anchor stays on 3, so Shift on 4 takes the
    // rows between in this order.
    await page.locator('#trash-body th').nth(2).click();
    assert.deepEqual(await shownIds(page), ['4', '2', '3', '1']);
    await row(page, '4').click({ modifiers: ['Shift'] });
    assert.deepEqual(await selectedIds(page), ['4', '2', '3']);
    assert.equal(await page.locator('#trash-sel-conta').textContent(), '3 elementi selezionati');
    await page.keyboard.press('Escape');
    assert.deepEqual(await selectedIds(page), []);
    assert.equal(await page.locator('#trash-sel').isHidden(), true);
    assert.equal(await page.locator('#trash-overlay').isVisible(), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#trash-overlay').isHidden(), true);
    await page.close();
  });

test('the selection by keyboard alone, with aria-selected in step and the focus kept', async () => {
  const { page } = await trashPage();
  await row(page, '2').focus();
  const keys = [
    ['ArrowDown', ['3'], '3'], ['Shift+ArrowDown', ['3', '1'], '1'], ['Space', ['3'], '1'],
    ['Enter', ['3', '1'], '1'], ['ArrowUp', ['3'], '3'], ['ArrowUp', ['2'], '2'], ['ArrowUp', ['2'], '2'],
    ['Control+a', ['2', '3', '1', '4'], '2'],
  ];
  for (const [key, expected, focused] of keys) {
    await page.keyboard.press(key);
    assert.deepEqual(await selectedIds(page), expected, key);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), focused, key);
  }
  assert.equal(await page.locator('#trash-body tr.sel').count(), 4);
  // The row buttons act and carry their names; they do not select.
  const names = await row(page, '1').locator('button').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')));
  assert.deepEqual(names, ['Ripristina', 'Elimina definitivamente']);
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `cestino-file-${tema}`);
  }
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('restoring three with the second path taken again says 2 of 3 and names it', async () => {
  let entries = [...ENTRIES];
  const { page, callsOf } = await trashPage({
    trash_list: () => entries,
    trash_restore: (args) => {
      if (args.id === '3') return { error: userError('err.cestino.occupato', {}, 'Il percorso è di nuovo occupato.') };
      entries = entries.filter((entry) => entry.id !== args.id);
      return null;
    },
  });
  await row(page, '1').click();
  await row(page, '3').click({ modifiers: ['Control'] });
  await row(page, '2').click({ modifiers: ['Control'] });
  await page.click('#trash-sel-restore');
  await page.waitForFunction(() => $('trash-status').textContent !== '');
  assert.equal(await page.locator('#trash-status').textContent(), '2 su 3. Non è riuscito su: Ete.TXT.');
  assert.deepEqual(callsOf('trash_restore').map((call) => [call.args.id, call.args.replace]),
    [['1', false], ['3', false], ['2', false]]);
  // What is gone leaves the selection; what failed stays chosen.
  assert.deepEqual(await selectedIds(page), ['3']);
  assert.equal(await page.locator('#trash-sel-conta').textContent(), '1 elemento selezionato');
  await page.close();
});

test('the clean-up lists 12 of 13 and one more; a delete that frees nothing says so', async () => {
  const items = Array.from({ length: 13 }, (_, i) => ({
    id: `n${i}`, original_path: `/tmp/~${i}${i === 0 ? X : ''}`, reason: i === 1 ? 'ignoto' : 'vita_breve', size: 0,
  }));
  const { page, callsOf } = await trashPage({
    trash_clean_technical: (args) => ({ items, bytes: 3 * 1048576, freed: args.dryRun ? null : report(2) }),
    trash_delete: () => report(0),
  });
  await page.locator('#trash-clean:not(.hidden)').waitFor();
  assert.equal(await page.locator('#trash-clean').textContent(), ' Pulisci 13 elementi tecnici');
  assert.equal(await page.locator('#trash-clean').getAttribute('title'), 'Non sono file che hai eliminato tu (3,0 MB da liberare)');
  await page.click('#trash-clean');
  const message = await page.locator('#confirm-msg').textContent();
  assert.equal(message.split('\n').filter((line) => line.startsWith('• ')).length, 12);
  assert.match(message, new RegExp(`• /tmp/~0${X.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} — temporaneo di breve durata`));
  assert.match(message, /• \/tmp\/~1 — ignoto\n/);
  assert.match(message, /\n…e altri 1\.\n/);
  await page.click('#confirm-ok');
  await page.waitForFunction(() => $('trash-status').textContent !== '');
  assert.equal(await page.locator('#trash-status').textContent(), 'Liberati 2 chunk (8,0 KB).');
  assert.deepEqual(callsOf('trash_clean_technical').map((call) => call.args.dryRun).slice(0, 2), [true, false]);

  await row(page, '1').getByRole('button', { name: 'Elimina definitivamente' }).click();
  assert.match(await page.locator('#confirm-msg').textContent(), /"\/Foto\/été\.txt" dal cestino/);
  await page.click('#confirm-ok');
  await page.waitForFunction(() => $('trash-status').textContent.startsWith('Nessuno'));
  assert.equal(await page.locator('#trash-status').textContent(), 'Nessuno spazio da liberare (chunk ancora in uso).');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('a mounted disk\'s bin shows the refusal; an empty bin says so', async () => {
  const refusal = userError('err.smonta_prima.cestino', {}, 'Smonta il disco per gestire il cestino.');
  const { page } = await trashPage({ trash_list: () => ({ error: refusal }) });
  await page.waitForFunction(() => $('trash-err').textContent !== '');
  assert.equal(await page.locator('#trash-body').textContent(), '');
  await page.close();
  const empty = await trashPage({}, []);
  assert.equal(await empty.page.locator('#trash-body').textContent(), 'Il cestino è vuoto.');
  await empty.page.close();
});
