// The start card against the real program: the beta conditions, the three create steps, unlock,
// the recovery view, the restore and the data-folder change. Commands that would leave the
// machine (the cloud account, the native folder dialogs, the folder switch) are answered here.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { answerChooser } from './file_chooser.mjs';
import { openPage, screenshot, userError } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const PASSWORD = 'Lunga-Password-42';
// The page in Italian, with the test's answers.
const open = (options = {}) => openPage(browser, program,
  { ...options, answers: { lingua_get: () => 'it', ...options.answers } });
const shown = (page, selector) => page.locator(selector).isVisible();
const textOf = (page, selector) => page.locator(selector).textContent();
const bothPalettes = async (page, name) => {
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `${name}-${tema}`);
  }
};

test('declining the beta conditions with Esc closes the application', async () => {
  const { page, callsOf } = await open({
    started: false,
    answers: { beta_da_accettare: () => '2026-08-16', chiudi_app: () => null },
  });
  await page.locator('#confirm-overlay').waitFor();
  assert.equal(await textOf(page, '#confirm-ok'), 'Accetto');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('#confirm-overlay').classList.contains('hidden'));
  await page.waitForTimeout(200);
  assert.equal(callsOf('chiudi_app').length, 1);
  assert.equal(callsOf('beta_accetta').length, 0);
  assert.equal(callsOf('has_account').length, 0, 'the card is never reached');
  assert.equal(await shown(page, '#auth'), false);
  await page.close();
});

test('create: the fields reveal step by step, Enter moves on, and each step waits for its tick',
  async () => {
    const target = `${program.folder}/chiave.txt`;
    const { page, callsOf } = await open({
      answers: { cloud_connect: () => true, email_verified: () => true },
    });
    assert.equal(await shown(page, '#pw'), true);
    assert.equal(await shown(page, '#pw2'), true);
    for (const id of ['#auth-blocco-ack', '#auth-btn', '#auth-prossimo', '#forgot-btn', '#import-btn']) {
      assert.equal(await shown(page, id), false, id);
    }
    await bothPalettes(page, 'avvio-crea-passo1');
    await page.fill('#pw', PASSWORD);
    await page.press('#pw', 'Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pw2');
    await page.fill('#pw2', PASSWORD);
    assert.equal(await shown(page, '#auth-blocco-ack'), true);
    assert.equal(await page.locator('#auth-btn').isDisabled(), true, 'waits for the tick');
    await page.press('#pw2', 'Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ack');
    await page.fill('#pw2', 'Lunga');
    assert.equal(await shown(page, '#auth-blocco-ack'), true, 'stays once revealed');
    assert.equal(await shown(page, '#auth-btn'), true);
    await page.fill('#pw2', PASSWORD);
    await page.check('#ack');
    assert.equal(await page.locator('#auth-btn').isDisabled(), false);
    await page.click('#auth-btn');

    await page.locator('#auth-passo2').waitFor();
    const key = await textOf(page, '#recovery-value');
    assert.match(key, /^[0-9a-f]{8}(-[0-9a-f]{8}){7}$/);
    assert.equal(await page.locator('#recovery-done').isDisabled(), true);
    await bothPalettes(page, 'avvio-crea-passo2');
    await page.click('#recovery-save');
    await answerChooser(page, null);
    await page.waitForTimeout(300);
    assert.equal(await textOf(page, '#recovery-salvata'), '', 'a cancelled save writes nothing');
    await page.click('#recovery-save');
    await answerChooser(page, target);
    await page.waitForFunction(() => $('recovery-salvata').textContent !== '');
    assert.equal(await textOf(page, '#recovery-salvata'), `Salvata in ${target}`);
    await page.check('#recovery-ack');
    await page.click('#recovery-done');
    assert.equal(await textOf(page, '#recovery-value'), '', 'the key leaves the page with its step');

    await page.locator('#auth-passo3').waitFor();
    await bothPalettes(page, 'avvio-crea-passo3');
    assert.equal(await page.locator('#cloudstep-go').isDisabled(), true);
    assert.equal(await textOf(page, '#cloudstep-manca'), '');
    await page.fill('#cloudstep-email', 'anna');
    assert.equal(await page.locator('#cloudstep-go').isDisabled(), true);
    assert.notEqual(await textOf(page, '#cloudstep-manca'), '');
    await page.fill('#cloudstep-email', ' anna@example.com ');
    assert.equal(await page.locator('#cloudstep-go').isDisabled(), false);
    await page.press('#cloudstep-email', 'Enter');
    await page.locator('#confirm-overlay').waitFor();
    assert.equal(await textOf(page, '#confirm-title'), 'Computer collegato');
    await page.click('#confirm-ok');
    await page.locator('#disks').waitFor();
    assert.deepEqual(callsOf('cloud_connect')[0].args, { email: 'anna@example.com', password: PASSWORD });
    assert.equal(await page.inputValue('#pw'), '');
    await page.close();
  });

test('a failed cloud link is told and the disk view still opens', async () => {
  const { page } = await open({
    answers: {
      has_account: () => false, create: () => null, generate_recovery: () => 'chiave',
      cloud_connect: () => ({ error: userError('err.cloud.pw_errata', {}, 'Password errata.') }),
    },
  });
  await page.fill('#pw', PASSWORD);
  await page.fill('#pw2', PASSWORD);
  await page.check('#ack');
  await page.click('#auth-btn');
  await page.check('#recovery-ack');
  await page.click('#recovery-done');
  await page.fill('#cloudstep-email', 'anna@example.com');
  await page.click('#cloudstep-go');
  await page.locator('#confirm-overlay').waitFor();
  assert.equal(await textOf(page, '#confirm-title'), 'Account non collegato');
  await page.click('#confirm-ok');
  await page.locator('#disks').waitFor();
  await page.close();
});

test('unlock: a wrong password stays in its field; a restored account is told', async () => {
  const real = await open();
  assert.equal(await shown(real.page, '#pw2'), false);
  assert.equal(await textOf(real.page, '#auth-btn'), 'Sblocca');
  await bothPalettes(real.page, 'avvio-sblocca');
  await real.page.fill('#pw', 'sbagliata-123');
  await real.page.press('#pw', 'Enter');
  await real.page.waitForFunction(() => $('auth-err').textContent !== '');
  assert.equal(await real.page.inputValue('#pw'), 'sbagliata-123');
  await real.page.click('#lang-switch [data-lang="en"]');
  assert.equal(await textOf(real.page, '#auth-title'), 'Unlock Velmora', 'a switch rewrites the card');
  assert.equal(await textOf(real.page, '#auth-btn'), 'Unlock');
  await real.page.close();

  const routed = await open({ answers: { login: () => true, list_disks: () => [] } });
  await routed.page.fill('#pw', PASSWORD);
  await routed.page.click('#auth-btn');
  await routed.page.locator('#confirm-overlay').waitFor();
  assert.equal(await textOf(routed.page, '#confirm-title'), 'Account ripristinato');
  assert.equal(await shown(routed.page, '#disks'), true);
  await routed.page.close();
});

test('the recovery view resets its fields and a reset password starts the card again', async () => {
  const { page, callsOf } = await open({ answers: { has_account: () => true, recover: () => null } });
  await page.click('#forgot-btn');
  assert.equal(await shown(page, '#auth-passo1'), false);
  assert.equal(await textOf(page, '#auth-title'), 'Reimposta la password');
  await bothPalettes(page, 'avvio-recupero');
  await page.fill('#rec-key', 'abc');
  await page.click('#rec-cancel');
  await page.click('#forgot-btn');
  assert.equal(await page.inputValue('#rec-key'), '', 'a new visit starts empty');
  assert.equal(await page.locator('#rec-save').isDisabled(), true);
  await page.fill('#rec-key', ' 0123-4567 ');
  await page.fill('#rec-np', PASSWORD);
  await page.fill('#rec-np2', PASSWORD);
  await page.click('#rec-save');
  await page.waitForFunction(() => $('auth-err').classList.contains('ok-msg'));
  assert.deepEqual(callsOf('recover')[0].args, { recoveryKey: '0123-4567', newPassword: PASSWORD });
  assert.equal(callsOf('has_account').length, 2, 'the start ran again');
  assert.equal(await shown(page, '#recover-panel'), false);
  await page.close();
});

test('a restore from a backup starts the card again; a cancelled one does nothing', async () => {
  const folders = ['/srv/dati', null];
  const { page, callsOf } = await open({ answers: { has_account: () => true, import_backup: () => folders.shift() } });
  await page.click('#auth-help-summary');
  await page.click('#import-btn');
  // The start runs again once the restore's answer is in: on a loaded machine later than a
  // fixed pause.
  for (const deadline = Date.now() + 5000; callsOf('has_account').length < 2 && Date.now() < deadline;) {
    await page.waitForTimeout(50);
  }
  assert.equal(callsOf('has_account').length, 2);
  await page.click('#import-btn');
  await page.waitForTimeout(300);
  assert.equal(callsOf('has_account').length, 2);
  await page.close();
});

// The folder change: each chosen folder's state, the answer given, and what is switched to.
test('the data folder: foreign, empty with each of the three answers and Esc, velmora', async () => {
  const cases = [
    { stato: 'foreign', risposta: '#confirm-cancel', atteso: null },
    { stato: 'foreign', risposta: '#confirm-ok', atteso: false },
    { stato: 'empty', risposta: 'sposta', atteso: true },
    { stato: 'empty', risposta: 'non-spostare', atteso: false },
    { stato: 'empty', risposta: '#confirm-cancel', atteso: null },
    { stato: 'empty', risposta: 'Escape', atteso: null },
    { stato: 'velmora', risposta: null, atteso: false },
  ];
  for (const { stato, risposta, atteso } of cases) {
    const { page, callsOf } = await open({
      answers: {
        has_account: () => true, pick_space_dir: () => '/nuova', space_dir: () => '/attuale',
        space_dir_status: (args) => (args.path === '/nuova' ? stato : 'velmora'),
        set_space_dir: () => null,
      },
    });
    const label = `${stato} ${risposta}`;
    await page.click('#auth-help-summary');
    await page.click('#datadir-btn');
    if (risposta !== null) {
      await page.locator('#confirm-overlay').waitFor();
      if (risposta === 'Escape') await page.keyboard.press('Escape');
      else if (risposta === 'sposta') await page.locator('.scelta').nth(0).click();
      else if (risposta === 'non-spostare') await page.locator('.scelta').nth(1).click();
      else await page.click(risposta);
    }
    await page.waitForTimeout(300);
    const set = callsOf('set_space_dir');
    if (atteso === null) {
      assert.equal(set.length, 0, label);
    } else {
      assert.deepEqual(set.map((call) => call.args), [{ path: '/nuova', moveData: atteso }], label);
      assert.equal(callsOf('has_account').length, 2, `${label}: the start ran again`);
    }
    await page.close();
  }
});

test('the WinFsp banner goes when the window comes back after it was installed', async () => {
  let installed = false;
  const { page } = await open({ answers: { winfsp_installed: () => installed } });
  assert.equal(await shown(page, '#winfsp-banner'), true);
  installed = true;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForFunction(() => $('winfsp-banner').classList.contains('hidden'));
  await page.close();
});
