// The transfer dialogs with the back end's long commands answered here: the export summary, a
// cancelled native dialog, the package's preconditions, the destination chooser with its link
// step, a taken name at import, the three ends of a move and the disk check. Paths and names
// in the answers are markup, which must stay text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, standInsForLaterPanels } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const MARKUP = '<img src=x onerror=window.__x=1>';
const disk = (extra = {}) => ({ name: 'Foto', space: 'local', closing: false, mounted_on: null,
  is_byo: false, ...extra });
const local = { id: 'local', tipo: 'local', provider: '', space: 'local' };
const dropbox = { id: 'dropbox:ada', tipo: 'byo', provider: 'Dropbox', space: 'cloud' };

async function flowPage(answers = {}) {
  const opened = await openPage(browser, program, { answers: { lingua_get: () => 'it', ...answers } });
  await standInsForLaterPanels(opened.page);
  // The flows start from the disk view, where the storage modal lives.
  await opened.page.evaluate(() => show('disks'));
  return opened;
}

// Starts a flow of the page without waiting for it: it waits on the dialogs.
const start = (page, flow, ...args) => page.evaluate(({ flow, args }) => {
  window.flusso = window[flow](...args);
}, { flow, args });
const dialog = (page) => page.locator('#confirm-overlay:not(.hidden)').waitFor();
const dialogWith = (page, text) => page.waitForFunction((wanted) =>
  !$('confirm-overlay').classList.contains('hidden') && $('confirm-msg').textContent.includes(wanted), text);
const flowEnded = (page) => page.evaluate(() => window.flusso);
const seguiti = (page) => page.evaluate(() => window.seguiti);
const bothPalettes = async (page, name) => {
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `${name}-${tema}`);
  }
};

test('an export summary: one line per kind in list order, the skipped paths as text', async () => {
  const { page, callsOf } = await flowPage({
    scegli_cartella_export: () => `/tmp/${MARKUP}/Foto`,
    esporta_in_cartella: () => ({ esportati: 12, byte: 5 * 1048576, interrotti: 0,
      incompleti: [`/inc1 ${MARKUP}`, '/inc2'], gia_presenti: [], falliti: ['/fallito'] }),
  });
  await start(page, 'esportaDisco', disk(), ['/a', '/b', '/c']);
  await dialogWith(page, 'Hai selezionato 3 elementi.');
  await page.click('#confirm-ok');
  await dialogWith(page, `/tmp/${MARKUP}/Foto`);
  await page.click('#confirm-ok');
  await dialogWith(page, 'Esportati 12 file');
  assert.deepEqual((await page.locator('#confirm-msg').textContent()).split('\n\n'), [
    'Esportati 12 file (5,0 MB).',
    '2 file erano incompleti sul disco e sono stati saltati.',
    '1 file non si sono potuti esportare.',
  ]);
  assert.equal(await page.locator('#confirm-nota .elenco-file').textContent(),
    `/inc1 ${MARKUP}\n/inc2\n/fallito`);
  assert.deepEqual(callsOf('esporta_in_cartella')[0].args,
    { name: 'Foto', space: 'local', radici: ['/a', '/b', '/c'], dest: `/tmp/${MARKUP}/Foto`, formato: 'cartella' });
  await bothPalettes(page, 'export-riepilogo');
  await page.click('#confirm-ok');
  await flowEnded(page);
  assert.deepEqual(await seguiti(page), ['segui', 'fine']);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('a cancelled folder dialog ends silently; a package of a mounted disk is only a notice',
  async () => {
    const { page, callsOf } = await flowPage({ scegli_cartella_export: () => null });
    await start(page, 'esportaDisco', disk(), [], 'zip');
    await dialog(page);
    await page.click('#confirm-ok');
    await flowEnded(page);
    assert.equal(await page.locator('#confirm-overlay').isHidden(), true);
    assert.equal(callsOf('scegli_cartella_export')[0].args.formato, 'zip');
    assert.deepEqual(await seguiti(page), [], 'no badge');

    await start(page, 'esportaDiscoCifrato', disk({ mounted_on: 'F:' }));
    await dialogWith(page, 'Chiudi il disco prima di esportarlo.');
    assert.equal(await page.locator('#confirm-cancel').isHidden(), true, 'a notice');
    await page.click('#confirm-ok');
    await flowEnded(page);
    assert.equal(callsOf('scegli_file_pacchetto').length, 0, 'no file dialog');
    await page.close();
  });

test('import: the chooser opens with one storage, linking then cancelling comes back to it, '
  + 'a taken name keeps the typed one', async () => {
  const { page, callsOf } = await flowPage({
    supporti_import: () => [local],
    sbircia_pacchetto: () => ({ nome: `Archivio ${MARKUP}`, byte: 3 * 1048576 }),
    nome_disco_libero: (args) => args.name !== 'Preso',
    importa_disco_cifrato: (args) => ({ nome: args.nome, chunk: 42, byte: 3 * 1048576 }),
  });
  await start(page, 'importaDiscoCifrato', '/tmp/archivio.velmora');
  await dialogWith(page, 'Pacchetto: /tmp/archivio.velmora');
  const choices = () => page.locator('#confirm-nota .scelta .scelta-titolo').allTextContents();
  assert.deepEqual((await choices()).map((label) => label.trim()), ['questo PC', 'Collega un altro storage…']);
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.scelta-titolo').textContent.trim()), 'questo PC',
    'the first choice has the focus');
  await bothPalettes(page, 'scelta-destinazione');
  await page.locator('#confirm-nota .scelta').last().click();
  await page.locator('#byo-overlay:not(.hidden)').waitFor();
  await page.click('#byo-modal-close');
  await dialogWith(page, 'Pacchetto: /tmp/archivio.velmora');
  assert.equal((await choices()).length, 2, 'back at the choice');
  await page.keyboard.press('Enter');
  await dialogWith(page, 'Con che nome vuoi importarlo?');
  assert.equal(await page.inputValue('#confirm-input'), `Archivio ${MARKUP}`);
  await page.fill('#confirm-input', 'Preso');
  await page.keyboard.press('Enter');
  await dialogWith(page, 'Esiste già un disco chiamato «Preso»');
  assert.equal(await page.locator('#confirm-ok').getAttribute('class'), 'danger');
  await page.click('#confirm-ok');
  await dialogWith(page, 'Con che nome vuoi importarlo?');
  assert.equal(await page.inputValue('#confirm-input'), 'Preso', 'the typed name stays');
  await page.fill('#confirm-input', 'Libero');
  await page.click('#confirm-ok');
  await dialogWith(page, 'Disco importato.');
  assert.equal(await page.locator('#confirm-nota .riepilogo').textContent(),
    'DiscoLiberoStoragequesto PCBlocchi42 (3,0 MB)');
  assert.deepEqual(callsOf('importa_disco_cifrato')[0].args,
    { file: '/tmp/archivio.velmora', space: 'local', destinazione: 'local', nome: 'Libero' });
  await page.click('#confirm-ok');
  await flowEnded(page);
  assert.deepEqual(await seguiti(page), ['segui', 'fine', 'loadDisks']);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('a move ends interrupted, incomplete or done; freeing the source of a mounted disk is refused',
  async () => {
    let outcome;
    const { page, callsOf } = await flowPage({
      supporti_destinazione: () => [dropbox],
      sposta_disco: () => outcome,
    });
    const base = { copiati: 7, byte: 7340032, interrotto: false, non_letti: 0, mancanti: 0,
      sorgente_tipo: 'local', sorgente_provider: null };
    const cases = [
      [{ ...base, interrotto: true }, 'Spostamento interrotto dopo 7 blocchi copiati.', false, []],
      [{ ...base, non_letti: 1, mancanti: 2 }, 'Spostamento non completo: 3 blocchi', true, []],
      [base, 'Copiati e verificati 7 blocchi (7,0 MB). Il disco legge già dal nuovo storage; la copia su questo PC', false, ['loadDisks']],
    ];
    for (const [answer, message, danger, after] of cases) {
      outcome = answer;
      await page.evaluate(() => { window.seguiti = []; });
      await start(page, 'spostaDisco', disk({ space: 'cloud' }));
      await dialogWith(page, 'Su quale storage vuoi portare i dati');
      const labels = await page.locator('#confirm-nota .scelta .scelta-titolo').allTextContents();
      assert.deepEqual(labels.map((label) => label.trim()),
        ['Questo PC', 'Dropbox', 'Collega un altro storage…'], 'this PC explains, a cloud disk may link');
      await page.locator('#confirm-nota .scelta').nth(1).click();
      await dialogWith(page, 'I blocchi del disco vengono copiati');
      await page.click('#confirm-ok');
      await dialogWith(page, message);
      assert.equal((await page.locator('#confirm-ok').getAttribute('class')) === 'danger', danger, message);
      await page.click('#confirm-ok');
      await flowEnded(page);
      assert.deepEqual(await seguiti(page), ['segui', 'fine', ...after]);
    }
    assert.equal(callsOf('sposta_disco')[0].args.destinazione, 'dropbox:ada');

    await start(page, 'liberaSorgente', disk({ mounted_on: 'G:' }));
    await dialogWith(page, 'Chiudi il disco prima di spostarlo.');
    await page.click('#confirm-ok');
    await flowEnded(page);
    assert.equal(callsOf('concludi_spostamento').length, 0);
    await page.close();
  });

test('a check with incomplete files and orphans asks one question, the unblock', async () => {
  const { page, callsOf } = await flowPage({
    verifica_disco: () => ({ recuperati: 0, spazio_liberato: 0,
      file_incompleti: [`/rotto ${MARKUP}.txt`, '/due.txt'], orfani_residui: ['disks/x/obj/aa'] }),
  });
  await start(page, 'apriSpazioResiduo', disk());
  await dialogWith(page, '2 file hanno blocchi che non si trovano più');
  assert.match(await page.locator('#confirm-msg').textContent(), /Trovati 1 blocchi orfani[\s\S]*Finché quei file restano/);
  assert.equal(await page.locator('#confirm-ok').textContent(), 'Sblocca il disco');
  assert.equal(await page.locator('#confirm-nota .elenco-file').textContent(), `/rotto ${MARKUP}.txt\n/due.txt`);
  await page.click('#confirm-cancel');
  await flowEnded(page);
  assert.equal(await page.locator('#confirm-overlay').isHidden(), true, 'no second question');
  assert.equal(callsOf('rimuovi_orfani').length + callsOf('sblocca_disco').length, 0);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});
