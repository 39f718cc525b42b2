// The page's behaviour on Playwright's clock, as tables of cases: the busy spinner, errors,
// dialogs, password fields and the open-files warning.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, standInsForLaterPanels, userError } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

// Answers the page's calls of `cmd` only when the test says so: settle(n, value) answers the
// n-th call (from 0).
function heldAnswers() {
  const pending = [];
  return {
    answer: () => new Promise((resolve) => { pending.push(resolve); }),
    settle: (index, value) => pending[index](value),
    count: () => pending.length,
  };
}

async function pausedPage(options = {}) {
  const opened = await openPage(browser, program, { clock: true, ...options,
    answers: { lingua_get: () => 'it', ...options.answers } });
  await opened.page.clock.pauseAt(new Date('2026-03-02T10:05:00Z'));
  return opened;
}

// Counts the times the spinner went from hidden to shown.
const watchSpinner = (page) => page.evaluate(() => {
  window.spinnerMostrato = 0;
  new MutationObserver(() => {
    if (!$('busy').classList.contains('hidden')) window.spinnerMostrato += 1;
  }).observe($('busy'), { attributes: true, attributeFilter: ['class'] });
});

test('the spinner shows only for calls that last beyond 250 ms, once for overlapping ones',
  async () => {
    const held = heldAnswers();
    const { page } = await pausedPage({ answers: { lenta: held.answer } });
    await watchSpinner(page);
    const until = async (count) => page.waitForFunction((n) => window.finite === n, count);
    await page.evaluate(() => {
      window.finite = 0;
      invoke('lenta').then(() => { window.finite += 1; });
    });
    await page.clock.runFor(150);
    held.settle(0, 1);
    await until(1);
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => window.spinnerMostrato), 0, '150 ms call');

    await page.evaluate(() => {
      invoke('lenta').then(() => { window.finite += 1; });
      invoke('lenta').then(() => { window.finite += 1; });
    });
    await page.clock.runFor(200);
    held.settle(1, 1);
    await until(2);
    await page.clock.runFor(100);
    assert.equal(await page.locator('#busy').isVisible(), true, 'at 300 ms');
    await page.clock.runFor(100);
    held.settle(2, 1);
    await until(3);
    assert.equal(await page.locator('#busy').isVisible(), false, 'after 400 ms');
    assert.equal(await page.evaluate(() => window.spinnerMostrato), 1);
    await page.close();
  });

test('a dialog hides the spinner and gives it back while the call still runs', async () => {
  const held = heldAnswers();
  const { page } = await pausedPage({ answers: { lenta: held.answer } });
  await page.evaluate(() => { invoke('lenta'); });
  await page.clock.runFor(300);
  assert.equal(await page.locator('#busy').isVisible(), true);
  await page.evaluate(() => { window.risposta = infoDialog('Attendi'); });
  assert.equal(await page.locator('#busy').isVisible(), false);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#busy').isVisible(), true);
  held.settle(0, 1);
  await page.waitForFunction(() => $('busy').classList.contains('hidden'));
  await page.close();
});

test('the same system error opens its popup once within 3 seconds', async () => {
  const { page } = await pausedPage();
  const opens = async (text, wait) => {
    await page.clock.runFor(wait);
    await page.evaluate(() => chiudiModaleAperta(false));
    await page.evaluate((error) => handleError(error), text);
    return page.locator('#confirm-overlay').isVisible();
  };
  const cases = [
    ['\u0001SYS\u0001guasto', 0, true, 'first time'],
    ['\u0001SYS\u0001guasto', 2999, false, 'again within 3 s'],
    ['\u0001SYS\u0001altro', 0, true, 'another text at once'],
    ['\u0001SYS\u0001altro', 3000, true, 'the same after 3 s'],
  ];
  for (const [text, wait, shown, name] of cases) assert.equal(await opens(text, wait), shown, name);
  assert.equal(await page.locator('#confirm-title').textContent(),
    'Si è verificato un problema imprevisto');
  assert.match(await page.locator('#confirm-msg').textContent(), /^altro\n\nVuoi inviarci/);
  await screenshot(page, 'errore-di-sistema');
  await page.close();
});

test('an error reads in the interface language, its parameters in place', async () => {
  const { page } = await pausedPage();
  const cases = [
    [userError('err.disco.lettera_occupata', { lettera: 'K:' }, 'La lettera K: è già in uso: scegline un\'altra.'),
      'La lettera K: è già in uso: scegline un\'altra.', 'Drive K: is already in use: choose another one.'],
    [userError('err.disco.in_uso.generico', { '@azione': 'azione.bloccare' }, 'x'),
      'Il disco è in uso: chiudi i file aperti prima di bloccare la sessione.',
      'The disk is in use: close the open files before locking the session.'],
    [userError('err.disco.in_uso.appena', { secondi: '4', file: 'a=b.txt', '@azione': 'azione.uscire' }, 'x'),
      'Il disco è in uso: una copia è in corso (ultimo file scritto 4s fa: a=b.txt). Aspetta che finisca prima di uscire, oppure interrompi la copia dalla finestra di Esplora file.',
      'The disk is in use: a copy is in progress (last file written 4s ago: a=b.txt). Wait for it to finish before quitting, or cancel the copy from the File Explorer window.'],
    [userError('err.disco.in_uso.uno', { elenco: '{azione}', '@azione': 'azione.uscire', '=x': 'y', senza: undefined }, 'x')
      .replace('senza=undefined', 'senza'),
      'Il disco è in uso: {azione} è ancora aperto. Chiudilo prima di uscire.',
      'The disk is in use: {azione} is still open. Close it before quitting.'],
    [userError('err.nessuna.chiave', {}, 'Frase del back end.'), 'Frase del back end.', 'Frase del back end.'],
    [userError('err.nessuna.chiave', {}, '').slice(0, -1), '', ''],
    ['Accesso negato (os error 13)', 'Accesso negato (os error 13)', 'Accesso negato (os error 13)'],
  ];
  for (const [error, italian, english] of cases) {
    const texts = await page.evaluate((raw) => {
      const read = [];
      for (const language of ['it', 'en']) {
        impostaLingua(language);
        read.push(testoErrore(raw), testoErrore({ message: raw }));
      }
      return read;
    }, error);
    assert.deepEqual(texts, [italian, italian, english, english], JSON.stringify(error));
  }
  await page.close();
});

test('error codes are compared whole', async () => {
  const { page } = await pausedPage();
  const results = await page.evaluate(() => [
    codiceErrore('\u0001I18N\u0001err.disco.assestamento\u0001x', 'err.disco.assestamento'),
    codiceErrore({ message: '\u0001I18N\u0001err.disco.assestamento\u0001x' }, 'err.disco.assestamento'),
    codiceErrore('\u0001I18N\u0001err.disco.assestamento.altro\u0001x', 'err.disco.assestamento'),
    codiceErrore('err.disco.assestamento', 'err.disco.assestamento'),
  ]);
  assert.deepEqual(results, [true, true, false, false]);
  await page.close();
});

test('a user error restarts the toast, which fades after 6 s and hides 400 ms later', async () => {
  const { page } = await pausedPage();
  const state = () => page.evaluate(() => $('user-error-toast').className || 'visibile');
  await page.evaluate(() => showUserError('Primo'));
  await page.clock.runFor(6000);
  assert.equal(await state(), 'fading');
  await page.evaluate(() => showUserError('Secondo'));
  assert.equal(await state(), 'visibile');
  await page.clock.runFor(5999);
  assert.equal(await state(), 'visibile');
  await page.clock.runFor(1);
  assert.equal(await state(), 'fading');
  await page.clock.runFor(400);
  assert.equal(await state(), 'fading hidden');
  await page.close();
});

test('sizes and counts follow the interface language, the unit chosen after rounding', async () => {
  const { page } = await pausedPage();
  const cases = [
    [0, '0 B', '0 B'], [1023, '1.023 B', '1,023 B'], [1536, '1,5 KB', '1.5 KB'],
    [1048575, '1,0 MB', '1.0 MB'], [1048576, '1,0 MB', '1.0 MB'], [1073741824, '1,00 GB', '1.00 GB'],
    [1099511627776, '1,00 TB', '1.00 TB'], [1099511627775, '1,00 TB', '1.00 TB'],
  ];
  for (const [bytes, italian, english] of cases) {
    const texts = await page.evaluate((b) => ['it', 'en'].map((l) => { impostaLingua(l); return fmt(b); }), bytes);
    assert.deepEqual(texts, [italian, english], String(bytes));
  }
  assert.deepEqual(await page.evaluate(() => ['it', 'en'].map((l) => { impostaLingua(l); return numLoc(1204); })),
    ['1.204', '1,204']);
  const durations = [[45, '45s'], [59, '59s'], [60, '1m 0s'], [303, '5m 3s'], [3599, '59m 59s'],
    [3600, '1h 0m'], [7620, '2h 7m']];
  for (const [seconds, text] of durations) {
    assert.equal(await page.evaluate((s) => fmtDurata(s), seconds), text, String(seconds));
  }
  await page.close();
});

const SCELTE = [
  { icona: 'folder', label: 'A1', desc: 'x', gruppo: 'A', valore: 1 },
  { icona: 'file', label: 'A2', desc: 'y', gruppo: 'A', valore: 2 },
  { icona: 'cloud', label: 'B1', desc: 'z', gruppo: 'B', valore: 3 },
];

// Opens dialog `name` on the page; what it resolves with lands in window.esito (null for
// nothing).
async function openDialog(page, name) {
  await page.evaluate(({ chosen, scelte }) => {
    const openers = {
      conferma: () => confirmDialog({ message: 'Sicuro?' }),
      avviso: () => infoDialog('Fatto'),
      scelta: () => scegliDialog({ title: 'Dove', scelte }),
      nome: () => confirmTypeName('Foto'),
      campo: () => promptDialog({ title: 'Nome', valore: '  Bozza  ' }),
    };
    window.esito = 'aperto';
    openers[chosen]().then((value) => { window.esito = value ?? null; });
  }, { chosen: name, scelte: SCELTE });
  await page.clock.runFor(0);
}

// Opens dialog `name` on the page, types into its field, presses `key` or forces a close, and
// answers what the dialog resolved with.
async function answerOf(page, name, { key, forced, type }) {
  await openDialog(page, name);
  if (type !== undefined) await page.locator('#confirm-input').fill(type);
  if (key) await page.keyboard.press(key);
  if (forced !== undefined) await page.evaluate((value) => chiudiModaleAperta(value), forced);
  return page.evaluate(() => window.esito);
}

test('the five dialogs answer Esc, Enter and a forced close', async () => {
  const { page } = await pausedPage();
  const cases = [
    ['conferma', { key: 'Escape' }, false], ['conferma', { key: 'Enter' }, true],
    ['conferma', { forced: true }, true], ['conferma', { forced: false }, false],
    ['avviso', { key: 'Escape' }, null], ['avviso', { key: 'Enter' }, null], ['avviso', { forced: true }, null],
    ['scelta', { key: 'Escape' }, null], ['scelta', { key: 'Enter' }, 1], ['scelta', { forced: true }, null],
    ['nome', { key: 'Escape' }, false], ['nome', { forced: true }, false],
    ['nome', { type: 'Foto', key: 'Enter' }, true],
    ['campo', { key: 'Escape' }, null], ['campo', { key: 'Enter' }, 'Bozza'], ['campo', { forced: true }, null],
  ];
  for (const [name, action, expected] of cases) {
    const value = await answerOf(page, name, action);
    assert.equal(value ?? null, expected, `${name} ${JSON.stringify(action)}`);
    assert.equal(await page.locator('#confirm-overlay').isVisible(), false, name);
  }
  await page.close();
});

// A disk, file or error text may hold asterisks: in a dialog they read as typed, and only the
// dictionary sentence's own emphasis is bold.
test('asterisks in user text read as typed; the sentence keeps its emphasis', async () => {
  const { page } = await pausedPage();
  const message = async (open) => {
    await page.evaluate(open);
    const shown = await page.evaluate(() => ({ text: $('confirm-msg').textContent,
      bold: [...$('confirm-msg').querySelectorAll('strong')].map((node) => node.textContent) }));
    await page.keyboard.press('Escape');
    return shown;
  };
  const cases = [
    ['a disk name', () => { eliminaDisco({ name: 'a*b*c', space: 'cloud', is_byo: false }); }, 'a*b*c', []],
    ['an error text', () => { infoDialog(testoInLinea('Il file *bozza*.txt non esiste')); },
      'Il file *bozza*.txt non esiste', []],
    ['a sentence with emphasis', () => { quitCopiaInCorso(2); }, '2 scritture',
      ['solo se sono nati in questa sessione']],
  ];
  for (const [name, open, expected, bold] of cases) {
    const shown = await message(open);
    assert.ok(shown.text.includes(expected), `${name}: ${shown.text}`);
    assert.deepEqual(shown.bold, bold, name);
  }
  await page.close();
});

test('confirming by name takes only the exact name, and Enter waits for it', async () => {
  const { page } = await pausedPage();
  await page.evaluate(() => { window.esito = 'aperto'; confirmTypeName('Foto').then((v) => { window.esito = v; }); });
  await page.clock.runFor(0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-input');
  for (const typed of ['foto', 'Foto ', ' Foto', 'Fot']) {
    await page.locator('#confirm-input').fill(typed);
    assert.equal(await page.locator('#confirm-ok').isDisabled(), true, typed);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.esito), 'aperto', typed);
  }
  await page.locator('#confirm-input').fill('Foto');
  assert.equal(await page.locator('#confirm-ok').isDisabled(), false);
  assert.equal(await page.evaluate(() => $('confirm-ok').classList.contains('danger')), true);
  await screenshot(page, 'conferma-col-nome');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.esito), true);
  await page.close();
});

test('each dialog is prepared afresh: a notice after a danger confirmation is plain', async () => {
  const { page } = await pausedPage();
  const look = () => page.evaluate(() => ({
    danger: $('confirm-ok').classList.contains('danger'),
    cancel: !$('confirm-cancel').classList.contains('hidden'),
    focus: document.activeElement.id,
  }));
  await page.evaluate(() => { confirmDialog({ danger: true, message: nodiConEnfasi('*Attenzione:* eliminare?') }); });
  assert.deepEqual(await look(), { danger: true, cancel: true, focus: 'confirm-ok' });
  assert.equal(await page.locator('#confirm-msg strong').textContent(), 'Attenzione:');
  await page.keyboard.press('Escape');
  await page.evaluate(() => { infoDialog('Fatto'); });
  assert.deepEqual(await look(), { danger: false, cancel: false, focus: 'confirm-ok' });
  await page.keyboard.press('Escape');
  await page.evaluate(() => { confirmDialog({}); });
  assert.deepEqual(await look(), { danger: false, cancel: true, focus: 'confirm-ok' });
  await page.keyboard.press('Escape');
  await page.close();
});

test('the choices show a heading per group and Esc over a panel closes only the dialog', async () => {
  const { page } = await pausedPage();
  await page.evaluate((scelte) => {
    apriOverlay('about-overlay');
    document.addEventListener('keydown', (event) => { if (event.key === 'Escape') chiudiOverlay(); });
    scegliDialog({ title: 'Dove', scelte });
  }, SCELTE);
  assert.deepEqual(await page.locator('.scelte-gruppo').allTextContents(), ['A', 'B']);
  assert.equal(await page.evaluate(() => document.activeElement.textContent.includes('A1')), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#about-overlay').isVisible(), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#about-overlay').isVisible(), false);
  await page.close();
});

test('the overlay stack closes the most recent panel, and its backdrop only from outside', async () => {
  const { page } = await pausedPage();
  const state = await page.evaluate(() => {
    const closed = [];
    apriOverlay('about-overlay', () => closed.push('about'));
    apriOverlay('licenze-overlay', () => closed.push('licenze'));
    const first = chiudiOverlay();
    const second = chiudiOverlay();
    const none = chiudiOverlay();
    return { first, second, none, closed };
  });
  assert.deepEqual(state, { first: true, second: true, none: false, closed: ['licenze', 'about'] });
  await page.evaluate(() => { overlayChiudibileDaSfondo('about-overlay'); apriOverlay('about-overlay'); });
  await page.click('#about-overlay .box', { position: { x: 10, y: 10 } });
  assert.equal(await page.locator('#about-overlay').isVisible(), true);
  await page.mouse.click(5, 5);
  assert.equal(await page.locator('#about-overlay').isVisible(), false);
  await page.close();
});

test('password strength and the rules', async () => {
  const { page } = await pausedPage();
  const cases = [
    ['', '', ''], ['abcdefgh', 'weak', 'debole'], ['abcdefghijklmnop', 'weak', 'debole'],
    ['Abcdefgh1', 'medium', 'media'], ['Abcdefgh1!', 'strong', 'forte'], ['Ab1!xyz', 'medium', 'media'],
    ['àèìòùàèì', 'weak', 'debole'], ['Passwort 12345', 'strong', 'forte'],
  ];
  for (const [pw, classe, label] of cases) {
    assert.deepEqual(await page.evaluate((text) => pwStrength(text), pw), { label, classe }, pw);
  }
  // password, confirmation, passes, reason shown, confirmation marked as matching
  const rules = [
    ['abcdefgh', 'a', false, 'Password troppo debole: allungala o aggiungi maiuscole, cifre o simboli.', false],
    ['Ab1!xyz', 'Ab1!xyz', false, 'Servono almeno 8 caratteri.', true],
    ['Abcdefgh1', 'Abcdefgh2', false, 'Le due password non coincidono.', false],
    ['Abcdefgh1', '', false, '', false],
    ['', '', false, '', false],
    ['Abcdefgh1', 'Abcdefgh1', true, '', true],
  ];
  for (const [pw, confirmation, ok, shown, match] of rules) {
    const result = await page.evaluate(([a, b]) => {
      $('pw-new').value = a;
      $('pw-new2').value = b;
      const outcome = valutaPasswordNuova({ campo: 'pw-new', conferma: 'pw-new2', forza: 'pw-new-strength', manca: 'pw-manca' });
      return { ok: outcome.ok, shown: $('pw-manca').textContent, match: $('pw-new2').classList.contains('match'),
        classes: $('pw-new-strength').className };
    }, [pw, confirmation]);
    assert.equal(result.ok, ok, pw);
    assert.equal(result.shown, shown, pw);
    assert.equal(result.match, match, pw);
    assert.match(result.classes, /^pw-strength( (weak|medium|strong))?$/);
  }
  await page.close();
});

test('the eye shows the password only while held', async () => {
  const { page } = await pausedPage();
  await page.evaluate(() => { $('auth').classList.remove('hidden'); });
  const type = () => page.evaluate(() => $('pw').type);
  await page.locator('#pw').fill('segreta');
  const eye = page.locator('#auth-passo1 .pw-wrap').first().locator('.pw-eye');
  const box = await eye.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  assert.equal(await type(), 'text', 'held');
  await page.mouse.move(5, 5);
  await page.mouse.up();
  assert.equal(await type(), 'password', 'released elsewhere');
  await eye.focus();
  await page.keyboard.down('Space');
  assert.equal(await type(), 'text', 'space held');
  await page.keyboard.press('Tab');
  assert.equal(await type(), 'password', 'tabbed away');
  await page.keyboard.up('Space');
  assert.equal(await eye.getAttribute('aria-label'), 'Tieni premuto per vedere la password');
  await screenshot(page, 'campo-password');
  await page.close();
});

test('Caps Lock shows its warning while it is on, in every password field', async () => {
  const { page } = await pausedPage();
  const fields = await page.evaluate(() => CAMPI_PASSWORD);
  for (const id of fields) {
    const shown = await page.evaluate((field) => {
      const element = $(field);
      const warning = () => !(element.closest('.pw-wrap') || element).nextElementSibling.classList.contains('hidden');
      const key = (caps) => {
        const event = new KeyboardEvent('keydown', { key: 'a', modifierCapsLock: caps });
        element.dispatchEvent(event);
        return warning();
      };
      const on = key(true);
      const off = key(false);
      key(true);
      element.dispatchEvent(new FocusEvent('blur'));
      return [on, off, warning()];
    }, id);
    assert.deepEqual(shown, [true, false, false], id);
  }
  await page.close();
});

// Waits, for at most five seconds, until the page has made `count` calls of `cmd` and had a
// moment to take the last answer.
async function callsMade(opened, cmd, count) {
  for (let waited = 0; opened.callsOf(cmd).length < count; waited += 10) {
    if (waited > 5000) throw new Error(`${cmd}: ${opened.callsOf(cmd).length} calls of ${count}`);
    await opened.page.waitForTimeout(10);
  }
  await opened.page.waitForTimeout(30);
}

// The open-files state of the release watch, from the test.
const openFile = (nome, fermo, nato = false) => ({ nome, fermo_da_secondi: fermo, nato_in_sessione: nato });

test('the open-files warning names five files and counts the rest, each with its hint', async () => {
  const files = [openFile('a.docx', null), openFile('b.xlsx', 59), openFile('c.txt', 60, true),
    openFile('d', 3600), openFile('e', 0), openFile('f', 1), openFile('g', 2)];
  const { page } = await pausedPage({ answers: { file_aperti_in_modifica: () => ({ aperti: files, scrivendo: false }) } });
  await page.evaluate(() => { confermaFileAperti(t('azione.chiudere_disco')); });
  await page.waitForFunction(() => !$('confirm-overlay').classList.contains('hidden'));
  assert.equal(await page.locator('#confirm-title').textContent(), 'Alcuni file sono aperti in modifica');
  const message = await page.locator('#confirm-msg').textContent();
  assert.match(message, /• a\.docx — aperto, mai salvato\n• b\.xlsx — scritto poco fa\n• c\.txt — nessuna scrittura da 1m 0s, creato in questa sessione\n• d — nessuna scrittura da 1h 0m\n• e — scritto poco fa\n…e altri 2\./);
  assert.match(message, /prima di chiudere il disco:/);
  assert.equal(await page.locator('#confirm-ok').textContent(), 'Procedi comunque');
  await screenshot(page, 'file-aperti');
  await page.close();
});

test('the release watch closes the warning once nothing is open, but not while writing', async () => {
  let state = { aperti: [openFile('a.docx', 5)], scrivendo: false };
  const opened = await pausedPage({ answers: { file_aperti_in_modifica: () => state } });
  const { page } = opened;
  await page.evaluate(() => {
    window.esito = 'aperto';
    confermaFileAperti(t('azione.bloccare')).then((value) => { window.esito = value; });
  });
  await page.waitForFunction(() => !$('confirm-overlay').classList.contains('hidden'));
  assert.equal(await page.locator('#confirm-title').textContent(), 'Un file è aperto in modifica');
  state = { aperti: [], scrivendo: true };
  for (const count of [2, 3]) {
    await page.clock.runFor(1000);
    await callsMade(opened, 'file_aperti_in_modifica', count);
  }
  assert.equal(await page.evaluate(() => window.esito), 'aperto', 'still writing');
  state = { aperti: [], scrivendo: false };
  await page.clock.runFor(1000);
  await callsMade(opened, 'file_aperti_in_modifica', 4);
  assert.equal(await page.evaluate(() => window.esito), true);
  await page.close();
});

test('going on anyway for a file is not asked again in this run', async () => {
  const { page, callsOf } = await pausedPage({
    answers: { file_aperti_in_modifica: () => ({ aperti: [openFile('a.docx', null)], scrivendo: false }) },
  });
  await page.evaluate(() => { window.prima = confermaFileAperti(t('azione.uscire')); });
  await page.waitForFunction(() => !$('confirm-overlay').classList.contains('hidden'));
  await page.click('#confirm-ok');
  assert.equal(await page.evaluate(() => window.prima), true);
  assert.equal(await page.evaluate(() => confermaFileAperti(t('azione.uscire'))), true);
  assert.equal(await page.locator('#confirm-overlay').isVisible(), false);
  assert.equal(callsOf('file_aperti_in_modifica').length >= 2, true);
  await page.close();
});

// unmount_disk refusing with the settling error for `refusingMs`, then closing the disk.
async function closeWhileSettling(refusingMs) {
  let start = null;
  const settling = userError('err.disco.assestamento', {}, 'La copia si sta assestando: chiudo fra un istante.');
  const opened = await pausedPage({
    answers: {
      file_aperti_in_modifica: () => ({ aperti: [], scrivendo: false }),
      unmount_disk: async () => {
        const now = await opened.page.evaluate(() => Date.now());
        start ??= now;
        return now - start < refusingMs ? { error: settling } : null;
      },
    },
  });
  const { page } = opened;
  await standInsForLaterPanels(page);
  await page.evaluate(() => {
    window.esito = 'aperto';
    unmountThenMaybePublish('Foto', 'local').then(() => { window.esito = 'chiuso'; },
      (error) => { window.esito = testoErrore(error); });
  });
  // Each refusal waits 500 ms on the page's clock before the next try.
  for (let tries = 1; tries < 80; tries++) {
    await callsMade(opened, 'unmount_disk', tries);
    if (await page.evaluate(() => window.esito) !== 'aperto') break;
    await page.clock.runFor(500);
  }
  const result = { esito: await page.evaluate(() => window.esito), line: await page.locator('#disks-err').textContent(),
    calls: opened.callsOf('unmount_disk').length, followed: await page.evaluate(() => window.seguiti) };
  await page.close();
  return result;
}

test('a close refused while a copy settles is retried for 30 s', async () => {
  const settled = await closeWhileSettling(10000);
  assert.equal(settled.esito, 'chiuso');
  assert.equal(settled.line, '');
  assert.ok(settled.calls > 2);
  assert.deepEqual(settled.followed, ['segui', 'fine']);
  const stuck = await closeWhileSettling(Infinity);
  assert.equal(stuck.esito, 'La copia si sta assestando: chiudo fra un istante.');
  assert.equal(stuck.line, 'Aspetto che la copia si assesti…');
  assert.deepEqual(stuck.followed, ['segui', 'fine']);
});

test('the format question converts only when confirmed, following the card either way', async () => {
  let refusal = null;
  const opened = await pausedPage({ answers: { convert_disk_format: () => refusal } });
  const { page } = opened;
  await standInsForLaterPanels(page);
  // answer: 'Enter' or 'Escape'; the outcome, the calls followed and the toast's text.
  const ask = async (answer) => {
    await page.evaluate(() => {
      window.seguiti = [];
      window.esito = 'aperto';
      chiediConversione('Foto', 'cloud').then((value) => { window.esito = value; });
    });
    await page.waitForFunction(() => !$('confirm-overlay').classList.contains('hidden'));
    const shown = await page.evaluate(() => [$('confirm-title').textContent, $('confirm-msg').textContent,
      $('confirm-ok').textContent, $('confirm-cancel').textContent]);
    await page.keyboard.press(answer);
    await page.waitForFunction(() => window.esito !== 'aperto');
    return { shown, esito: await page.evaluate(() => window.esito), followed: await page.evaluate(() => window.seguiti),
      toast: await page.evaluate(() => ($('user-error-toast').classList.contains('hidden') ? '' : $('user-error-toast').textContent)) };
  };
  const declined = await ask('Escape');
  assert.deepEqual(declined.shown.slice(0, 1).concat(declined.shown.slice(2)), ['Formato del disco', 'Converti', 'Non ora']);
  assert.match(declined.shown[1], /^Il disco "Foto" usa un formato precedente/);
  assert.deepEqual([declined.esito, declined.followed], [false, []]);
  assert.equal(opened.callsOf('convert_disk_format').length, 0);

  const converted = await ask('Enter');
  assert.deepEqual([converted.esito, converted.followed, converted.toast], [true, ['segui', 'fine'], '']);
  assert.deepEqual(opened.callsOf('convert_disk_format').map((call) => call.args), [{ name: 'Foto', space: 'cloud' }]);

  refusal = { error: userError('err.sessione.scaduta', {}, 'La sessione è scaduta. Rifai l\'accesso.') };
  const failed = await ask('Enter');
  assert.deepEqual([failed.esito, failed.followed, failed.toast],
    [false, ['segui', 'fine'], 'La sessione è scaduta. Rifai l\'accesso.']);
  await page.close();
});

test('a card action clears the line, then runs and reloads the list under one spinner', async () => {
  const { page } = await pausedPage();
  await standInsForLaterPanels(page);
  await watchSpinner(page);
  const run = (fails, ms) => page.evaluate(async ([failing, lasting]) => {
    window.seguiti = [];
    $('disks-err').textContent = 'vecchio errore';
    const running = act(async () => {
      window.seguiti.push(`azione ${$('disks-err').textContent}`);
      await new Promise((resolve) => { setTimeout(resolve, lasting); });
      if (failing) throw new Error('non riuscita');
    });
    window.seguiti.push('avviata');
    return running;
  }, [fails, ms]);
  const pending = run(false, 200);
  await page.clock.runFor(200);
  await pending;
  assert.deepEqual(await page.evaluate(() => window.seguiti), ['azione ', 'avviata', 'loadDisks']);
  assert.equal(await page.evaluate(() => window.spinnerMostrato), 0, 'the whole sequence ended within 250 ms');

  const failing = run(true, 300);
  await page.clock.runFor(300);
  await failing;
  assert.deepEqual(await page.evaluate(() => window.seguiti), ['azione ', 'avviata']);
  assert.equal(await page.locator('#user-error-toast').textContent(), 'non riuscita');
  assert.equal(await page.evaluate(() => window.spinnerMostrato), 1);
  assert.equal(await page.locator('#busy').isVisible(), false);
  await page.close();
});

// The id (or text) of the focused element, and whether it lies inside the dialog layer.
const focused = (page) => page.evaluate(() => ({
  inside: $('confirm-overlay').contains(document.activeElement),
  name: document.activeElement.id || document.activeElement.textContent.trim(),
}));

test('each dialog works by keyboard alone: focus inside, Tab kept there, Enter and Esc act', async () => {
  const { page } = await pausedPage();
  // dialog, keys pressed after opening (text is typed), what it resolves with
  const cases = [
    ['conferma', ['Enter'], true], ['conferma', ['Shift+Tab', 'Enter'], false], ['conferma', ['Escape'], false],
    ['avviso', ['Enter'], null], ['avviso', ['Escape'], null],
    ['scelta', ['Tab', 'Enter'], 2], ['scelta', ['Escape'], null],
    ['nome', [{ type: 'Foto' }, 'Enter'], true], ['nome', ['Escape'], false],
    ['campo', [{ type: 'Nuovo' }, 'Enter'], 'Nuovo'], ['campo', ['Escape'], null],
    ['campo', [{ type: '   ' }, 'Enter', 'Escape'], null],
  ];
  for (const [name, keys, expected] of cases) {
    await openDialog(page, name);
    assert.equal((await focused(page)).inside, true, `${name}: focus on opening`);
    // Going round the controls both ways never leaves the dialog and comes back where it began.
    const start = (await focused(page)).name;
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let step = 0; step < 6; step++) {
        await page.keyboard.press(key);
        assert.equal((await focused(page)).inside, true, `${name}: ${key} ${step + 1}`);
      }
    }
    assert.equal((await focused(page)).name, start, `${name}: as many tabs back as forth`);
    for (const key of keys) {
      if (typeof key === 'string') await page.keyboard.press(key);
      else await page.keyboard.type(key.type);
    }
    assert.equal(await page.evaluate(() => window.esito), expected, `${name} ${JSON.stringify(keys)}`);
    assert.equal(await page.locator('#confirm-overlay').isVisible(), false, name);
  }
  await page.close();
});

// The account panel open on its security tab, as the account's own panels open it.
const showSecurityTab = () => {
  $('disks').classList.remove('hidden');
  $('account-drawer').classList.add('open');
  $('tab-account').classList.add('hidden');
  $('tab-sicurezza').classList.remove('hidden');
};

test('the password section: saving needs the rules and the current password, and closes after', async () => {
  let refusal = null;
  const opened = await pausedPage({ answers: { change_password: () => refusal } });
  const { page } = opened;
  await page.evaluate(showSecurityTab);
  await page.evaluate(() => {
    $('pw-cur').value = 'rimasta da prima';
    $('sec-pw').open = true;
  });
  await page.waitForFunction(() => $('pw-cur').value === '');
  const state = () => page.evaluate(() => ({
    save: !$('pw-save').disabled, msg: $('pw-msg').textContent, ok: $('pw-msg').classList.contains('ok-msg'),
    fields: ['pw-cur', 'pw-new', 'pw-new2'].map((id) => $(id).value).join('|'), open: $('sec-pw').open,
  }));
  await page.locator('#pw-new').fill('Abcdefgh1');
  await page.locator('#pw-new2').fill('Abcdefgh1');
  assert.equal((await state()).save, false, 'no current password');
  await page.locator('#pw-cur').fill('vecchia');
  assert.equal((await state()).save, true);

  refusal = { error: userError('err.pw.min8', {}, 'La nuova password deve avere almeno 8 caratteri.') };
  await page.click('#pw-save');
  await page.waitForFunction(() => $('pw-msg').textContent !== '');
  assert.deepEqual(await state(), { save: true, msg: 'La nuova password deve avere almeno 8 caratteri.', ok: false,
    fields: 'vecchia|Abcdefgh1|Abcdefgh1', open: true });

  refusal = null;
  await page.click('#pw-save');
  await page.waitForFunction(() => $('pw-msg').classList.contains('ok-msg'));
  assert.deepEqual(await state(), { save: false, msg: 'Password aggiornata.', ok: true, fields: '||', open: true });
  assert.deepEqual(opened.callsOf('change_password').map((call) => call.args),
    [{ current: 'vecchia', newPassword: 'Abcdefgh1' }, { current: 'vecchia', newPassword: 'Abcdefgh1' }]);
  await page.clock.runFor(1299);
  assert.equal((await state()).open, true);
  await page.clock.runFor(1);
  assert.equal((await state()).open, false);
  await page.close();
});

test('the recovery-key section reads its state at each opening and shows a new key once', async () => {
  let impostata = false;
  let refusal = null;
  const opened = await pausedPage({ answers: {
    has_recovery: () => impostata,
    generate_recovery: () => refusal ?? 'RK-1234-5678',
  } });
  const { page } = opened;
  const expand = async () => {
    await page.evaluate(() => { $('sec-rk').open = false; });
    await page.evaluate(showSecurityTab);
    await page.evaluate(() => { $('sec-rk').open = true; });
  };
  const status = () => page.locator('#rk-status').textContent();
  await expand();
  await page.waitForFunction(() => $('rk-status').textContent !== '');
  assert.equal(await status(), 'Nessuna recovery key impostata.');

  refusal = { error: userError('err.cloud.pw_errata', {}, 'x') };
  await page.locator('#rk-cur').fill('sbagliata');
  await page.click('#rk-gen');
  await page.waitForFunction(() => $('rk-msg').textContent !== '');
  assert.equal(await page.locator('#rk-result').isVisible(), false);

  refusal = null;
  await page.locator('#rk-cur').fill('giusta');
  await page.click('#rk-gen');
  await page.waitForFunction(() => $('rk-value').textContent !== '');
  assert.deepEqual(await page.evaluate(() => [$('rk-value').textContent, $('rk-cur').value, $('rk-msg').textContent]),
    ['RK-1234-5678', '', '']);
  assert.equal(await status(), 'Nuova recovery key impostata.');
  assert.deepEqual(opened.callsOf('generate_recovery').map((call) => call.args.current), ['sbagliata', 'giusta']);

  impostata = true;
  await expand();
  await page.waitForFunction(() => $('rk-status').textContent === 'Una recovery key è impostata.');
  assert.deepEqual(await page.evaluate(() => [$('rk-value').textContent, $('rk-result').classList.contains('hidden')]),
    ['', true], 'the key is shown only once');
  await page.close();
});

test('a system error offers a report; sending it thanks, a failed send stays silent', async () => {
  let sent = null;
  const opened = await pausedPage({ answers: { send_diag_report: () => sent } });
  const { page } = opened;
  for (const [fault, answer] of [['guasto uno', null], ['guasto due', { error: '\u0001SYS\u0001rete assente' }]]) {
    sent = answer;
    await page.evaluate((text) => handleError(`\u0001SYS\u0001${text}`), fault);
    await page.click('#confirm-ok');
    if (answer === null) {
      await page.waitForFunction(() => $('confirm-title').textContent === 'Inviato');
      assert.equal(await page.locator('#confirm-msg').textContent(), 'Segnalazione inviata. Grazie.');
      await page.keyboard.press('Enter');
    }
    await page.waitForFunction(() => $('confirm-overlay').classList.contains('hidden'));
  }
  assert.deepEqual(opened.callsOf('send_diag_report').map((call) => call.args), [{ context: 'guasto uno' }, { context: 'guasto due' }]);
  assert.equal(await page.locator('#confirm-overlay').isVisible(), false, 'no popup for the failed send');
  await page.close();
});
