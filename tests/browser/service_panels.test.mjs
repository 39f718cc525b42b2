// The service panels with the back end's answers given here: the update banner, About and its
// copied line, the licences viewer, the appearance, the detailed log's banner, the reports and
// the consent question, and the rating. Texts from the back end are markup, which stays text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { openPage, screenshot, userError } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const MARKUP = '<img src=x onerror=window.__x=1>';
const open = (answers = {}, options = {}) => openPage(browser, program, { ...options,
  answers: { lingua_get: () => 'it', info_app: () => ({ versione: '0.50.9', commit: '', beta: false }),
    ...answers } });
const shown = (page, selector) => page.locator(selector).isVisible();
const text = (page, selector) => page.locator(selector).textContent();
const bothPalettes = async (page, name) => {
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `${name}-${tema}`);
  }
};
async function callsReach(callsOf, command, n) {
  for (let waited = 0; waited < 1000 && callsOf(command).length < n; waited += 25) await sleep(25);
}

test('the update banner: available with "later", mandatory without, none otherwise; "later" '
  + 'hides it even when storing fails; About reads the same state', async () => {
  let notice;
  const { page, callsOf } = await open({
    controlla_aggiornamento: () => notice,
    rimanda_aggiornamento: () => ({ error: 'disco pieno' }),
  });
  const cases = [
    [{ stato: 'disponibile', versione: '0.51.0', url: 'u', nota: MARKUP }, true, true, 'È disponibile Velmora 0.51.0.'],
    [{ stato: 'obbligatoria', versione: '0.52.0', url: 'u', nota: '' }, true, false, 'Serve l\'aggiornamento a Velmora 0.52.0'],
    [{ stato: 'aggiornata', versione: '0.50.9', url: 'u', nota: '' }, false, false, ''],
    [{ error: 'rete assente' }, false, false, ''],
  ];
  for (const [answer, banner, later, wording] of cases) {
    notice = answer;
    await page.evaluate(() => { $('agg-banner').classList.add('hidden'); return controllaAggiornamento(); });
    assert.equal(await shown(page, '#agg-banner'), banner, JSON.stringify(answer));
    assert.equal(await shown(page, '#agg-dopo'), later, JSON.stringify(answer));
    if (banner) assert.ok((await text(page, '#agg-testo')).startsWith(wording));
    if (answer.stato === 'disponibile') {
      assert.equal(await text(page, '#agg-nota'), ` ${MARKUP}`);
      await bothPalettes(page, 'banner-aggiornamento');
    }
  }
  await page.click('#version-btn');
  assert.equal(await text(page, '#about-agg'), 'Hai l\'ultima versione.', 'a failed check leaves the last state');
  await page.keyboard.press('Escape');
  notice = cases[0][0];
  await page.evaluate(() => controllaAggiornamento());
  await page.click('#agg-dopo');
  assert.equal(await shown(page, '#agg-banner'), false);
  await callsReach(callsOf, 'rimanda_aggiornamento', 1);
  assert.deepEqual(callsOf('rimanda_aggiornamento')[0].args, { versione: '0.51.0' });
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('About by keyboard: an empty commit reads "—" and "?" in the copied line; the licences '
  + 'open above it, search, find nothing and clear', async () => {
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'],
    { origin: `http://127.0.0.1:${program.port}` });
  const licences = ['Componenti di terze parti', '==========\nzstd\nBSD', `==========\nbrotli\nMIT ${MARKUP}`].join('\n');
  const { page, callsOf } = await open({
    controlla_aggiornamento: () => ({ stato: 'disponibile', versione: '0.51.0', url: 'u', nota: '' }),
    licenze_terze_parti: () => licences,
  });
  await page.waitForFunction(() => $('version-btn').textContent === 'v0.50.9');
  await page.focus('#version-btn');
  await page.keyboard.press('Enter');
  await page.locator('#about-overlay:not(.hidden)').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'about-chiudi');
  assert.equal(await text(page, '#about-versione'), 'Versione 0.50.9 · sviluppo');
  assert.equal(await text(page, '#about-build'), 'Build —');
  assert.equal(await text(page, '#about-agg'), 'È disponibile Velmora 0.51.0.');
  assert.equal(await shown(page, '#about-scarica'), true);
  assert.deepEqual(await page.locator('#about-link button').allTextContents(), ['Sito web',
    'Novità della versione', 'Assistenza', 'Licenze open source', 'Termini di servizio', 'Privacy']);
  assert.equal(await page.locator('#about-x').getAttribute('aria-label'), 'Chiudi');
  await bothPalettes(page, 'about');
  await page.click('#about-copia');
  await page.waitForFunction(() => $('about-copia').textContent === 'Copiato');
  assert.match(await page.evaluate(() => navigator.clipboard.readText()),
    /^Velmora 0\.50\.9 · build \? · dev · \S+$/);

  await page.locator('#about-link button', { hasText: 'Licenze open source' }).focus();
  await page.keyboard.press('Enter');
  await page.locator('#licenze-overlay:not(.hidden)').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'licenze-x');
  assert.equal(await page.locator('#licenze-x').getAttribute('aria-label'), 'Chiudi');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'licenze-cerca');
  assert.equal(await text(page, '#licenze-corpo'), licences, 'every block, the markup as text');
  await page.keyboard.type('MIT');
  assert.equal(await text(page, '#licenze-corpo'), `==========\nbrotli\nMIT ${MARKUP}`);
  assert.equal(await text(page, '#licenze-conteggio'), '1 risultati');
  await page.fill('#licenze-cerca', 'nessuno-così');
  assert.equal(await text(page, '#licenze-corpo'), 'Nessun componente corrisponde alla ricerca.');
  assert.equal(await text(page, '#licenze-conteggio'), '0 risultati');
  await page.fill('#licenze-cerca', '');
  assert.equal(await text(page, '#licenze-corpo'), licences);
  assert.equal(await text(page, '#licenze-conteggio'), '');
  await page.fill('#licenze-cerca', 'zstd');
  await bothPalettes(page, 'licenze');
  await page.keyboard.press('Escape');
  assert.equal(await shown(page, '#licenze-overlay'), false);
  assert.equal(await shown(page, '#about-overlay'), true, 'About stays under it');
  await page.keyboard.press('Escape');
  assert.equal(await shown(page, '#about-overlay'), false);
  await page.click('#version-btn');
  await page.click('#about-link button:text-is("Licenze open source")');
  assert.equal(await page.inputValue('#licenze-cerca'), '', 'the search starts empty');
  assert.equal(callsOf('licenze_terze_parti').length, 1, 'the text is asked once');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('appearance: a switch stores the choice, a failed store keeps it and toasts, "sistema" '
  + 'follows the scheme live until another choice', async () => {
  let fails = false;
  const { page, callsOf } = await open({
    tema_get: () => 'scuro',
    tema_set: () => (fails ? { error: userError('err.tema_non_valido', { valore: 'x' }, 'tema non valido: x') } : null),
  });
  const light = () => page.evaluate(() => document.documentElement.dataset.tema === 'chiaro');
  await page.waitForFunction(() => $('tema-switch').querySelector('.attivo')?.dataset.tema === 'scuro');
  await page.click('#tema-switch [data-tema="chiaro"]');
  assert.equal(await light(), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('tema')), 'chiaro');
  await callsReach(callsOf, 'tema_set', 1);
  assert.deepEqual(callsOf('tema_set')[0].args, { tema: 'chiaro' });
  fails = true;
  await page.emulateMedia({ colorScheme: 'light' });
  await page.click('#tema-switch [data-tema="sistema"]');
  await page.locator('#user-error-toast:not(.hidden)').waitFor();
  assert.equal(await light(), true, 'the new choice stays on screen');
  await page.emulateMedia({ colorScheme: 'dark' });
  // Followed without a click.
  await page.waitForFunction(() => document.documentElement.dataset.tema === undefined,
    null, { timeout: 2000 });
  await page.click('#tema-switch [data-tema="scuro"]');
  await page.emulateMedia({ colorScheme: 'light' });
  // The scheme's change event has had its turn once a light scheme would have shown.
  await page.evaluate(() => new Promise((resolve) => { setTimeout(resolve, 300); }));
  assert.equal(await light(), false, 'dark no longer follows it');
  await page.close();
});

test('the detailed log banner shows its size in the locale and goes once stopped', async () => {
  let attivo = true;
  const { page } = await open({
    log_verboso_stato: () => ({ attivo, byte: 1572864 }),
    log_verboso_ferma: () => { attivo = false; return null; },
  });
  await page.locator('#diagverbose-banner:not(.hidden)').waitFor();
  assert.match(await text(page, '#diagverbose-banner .banner-testo'),
    /Log diagnostico dettagliato attivo: scrive anche i nomi dei file, in chiaro \(1,5 MB\)\.$/);
  await page.evaluate(() => scegliLingua('en'));
  await page.evaluate(() => refreshLogVerboso());
  assert.equal(await text(page, '#diagverbose-size'), '1.5 MB');
  await page.click('#diagverbose-stop');
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.equal(await shown(page, '#diagverbose-banner'), false);
  assert.equal(await text(page, '#confirm-title'), 'Detailed log stopped');
  await page.close();
});

test('two consent events ask once; automatic reports go at most once in ten minutes', async () => {
  const { page, emit, callsOf } = await open({
    send_diag_report: () => null,
    diag_consent_set: () => null,
  }, { clock: true });
  await page.clock.pauseAt(new Date('2026-03-02T10:05:00Z'));
  emit('diag-consent-needed', null);
  emit('diag-consent-needed', null);
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.equal(await text(page, '#confirm-title'), 'Inviare i report degli errori?');
  await page.click('#confirm-ok');
  await callsReach(callsOf, 'send_diag_report', 1);
  assert.deepEqual(callsOf('diag_consent_set').map((call) => call.args), [{ mode: 'auto' }]);
  assert.equal(await shown(page, '#confirm-overlay'), false, 'asked once');
  emit('diag-auto-send', null);
  emit('diag-auto-send', null);
  await sleep(300);
  assert.equal(callsOf('send_diag_report').length, 1, 'the accepted consent sent the first');
  await page.clock.runFor(10 * 60 * 1000);
  emit('diag-auto-send', null);
  emit('diag-auto-send', null);
  await callsReach(callsOf, 'send_diag_report', 2);
  await sleep(300);
  assert.equal(callsOf('send_diag_report').length, 2);
  assert.deepEqual(callsOf('send_diag_report')[1].args, { context: null });
  await page.close();
});

test('the rating: hovering star 4 lights four, choosing 2 by keyboard sends 2; the prompt asks once',
  async () => {
    const { page, callsOf } = await open({
      feedback_send: () => null,
      feedback_should_prompt: () => `0.50.9 ${MARKUP}`,
      feedback_dismiss: () => null,
    });
    await page.evaluate(() => openFeedbackDialog());
    assert.equal(await page.evaluate(() => document.activeElement.dataset.r), '1', 'the stars take the keyboard');
    await page.hover('#feedback-stars [data-r="4"]');
    assert.equal(await page.locator('#feedback-stars .hot').count(), 4);
    assert.deepEqual(await page.locator('#feedback-stars button').evaluateAll(
      (stars) => stars.map((star) => star.getAttribute('aria-label'))), ['1 ★', '2 ★', '3 ★', '4 ★', '5 ★']);
    await bothPalettes(page, 'valutazione');
    await page.mouse.move(5, 5);
    assert.equal(await page.locator('#feedback-stars .hot').count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await shown(page, '#feedback-overlay'), false);
    await page.evaluate(() => openFeedbackDialog());
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => $('confirm-msg').textContent === 'Grazie per il tuo voto!');
    assert.deepEqual(callsOf('feedback_send').map((call) => call.args), [{ rating: 2 }]);
    await page.click('#confirm-ok');

    await page.evaluate(() => { maybeFeedbackPrompt(); return maybeFeedbackPrompt(); });
    await page.locator('#feedback-prompt:not(.hidden)').waitFor();
    assert.equal(await text(page, '#feedback-prompt-text'), `Ti piace Velmora 0.50.9 ${MARKUP}?`);
    assert.equal(callsOf('feedback_should_prompt').length, 1);
    await page.click('#feedback-later-btn');
    assert.equal(await shown(page, '#feedback-prompt'), false);
    await callsReach(callsOf, 'feedback_dismiss', 1);
    assert.deepEqual(callsOf('feedback_dismiss')[0].args, { kind: 'later' });
    assert.equal(await page.evaluate(() => window.__x), undefined);
    await page.close();
  });
