// The versions of one file and their comparison: A and B never the same version, the text
// refusals with the left side first, a restore that reloads and clears both sides, the numbered
// comparison rows and the order in which Esc closes. Paths and lines are markup, which must
// stay text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const X = '<img src=x onerror=window.__x=1>';
const PATH = `/Note/${X}.txt`;
const VERSIONS = [
  { node: 'n3', at: 1772445600, size: 30 },
  { node: 'n2', at: 1772442000, size: 20 },
  { node: 'n1', at: 1772438400, size: 2097153 },
];
const TEXTS = {
  n3: { text: `a\r\n${X}\r\nc\r\n`, reason: null },
  n2: { text: 'a\nx\nc\n', reason: null },
  n1: { text: null, reason: 'too_large' },
};

async function versionsPage(extra = {}) {
  let versions = VERSIONS;
  const opened = await openPage(browser, program, { clock: true, answers: {
    lingua_get: () => 'it',
    live_file_versions: () => versions,
    live_file_version_text: (args) => TEXTS[args.node],
    live_file_current_text: () => ({ text: null, reason: 'binary' }),
    live_file_version_restore: () => { versions = [{ node: 'n4', at: 1772449200, size: 30 }, ...VERSIONS]; return null; },
    ...extra,
  } });
  await opened.page.evaluate((path) => openFileVersions({ space: 'cloud', name: 'Disco', path }), PATH);
  await opened.page.locator('#hist-body .trash-row').first().waitFor();
  return opened;
}

const chosen = (page) => page.locator('#hist-body .trash-row').evaluateAll((rows) => rows.map((row) =>
  [...row.querySelectorAll('.cmp-tog.active')].map((b) => b.textContent).join('')));
const pick = (page, index, side) => page.locator('#hist-body .trash-row').nth(index)
  .locator('.cmp-tog', { hasText: side }).click();

test('A and B are never the same version; the comparison numbers each side\'s lines', async () => {
  const { page } = await versionsPage();
  assert.equal(await page.locator('#hist-path').textContent(), PATH);
  assert.equal(await page.locator('#hist-compare').isDisabled(), true);
  await pick(page, 0, 'A');
  await pick(page, 0, 'B');
  assert.deepEqual(await chosen(page), ['B', '', '']);
  assert.equal(await page.locator('#hist-compare').isDisabled(), true);
  await pick(page, 1, 'A');
  assert.deepEqual(await chosen(page), ['B', 'A', '']);
  await pick(page, 1, 'A');
  assert.deepEqual(await chosen(page), ['B', '', '']);
  await pick(page, 1, 'A');
  assert.equal(await page.locator('#hist-compare').isDisabled(), false);
  assert.equal(await page.locator('#hist-body .cmp-tog').first().getAttribute('title'), 'Seleziona come A per il confronto');
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `versioni-file-${tema}`);
  }

  await page.click('#hist-compare');
  await page.locator('#diff-overlay:not(.hidden)').waitFor();
  assert.match(await page.locator('#diff-a-label').textContent(), /^◀ A · /);
  assert.match(await page.locator('#diff-b-label').textContent(), /^B · .* ▶$/);
  const rows = await page.locator('#diff-body .diff-row').evaluateAll((all) => all.map((row) => [
    row.classList[1], ...[...row.querySelectorAll('.diff-ln, .diff-txt')].map((span) => span.textContent)]));
  assert.deepEqual(rows, [
    ['eq', '1', 'a', '1', 'a'], ['del', '2', 'x', '', ''], ['add', '', '', '2', X],
    ['eq', '3', 'c', '3', 'c'], ['eq', '4', '', '4', '']]);
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `confronto-${tema}`);
  }
  // Esc closes the comparison first, then the versions panel.
  await page.keyboard.press('Escape');
  assert.deepEqual([await page.locator('#diff-overlay').isHidden(), await page.locator('#hist-overlay').isVisible()], [true, true]);
  assert.equal(await page.locator('#diff-body').textContent(), '');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#hist-overlay').isHidden(), true);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('texts that cannot be compared: too large, not text, the left side\'s reason first; equal texts',
  async () => {
    const { page } = await versionsPage();
    const cases = [
      [2, 'File troppo grande per il confronto testuale (usa Scarica).'],
      [0, 'Confronto non disponibile: questo file non è testo. Usa Scarica.'],
    ];
    for (const [index, message] of cases) {
      await page.locator('#hist-body .trash-row').nth(index).getByRole('button', { name: '⇄ corrente' }).click();
      await page.waitForFunction((m) => $('hist-err').textContent === m, message);
      assert.equal(await page.locator('#diff-overlay').isHidden(), true);
    }
    await page.close();

    const same = await versionsPage({ live_file_current_text: () => ({ text: 'a\r\nx\r\nc\r\n', reason: null }) });
    await same.page.locator('#hist-body .trash-row').nth(1).getByRole('button', { name: '⇄ corrente' }).click();
    await same.page.locator('#diff-overlay:not(.hidden)').waitFor();
    assert.equal(await same.page.locator('#diff-body').textContent(), 'I due contenuti sono identici.');
    assert.equal(await same.page.locator('#diff-b-label').textContent(), 'Corrente ▶');
    await same.page.close();
  });

test('a restore asks, reloads the list and clears both sides', async () => {
  const { page, callsOf } = await versionsPage();
  await pick(page, 0, 'A');
  await pick(page, 1, 'B');
  await page.locator('#hist-body .trash-row').nth(1).getByRole('button', { name: 'Ripristina' }).click();
  assert.match(await page.locator('#confirm-msg').textContent(), new RegExp(`^Ripristinare "/Note/<img`));
  await page.click('#confirm-ok');
  await page.locator('#hist-status.ok-msg').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('#hist-body .trash-row').length === 4);
  assert.deepEqual(await chosen(page), ['', '', '', '']);
  assert.equal(await page.locator('#hist-compare').isDisabled(), true);
  assert.deepEqual(callsOf('live_file_version_restore').map((call) => call.args),
    [{ name: 'Disco', space: 'cloud', path: PATH, node: 'n2' }]);
  await page.close();
});
