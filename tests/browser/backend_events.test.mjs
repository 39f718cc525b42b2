// The back end's requests from outside the page, injected as events on Playwright's clock: the
// lock warning with its countdown, the quit questions, Explorer's export requests and the
// offline notice.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { openPage, standInsForLaterPanels } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

async function pausedPage(answers = {}) {
  const opened = await openPage(browser, program, { clock: true,
    answers: { lingua_get: () => 'it', offline_notice: () => false, ...answers } });
  await opened.page.clock.pauseAt(new Date('2026-03-02T10:05:00Z'));
  await standInsForLaterPanels(opened.page);
  return opened;
}

const dialogShown = (page) => page.locator('#confirm-overlay:not(.hidden)').waitFor();
const dialogGone = (page) => page.locator('#confirm-overlay.hidden').waitFor({ state: 'attached' });
const text = (page, selector) => page.locator(selector).textContent();
const file = (nome) => ({ nome, fermo_da_secondi: 5, nato_in_sessione: false });
// The page's calls arrive over the bridge in real time: up to a second for `n` of them.
async function callsReach(callsOf, command, n) {
  for (let waited = 0; waited < 1000 && callsOf(command).length < n; waited += 25) await sleep(25);
}

test('the lock warning: files accepted before confirm at once, a write freezes the countdown, '
  + 'the back end withdrawing it sends nothing', async () => {
  let scrivendo = false;
  const { page, emit, callsOf } = await pausedPage({
    conferma_blocco_finestra: () => null,
    annulla_blocco_finestra: () => null,
    file_aperti_in_modifica: () => ({ aperti: [file('relazione.docx')], scrivendo }),
  });
  await page.evaluate(() => _fileApertiAccettati.add('gia.txt'));
  emit('lock-file-aperti', { file: [file('gia.txt')], secondi: 30 });
  await callsReach(callsOf, 'conferma_blocco_finestra', 1);
  assert.equal(callsOf('conferma_blocco_finestra').length, 1);
  assert.equal(await page.locator('#confirm-overlay').isHidden(), true, 'no dialog for accepted files');

  emit('lock-file-aperti', { file: [file('gia.txt'), file('relazione.docx')], secondi: 30 });
  await dialogShown(page);
  const seconds = async () => Number(await text(page, '#confirm-nota strong'));
  assert.equal(await seconds(), 30);
  assert.match(await text(page, '#confirm-nota'), /^Se non rispondi entro 30 secondi/);
  await page.clock.runFor(3000);
  assert.equal(await seconds(), 27);
  scrivendo = true;
  await page.clock.runFor(1000);
  await page.locator('#confirm-nota .confirm-pausa:not(.hidden)').waitFor();
  const frozen = await seconds();
  await page.clock.runFor(4000);
  assert.equal(await seconds(), frozen, 'a write in flight holds the number');
  scrivendo = false;
  await page.clock.runFor(1000);
  await page.locator('#confirm-nota .confirm-pausa.hidden').waitFor({ state: 'attached' });
  await page.clock.runFor(2000);
  assert.ok(await seconds() < frozen && await seconds() >= frozen - 3, 'it goes on from there');

  emit('lock-avviso-scaduto', null);
  await dialogGone(page);
  await page.clock.runFor(2000);
  assert.equal(callsOf('conferma_blocco_finestra').length, 1, 'nothing more confirmed');
  assert.equal(callsOf('annulla_blocco_finestra').length, 0, 'nor cancelled');
  await page.close();
});

test('a quit during copies asks in the plural with 3 and in the singular with no count',
  async () => {
    const { page, emit, callsOf } = await pausedPage({ quit_force: () => null });
    for (const [payload, expected] of [[3, /^3 scritture sono ancora in corso/], [null, /^Una scrittura è ancora/]]) {
      emit('quit-copia-in-corso', payload);
      await dialogShown(page);
      assert.match(await text(page, '#confirm-msg'), expected);
      assert.equal(await page.locator('#confirm-msg strong').count(), 1, 'the emphasis shows');
      assert.equal(await text(page, '#confirm-ok'), 'Esci comunque');
      await page.click('#confirm-cancel');
      await dialogGone(page);
    }
    assert.equal(callsOf('quit_force').length, 0, 'waiting quits nothing');
    emit('quit-copia-in-corso', 2);
    await dialogShown(page);
    await page.click('#confirm-ok');
    await callsReach(callsOf, 'quit_force', 1);
    assert.equal(callsOf('quit_force').length, 1);
    await page.close();
  });

test('export requests for one disk queued behind another export join; a later one is its own',
  async () => {
    const { page, emit, callsOf } = await pausedPage({
      scegli_cartella_export: () => '/tmp/esportazione/Foto',
      esporta_in_cartella: () => ({ esportati: 3, byte: 2048, interrotti: 0, incompleti: [],
        gia_presenti: [], falliti: [] }),
    });
    emit('export-request', { space: 'local', name: 'Lavoro', radici: ['/a.txt'] });
    await dialogShown(page);
    for (const path of ['/x.jpg', '/y.jpg', '/z.jpg']) {
      emit('export-request', { space: 'local', name: 'Foto', radici: [path] });
    }
    await page.waitForTimeout(200);
    await page.click('#confirm-cancel');
    await page.waitForFunction(() => $('confirm-msg').textContent.startsWith('Hai selezionato 3 elementi.'));
    emit('export-request', { space: 'local', name: 'Foto', radici: ['/dopo.jpg'] });
    await page.waitForTimeout(200);
    await page.click('#confirm-ok');
    await page.waitForFunction(() => $('confirm-msg').textContent.includes('/tmp/esportazione/Foto'));
    await page.click('#confirm-ok');
    await page.waitForFunction(() => $('confirm-msg').textContent.startsWith('Esportati 3 file'));
    assert.deepEqual(callsOf('esporta_in_cartella').map((call) => call.args.radici),
      [['/x.jpg', '/y.jpg', '/z.jpg']]);
    await page.click('#confirm-ok');
    await page.waitForFunction(() => $('confirm-msg').textContent.startsWith('Hai selezionato 1 elementi.'));
    await page.click('#confirm-cancel');
    await page.close();
  });

test('two true offline notices in a row show one notice', async () => {
  const { page, callsOf } = await pausedPage({ offline_notice: () => true });
  await page.clock.runFor(5000);
  await dialogShown(page);
  assert.equal(await text(page, '#confirm-title'), 'Backend non raggiungibile');
  const asked = callsOf('offline_notice').length;
  await page.clock.runFor(10000);
  assert.equal(callsOf('offline_notice').length, asked, 'not asked while the notice is open');
  assert.equal(await text(page, '#confirm-title'), 'Backend non raggiungibile');
  await page.click('#confirm-ok');
  await dialogGone(page);
  await page.close();
});

// What else may ask while the lock warning is open: each waits its turn, and none answers the
// warning for the user.
const INTERFERING = [
  ['the diagnostics consent', (emit) => emit('diag-consent-needed', null), 'Inviare i report degli errori?'],
  ['a system error', (emit, page) => page.evaluate(() => handleError('\u0001SYS\u0001guasto')),
    'Si è verificato un problema imprevisto'],
  ['an export request', (emit) => emit('export-request', { space: 'local', name: 'Foto', radici: ['/a.jpg'] }),
    'Esporta i file'],
  ['a file versions error', (emit) => emit('open-file-versions-error', 'percorso sconosciuto'), 'Avviso'],
  ['an offline pin error', (emit) => emit('offline-pin-error', 'disco chiuso'), 'Disponibilità offline'],
];

test('the lock warning outlasts every other dialog: they wait their turn, the offline notice is '
  + 'not asked for meanwhile, and a withdrawal reaches the warning alone', async () => {
  let offline = false;
  const { page, emit, callsOf } = await pausedPage({
    offline_notice: () => { const was = offline; offline = false; return was; },
    conferma_blocco_finestra: () => null,
    annulla_blocco_finestra: () => null,
    diag_consent_set: () => null,
    file_aperti_in_modifica: () => ({ aperti: [file('relazione.docx')], scrivendo: false }),
  });
  emit('lock-file-aperti', { file: [file('relazione.docx')], secondi: 30 });
  await dialogShown(page);
  const warning = 'Un file è aperto in modifica';
  assert.equal(await text(page, '#confirm-title'), warning);
  offline = true;
  const polls = callsOf('offline_notice').length;
  for (const [name, arrive] of INTERFERING) {
    await arrive(emit, page);
    await page.clock.runFor(5000);
    assert.equal(await text(page, '#confirm-title'), warning, name);
  }
  assert.equal(callsOf('offline_notice').length, polls, 'the notice is not asked for over a dialog');
  assert.equal(callsOf('annulla_blocco_finestra').length, 0, 'nothing cancels the lock');
  assert.equal(callsOf('conferma_blocco_finestra').length, 0);

  await page.click('#confirm-cancel');
  await callsReach(callsOf, 'annulla_blocco_finestra', 1);
  assert.equal(callsOf('annulla_blocco_finestra').length, 1, 'the user answered');
  for (const [, , title] of INTERFERING) {
    await page.waitForFunction((expected) => $('confirm-title').textContent === expected, title);
    await page.keyboard.press('Escape');
  }
  await dialogGone(page);
  await page.clock.runFor(5000);
  await dialogShown(page);
  assert.equal(await text(page, '#confirm-title'), 'Backend non raggiungibile');
  await page.click('#confirm-ok');
  await dialogGone(page);

  // Withdrawn while it waits behind a notice: it never shows, and nothing is sent.
  await page.evaluate(() => { infoDialog('Prima'); });
  emit('lock-file-aperti', { file: [file('relazione.docx')], secondi: 30 });
  await page.waitForTimeout(200);
  emit('lock-avviso-scaduto', null);
  await page.waitForTimeout(200);
  assert.equal(await text(page, '#confirm-msg'), 'Prima', 'the notice is not withdrawn');
  await page.click('#confirm-ok');
  await dialogGone(page);
  assert.equal(callsOf('annulla_blocco_finestra').length, 1);
  assert.equal(callsOf('conferma_blocco_finestra').length, 0);
  await page.close();
});
