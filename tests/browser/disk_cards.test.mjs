// The disk list and its cards: a card per state, the onboarding, mounting, the ⋮ menu, the
// search, reconnecting and deleting; the progress on the cards and their usage block. The
// list and the storage answers come from a fixture whose user texts are all markup, which must
// stay text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot } from './page_harness.mjs';
import { fixture } from './page_scripts.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const GB = 1073741824;
const states = fixture('dischi_stati.json');

function listAnswers(disks = states.disks, extra = {}) {
  return {
    lingua_get: () => 'it',
    has_account: () => true,
    list_disks: () => disks,
    cloud_status: () => ({ connected: true, online: true, email: states.email }),
    cloud_probe: () => true,
    free_drives: () => ['E:', 'F:', 'Z:'],
    spazio_supporti: () => states.spazio_supporti,
    supporti_del_disco: (args) => states.supporti[args.space],
    pending_status: (args) => ({ has_pending: args.name === 'Sincronizzare', chunks: 0 }),
    upload_status: (args) => (args.name === 'In caricamento' ? { pending: 7, closing: false, kbps: 512 }
      : args.name === 'In chiusura' ? { pending: 4, closing: true, kbps: 2048 }
        : args.space === 'cloud' ? { pending: 0, closing: false, kbps: 0 } : null),
    trashed_disks: () => [],
    stato_operazioni: () => [],
    ...extra,
  };
}

// Until the list stops reloading (the storages' first answers redraw it once).
async function settled({ page, callsOf }) {
  for (let before = -1; before !== callsOf('list_disks').length;) {
    before = callsOf('list_disks').length;
    await page.waitForTimeout(250);
  }
}

// The disk view, opened through the page's own flow.
async function diskView(answers, options = {}) {
  const opened = await openPage(browser, program, { ...options, answers });
  await opened.page.evaluate(() => openDisks());
  await opened.page.locator('#disks:not(.hidden)').waitFor();
  await settled(opened);
  return opened;
}

const card = (page, name) => page.locator('.disk').filter({ has: page.locator('.disk-nome', { hasText: name }) });

test('every state has its card, the user texts stay text, in both languages and palettes', async () => {
  const { page } = await diskView(listAnswers());
  await page.waitForFunction(() => document.querySelector('.disk-metriche .m-val') !== null);
  await page.waitForFunction(() => [...document.querySelectorAll('.disk-upload')]
    .some((line) => line.classList.contains('closing')));
  const has = async (name, selector) => card(page, name).locator(selector).count();
  assert.equal(await has('In eliminazione', '.badge-reclaim'), 1);
  assert.equal(await has('In eliminazione', 'button'), 0);
  assert.equal(await has('Danneggiato', 'button.danger'), 1);
  assert.equal(await has('Danneggiato', '.disk-actions button'), 1);
  assert.equal(await has('Montato', '.badge.ok'), 1);
  assert.equal(await has('Montato', '.disk-spark-outer'), 1);
  assert.equal(await card(page, 'Sincronizzare').getByText('Sincronizza ora').isVisible(), true);
  assert.match(await card(page, 'In caricamento').locator('.disk-upload').textContent(), /7 in caricamento….*512 KB\/s/);
  assert.match(await card(page, 'In chiusura').locator('.disk-upload').textContent(), /In chiusura · 4 .*2,0 MB\/s/);
  assert.match(await card(page, 'Revocato').locator('.disk-reauth').textContent(), /revocato/);
  assert.equal(await card(page, 'Spostamento interrotto').getByText('Riprendi lo spostamento').count(), 1);
  assert.equal(await card(page, 'Spostamento da completare').getByText('Completa lo spostamento').count(), 1);
  assert.equal(await has('Spostamento da completare', '.badge:text-is("OneDrive")'), 1, 'the destination reads');
  assert.equal(await has('Formato vecchio', '.disk-reauth'), 1);
  assert.equal(await has('Pieno', '.disk-uso-barra.pieno'), 1);
  assert.equal(await has('Storage corto', '.disk-supporto.allarme'), 1);
  assert.equal(await has('Occupato', '.badge-operazione'), 1);
  assert.equal(await card(page, 'Occupato').locator('button:not([disabled])').count(), 0);
  assert.equal(await page.locator('.space-head[data-space="cloud"]').textContent(), ` Velmora — ${states.email}`);
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('#disk-list button, #disks .toolbar button, #refresh-btn')]
    .filter((b) => !/[\p{L}\p{N}]/u.test(b.textContent) && !b.getAttribute('aria-label'))
    .map((b) => b.outerHTML));
  assert.deepEqual(unnamed, [], 'every symbol-only control has its name');
  const spark = card(page, 'Montato').locator('.disk-spark-outer');
  assert.match(await spark.getAttribute('aria-label'), /^Spazio del disco ai checkpoint: 5 punti/);
  for (const lingua of ['it', 'en']) {
    await page.evaluate((valore) => scegliLingua(valore), lingua);
    await page.evaluate(() => loadDisks());
    for (const tema of ['scuro', 'chiaro']) {
      await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
      await page.setViewportSize({ width: 980, height: 2400 });
      await screenshot(page, `schede-${lingua}-${tema}`);
    }
  }
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('no disk at all: the onboarding and its types, no search, no section headers', async () => {
  const { page } = await diskView(listAnswers([], { cloud_status: () => ({ connected: false }) }));
  assert.equal(await page.locator('#onboarding').isVisible(), true);
  assert.equal(await page.locator('#create-btn').isVisible(), false);
  assert.equal(await page.locator('#new-name').isVisible(), false);
  assert.equal(await page.locator('.space-head').count(), 0);
  const types = page.locator('#onboarding-tipi .type-card');
  assert.deepEqual(await types.evaluateAll((cards) => cards.map((c) => [c.dataset.tipo, c.classList.contains('disabled')])
    .filter(([tipo]) => tipo !== 'velmora')), [['local', false], ['byo', true]]);
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `onboarding-${tema}`);
  }
  await page.close();
});

test('the letter choice: none free, no Z:, and the fixed list when the query fails', async () => {
  const cases = [
    { answer: () => [], letters: ['—'], chosen: '', disabled: true },
    { answer: () => ['F:', 'G:'], letters: ['F:', 'G:'], chosen: 'F:', disabled: false },
    { answer: () => ({ error: 'nessun elenco' }), letters: ['E:', 'F:', 'G:', 'N:', 'O:', 'P:', 'W:', 'X:', 'Y:', 'Z:'], chosen: 'Z:', disabled: false },
  ];
  for (const { answer, letters, chosen, disabled } of cases) {
    const closed = states.disks.find((disk) => disk.name === 'Chiuso');
    const { page } = await diskView(listAnswers([closed], { free_drives: answer }));
    const select = card(page, 'Chiuso').locator('select');
    await page.waitForFunction(() => document.querySelector('.disk-lettera option') !== null);
    assert.deepEqual(await select.locator('option').allTextContents(), letters);
    assert.equal(await select.inputValue(), chosen);
    const mount = card(page, 'Chiuso').getByRole('button', { name: 'Monta', exact: true });
    assert.equal(await mount.isDisabled(), disabled);
    if (disabled) assert.match(await mount.getAttribute('title'), /Nessuna lettera/);
    await page.close();
  }
});

test('a mount answering true asks about the conversion, then redraws once', async () => {
  const closed = states.disks.find((disk) => disk.name === 'Chiuso');
  const { page, callsOf } = await diskView(listAnswers([closed],
    { mount_disk: () => true, convert_disk_format: () => null }));
  const loads = callsOf('list_disks').length;
  await card(page, 'Chiuso').getByRole('button', { name: 'Monta', exact: true }).click();
  await page.locator('#confirm-overlay').waitFor();
  assert.equal(await page.locator('#confirm-title').textContent(), 'Formato del disco');
  await page.click('#confirm-cancel');
  await page.waitForTimeout(300);
  assert.deepEqual(callsOf('mount_disk')[0].args, { name: 'Chiuso', drive: 'Z:', space: 'local' });
  assert.equal(callsOf('list_disks').length, loads + 1);
  await page.close();
});

// The card's menu made taller than either side of the view, opened; the card.
async function openTallMenu(page, name) {
  await page.evaluate(() => loadDisks());
  const owner = card(page, name);
  await owner.locator('.kebab-btn').scrollIntoViewIfNeeded();
  await page.waitForTimeout(200);
  await owner.locator('.menu').evaluate((menu) => {
    for (let i = 0; i < 30; i++) menu.append(menu.firstElementChild.cloneNode(true));
  });
  await owner.locator('.kebab-btn').click();
  return owner;
}

test('a menu at the bottom opens upwards, capped to the room it has, and a redraw waits for it', async () => {
  const many = Array.from({ length: 8 }, (_, i) => ({ ...states.disks[8], name: `Disco ${i}` }));
  const { page, callsOf } = await diskView(listAnswers(many), { viewport: { width: 980, height: 660 } });
  const last = card(page, 'Disco 7');
  await last.locator('.kebab-btn').scrollIntoViewIfNeeded();
  await page.waitForTimeout(200);
  await last.locator('.kebab-btn').click();
  const menu = last.locator('.menu');
  assert.equal(await menu.evaluate((el) => el.classList.contains('verso-alto')), true);
  const loads = callsOf('list_disks').length;
  await page.evaluate(() => loadDisks(true));
  assert.equal(callsOf('list_disks').length, loads, 'deferred while the menu is open');
  await page.mouse.click(5, 300);
  await page.waitForTimeout(300);
  assert.equal(callsOf('list_disks').length, loads + 1, 'run once the menu closed');

  // A menu taller than either side: it opens towards the larger room and scrolls there.
  const tall = await openTallMenu(page, 'Disco 7');
  const placed = await tall.evaluate((el) => {
    const kebab = el.querySelector('.kebab-btn').getBoundingClientRect();
    const menu = el.querySelector('.menu');
    return { cap: menu.style.maxHeight, room: kebab.top - 12, up: menu.classList.contains('verso-alto') };
  });
  assert.equal(placed.up, true);
  assert.ok(Math.abs(parseFloat(placed.cap) - Math.max(120, placed.room)) < 0.01, placed.cap);

  // Whichever way it opens, it stays within the page, above the framework's strip.
  const first = await openTallMenu(page, 'Disco 0');
  const inside = await first.evaluate((el) => ({
    top: el.querySelector('.menu').getBoundingClientRect().top,
    bottom: el.querySelector('.menu').getBoundingClientRect().bottom,
    pageEnd: document.documentElement.getBoundingClientRect().bottom,
  }));
  assert.ok(inside.top >= 0 && inside.bottom <= inside.pageEnd, JSON.stringify(inside));
  await page.close();
});

test('the menu by keyboard: open, move, run an entry, and Esc gives the focus back', async () => {
  const closed = states.disks.find((disk) => disk.name === 'Chiuso');
  const { page } = await diskView(listAnswers([closed]));
  await page.evaluate(() => { window.aperto = []; window.apriEsporta = (disk) => window.aperto.push(disk.name); });
  const kebab = card(page, 'Chiuso').locator('.kebab-btn');
  assert.equal(await kebab.getAttribute('aria-label'), 'Altre azioni');
  await kebab.focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'menuitem');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('kebab-btn')), true);
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.aperto), ['Chiuso']);
  assert.equal(await card(page, 'Chiuso').locator('.menu').isVisible(), false);
  await page.close();
});

test('a search that matches nothing says so with the query', async () => {
  const { page } = await diskView(listAnswers());
  await page.fill('#new-name', 'zzz');
  assert.equal(await page.locator('#no-match').textContent(), 'Nessun disco corrisponde a «zzz».');
  assert.equal(await page.locator('.disk:visible').count(), 0);
  await page.click('#clear-name');
  assert.equal(await page.locator('#no-match').isVisible(), false);
  await page.close();
});

test('reconnecting a WebDAV disk has no OAuth to redo', async () => {
  const { page, callsOf } = await diskView(listAnswers());
  const ok = await page.evaluate(() => riconnettiProvider({ name: 'W', byo_provider: 'WebDAV' }, 'cloud'));
  assert.equal(ok, false);
  assert.equal(await page.locator('#disks-err').textContent(), 'Provider senza riconnessione OAuth: WebDAV');
  assert.equal(callsOf('reconnect_byo_disk').length, 0);
  await page.close();
});

test('the secure deletion is offered for local disks only', async () => {
  const { page, callsOf } = await diskView(listAnswers([], { purge_disk: () => null }));
  for (const [disk, offered] of [[{ name: 'L', space: 'local' }, true],
    [{ name: 'B', space: 'cloud', is_byo: true }, false]]) {
    const answer = page.evaluate((d) => eliminaDisco(d), disk);
    await page.locator('#confirm-overlay').waitFor();
    assert.equal(await page.locator('#secure-del-cb').count(), offered ? 1 : 0, disk.name);
    if (offered) await page.check('#secure-del-cb');
    await page.fill('#confirm-input', disk.name);
    await page.click('#confirm-ok');
    await answer;
    assert.equal(await page.locator('#secure-del-cb').count(), 0);
  }
  assert.deepEqual(callsOf('purge_disk').map((call) => call.args),
    [{ name: 'L', space: 'local', secure: true }, { name: 'B', space: 'cloud', secure: false }]);
  await page.close();
});

test('a closing cloud disk shows its count and rate, then one toast and a silent reload',
  async () => {
    const closing = states.disks.find((disk) => disk.name === 'In chiusura');
    let drained = false;
    const { page, callsOf } = await diskView(listAnswers([closing], {
      upload_status: () => (drained ? null : { pending: 3, closing: true, kbps: 512 }),
      pending_status: () => ({ has_pending: true, chunks: 3 }),
    }), { clock: true });
    await page.waitForFunction(() => document.querySelector('.disk-upload.closing') !== null);
    assert.match(await page.locator('.disk-upload').textContent(), /In chiusura · 3 in caricamento… · 512 KB\/s/);
    const loads = callsOf('list_disks').length;
    drained = true;
    await page.clock.runFor(700);
    await page.waitForFunction(() => !$('user-error-toast').classList.contains('hidden'));
    assert.match(await page.locator('#user-error-toast').textContent(), /3 blocchi non sono stati caricati/);
    await page.clock.runFor(100);
    assert.equal(callsOf('list_disks').length, loads + 1);
    await page.clock.runFor(3000);
    assert.equal(callsOf('pending_status').length, 1, 'told once');
    await page.close();
  });

test('a provisional import card goes when its follower ends, even if the list then fails', async () => {
  let failing = false;
  const entry = { space: 'cloud', name: 'Importato <b>x</b>', tipo: 'importazione', fatti: 2, totale: 8,
    interrompibile: false, provider: 'Dropbox' };
  const { page } = await diskView(listAnswers(undefined, {
    stato_operazioni: () => [entry],
    list_disks: () => (failing ? { error: 'elenco non disponibile' } : states.disks),
  }));
  await page.evaluate(() => { window.fine = seguiOperazione(); });
  await page.locator('.provvisoria').waitFor();
  const provisional = page.locator('.provvisoria');
  assert.equal(await provisional.locator('.disk-nome').textContent(), 'Importato <b>x</b>');
  assert.match(await provisional.locator('.badge-operazione').textContent(), /Importazione… 2 di 8/);
  assert.equal(await provisional.evaluate((el) => el.nextElementSibling.matches('.space-head[data-space="local"]')), true);
  failing = true;
  await page.evaluate(() => window.fine());
  assert.equal(await page.locator('.provvisoria').count(), 0);
  await page.close();
});

test('the stop button pauses at once, then stops or resumes by the answer', async () => {
  for (const [button, last] of [['#confirm-ok', 'ferma'], ['#confirm-cancel', 'riprendi']]) {
    const entry = { space: 'local', name: 'Chiuso', tipo: 'export', fatti: 1, totale: 4, interrompibile: true };
    const { page, callsOf } = await diskView(listAnswers([states.disks[8]],
      { stato_operazioni: () => [entry], comando_operazione: () => null }));
    await page.evaluate(() => { window.fine = seguiOperazione(); });
    await page.locator('.badge-stop').waitFor();
    assert.equal(await page.locator('.badge-stop').getAttribute('aria-label'), 'Interrompi');
    await page.click('.badge-stop');
    await page.locator('#confirm-overlay').waitFor();
    assert.deepEqual(callsOf('comando_operazione').map((call) => call.args.azione), ['pausa']);
    await page.click(button);
    await page.waitForTimeout(200);
    assert.deepEqual(callsOf('comando_operazione').map((call) => call.args),
      [{ name: 'Chiuso', space: 'local', azione: 'pausa' }, { name: 'Chiuso', space: 'local', azione: last }]);
    await page.evaluate(() => window.fine());
    await page.close();
  }
});

test('a list drawn again keeps the cards of the disks that did not change, the others follow', async () => {
  let disks = states.disks;
  const { page } = await diskView(listAnswers(undefined, { list_disks: () => disks }));
  await page.evaluate(() => {
    for (const card of document.querySelectorAll('.disk')) card.__prima = true;
  });
  const changed = (disk) => disk.name === 'Chiuso' ? { ...disk, files: disk.files + 5 }
    : disk.name === 'Pieno' ? { ...disk, mounted_on: 'E:' } : disk;
  disks = states.disks.map(changed);
  await page.evaluate(() => loadDisks(true));
  const kept = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.disk')]
    .map((card) => [card.querySelector('.disk-nome').textContent, card.__prima === true])));
  // A disk mounted at a new letter changes the choice of letters of every disk without a drive.
  const closed = states.disks.filter((disk) => !disk.mounted_on).map((disk) => disk.name);
  for (const disk of states.disks) {
    const redrawn = disk.name === 'Chiuso' || disk.name === 'Pieno' || closed.includes(disk.name);
    assert.equal(kept[disk.name], !redrawn, disk.name);
  }
  const chiuso = await card(page, 'Chiuso').locator('.disk-conteggi').textContent();
  const files = states.disks.find((disk) => disk.name === 'Chiuso').files + 5;
  assert.match(chiuso, new RegExp(`^${files} file`));

  // The same list again keeps every card but those showing an operation: the one the operations
  // poll left on "Chiuso" goes, the one the list gives stays.
  await page.evaluate(() => {
    for (const card of document.querySelectorAll('.disk')) card.__prima = true;
    const chiuso = [...document.querySelectorAll('.disk')].find((card) => card.dataset.name === 'chiuso');
    chiuso.classList.add('operazione');
    mostraOperazione(chiuso, { tipo: 'verifica', fatti: 1, totale: 2 });
  });
  await page.evaluate(() => loadDisks(true));
  const again = await page.evaluate(() => [...document.querySelectorAll('.disk')].map((card) => [
    card.dataset.name, card.__prima === true, card.querySelector('.badge-operazione') !== null]));
  for (const [name, kept, badge] of again) {
    const listed = states.disks.find((disk) => disk.name.toLowerCase() === name).operazione !== null;
    assert.deepEqual([kept, badge], [name !== 'chiuso' && !listed, listed], name);
  }
  await page.close();
});

test('the same list drawn again leaves the kept cards attached, so the page does not lay them out again', async () => {
  const { page } = await diskView(listAnswers());
  const removed = await page.evaluate(async () => {
    const taken = [];
    const observer = new MutationObserver((changes) => {
      for (const change of changes) {
        taken.push(...[...change.removedNodes].filter((node) => node.classList?.contains('disk')));
      }
    });
    observer.observe(document.getElementById('disk-list'), { childList: true, subtree: true });
    await loadDisks(true);
    observer.disconnect();
    return taken.filter((card) => !card.classList.contains('operazione')).map((card) => card.dataset.name);
  });
  assert.deepEqual(removed, []);
  await page.close();
});

test('an import named as a disk has its own card, and its stop goes by the entry\'s key', async () => {
  const chiave = 'Chiuso\u0001importazione';
  const entry = { space: 'local', name: 'Chiuso', chiave, tipo: 'importazione', fatti: 1, totale: 4,
    interrompibile: true };
  const { page, callsOf } = await diskView(listAnswers([states.disks[8]],
    { stato_operazioni: () => [entry], comando_operazione: () => null }));
  await page.evaluate(() => { window.fine = seguiOperazione(); });
  await page.locator('.provvisoria .badge-stop').waitFor();
  assert.equal(await page.locator('.disk:not(.provvisoria) .badge-operazione').count(), 0);
  assert.equal(await page.locator('.provvisoria .disk-nome').textContent(), 'Chiuso');
  await page.click('.provvisoria .badge-stop');
  await page.locator('#confirm-overlay').waitFor();
  await page.click('#confirm-ok');
  await page.waitForTimeout(200);
  assert.deepEqual(callsOf('comando_operazione').map((call) => call.args),
    [{ name: chiave, space: 'local', azione: 'pausa' }, { name: chiave, space: 'local', azione: 'ferma' }]);
  await page.evaluate(() => window.fine());
  await page.close();
});

test('rates, declared sizes and the usage block', async () => {
  const { page } = await openPage(browser, program, { answers: { lingua_get: () => 'it' } });
  const rates = await page.evaluate(() => [0, -1, null, 512, 1536].map(fmtRate));
  assert.deepEqual(rates, ['', '', '', ' · 512 KB/s', ' · 1,5 MB/s']);
  const sizes = await page.evaluate((values) => values.map((byte) => {
    scriviDimensione(byte, 'create-size', 'create-size-unit');
    return [$('create-size').value, $('create-size-unit').selectedOptions[0].textContent];
  }), [GB, 1610612736, 1099511627776, null, 0]);
  assert.deepEqual(sizes, [['1', 'GB'], ['1536', 'MB'], ['1', 'TB'], ['', 'GB'], ['', 'GB']]);
  const blocks = await page.evaluate(({ gb }) => {
    spazioSupporti = new Map([['s', 3 * gb]]);
    supportiDelDisco.set('local/Pieno', ['s']);
    supportiDelDisco.set('local/Oltre', ['s']);
    const leggi = (disk) => {
      const blocco = bloccoMetriche(disk);
      return {
        pieno: blocco.querySelector('.disk-uso-barra').classList.contains('pieno'),
        larghezza: blocco.querySelector('.disk-uso-riempimento').style.width,
        usato: blocco.querySelector('.m-val').textContent,
        allarme: blocco.querySelector('.disk-supporto')?.textContent ?? '',
      };
    };
    return [
      leggi({ name: 'Pieno', space: 'local', physical_bytes: 36 * gb, dimensione: 40 * gb }),
      leggi({ name: 'Oltre', space: 'local', physical_bytes: 50 * gb, dimensione: 40 * gb }),
      bloccoMetriche({ name: 'X', space: 'local', physical_bytes: 1, dimensione: null }),
    ];
  }, { gb: GB });
  assert.deepEqual(blocks[0], { pieno: true, larghezza: '90%', usato: '36,00 GB · 90%',
    allarme: 'Spazio insufficiente sullo storage: spazio disponibile 3,00 GB, il disco è dimensionato per 40,00 GB.' });
  assert.equal(blocks[1].larghezza, '100%');
  assert.equal(blocks[1].usato, '50,00 GB · 100%');
  assert.equal(blocks[2], null);
  await page.close();
});

test('the sparkline: two points at one instant, and a dense cluster merged into ringed dots', async () => {
  const { page } = await openPage(browser, program, { answers: { lingua_get: () => 'it' } });
  const drawn = await page.evaluate(() => {
    const punto = (at, bytes, seq) => ({ at, bytes, seq, kind: 'auto', title: '' });
    const leggi = (punti) => {
      const spark = renderDiskSparkline(punti);
      return {
        dots: [...spark.querySelectorAll('.disk-spark-dot')].map((d) => [d.style.left, d.style.top,
          d.classList.contains('disk-spark-dot-multi')]),
        line: spark.querySelector('.disk-spark-line').getAttribute('d'),
        area: spark.querySelector('.disk-spark-area') !== null,
        label: spark.getAttribute('aria-label'),
        tip: [...spark.querySelectorAll('.disk-spark-dot-multi')].map((d) => d.title),
      };
    };
    const mese = 1772400000;
    const cluster = [punto(mese, 100, 1), ...[0, 60, 120, 180].map((s, i) => punto(mese + 30 * 86400 + s, 200 + i, i + 2))];
    return [leggi([punto(mese, 100, 1), punto(mese, 300, 2)]), leggi(cluster)];
  });
  assert.deepEqual(drawn[0].dots, [['100%', '90%', false], ['0%', '10%', false]]);
  assert.equal(drawn[0].line, 'M100.00 27.00 L0.00 3.00');
  assert.equal(drawn[0].area, true);
  assert.match(drawn[0].label, /^Spazio del disco ai checkpoint: 2 punti, dal .* Clicca per la cronologia\.$/);
  assert.equal(drawn[1].dots.length, 2);
  assert.equal(drawn[1].dots.filter((dot) => dot[2]).length, 1);
  assert.match(drawn[1].tip[0], /^4 punti ravvicinati\n/);
  assert.equal(drawn[1].tip[0].split('\n').filter((line) => line.startsWith('• ')).length, 4);
  await page.close();
});
