// The account chip, the account drawer and its four tabs, the e-mail verification, the two-step
// section and the close settings. The account service's answers come from the test; every name
// and address in them is markup, which must stay text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, userError } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const PAYLOAD = '<img src=x onerror=window.__x=1>';
const EMAIL = `ada${PAYLOAD}@example.com`;
const DAY = 86400;
const CREATED = Date.UTC(2026, 0, 15) / 1000;

const passkeys = (n) => Array.from({ length: n }, (_, i) => [`pk${i}`, `${PAYLOAD} ${i + 1}`, CREATED]);

function answers(state, extra = {}) {
  return {
    lingua_get: () => 'it',
    has_account: () => true,
    list_disks: () => [{ name: 'Locale', space: 'local', files: 0, dirs: 0, logical_bytes: 0, physical_bytes: 0, dimensione: null }],
    cloud_status: () => state.cloud,
    cloud_probe: () => true,
    email_verified: () => state.verified,
    confirm_email: () => { state.verified = true; return null; },
    request_email_verification: () => null,
    has_recovery: () => true,
    mfa_stato: () => state.mfa,
    close_action_get: () => state.closeAction ?? 'keep',
    lock_on_suspend_get: () => false,
    sessione_stato: () => ({ scaduta: false }),
    reclaim_active: () => 0,
    trashed_disks: () => [],
    spazio_supporti: () => [],
    supporti_del_disco: () => [],
    free_drives: () => ['Z:'],
    stato_operazioni: () => [],
    ...extra,
  };
}

async function diskView(state, extra, options = {}) {
  const opened = await openPage(browser, program, { ...options, answers: answers(state, extra) });
  await opened.page.evaluate(() => openDisks());
  await opened.page.locator('#disks:not(.hidden)').waitFor();
  await opened.page.waitForFunction(() => $('cloud-chip').textContent !== '');
  return opened;
}

const shown = (page, selector) => page.locator(selector).isVisible();
const textOf = (page, selector) => page.locator(selector).textContent();
const online = { connected: true, online: true, email: EMAIL };
const mfaState = (n, extra = {}) => ({ disponibile: true, passkey: passkeys(n), politica: 0, dispositivi: [], ...extra });

async function bothPalettes(page, name) {
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `${name}-${tema}`);
  }
  await page.evaluate(() => { delete document.documentElement.dataset.tema; });
}

test('a local-only space: the chip enrols, and the drawer opens reduced on the password', async () => {
  const state = { cloud: { connected: false, online: false, email: null } };
  const { page, callsOf } = await diskView(state);
  assert.equal(await textOf(page, '#cloud-chip'), 'Collega account Velmora');
  await page.click('#cloud-chip');
  await page.locator('#enroll-overlay:not(.hidden)').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cloud-email');
  await page.click('#cloud-connect');
  assert.equal(await textOf(page, '#enroll-manca'), 'Inserisci email e password per collegare l\'account.');
  assert.equal(callsOf('cloud_connect').length, 0);
  await page.keyboard.press('Escape');
  assert.equal(await shown(page, '#enroll-overlay'), false);
  assert.equal(await shown(page, '#account-drawer'), false, 'the chip never opens the drawer here');

  await page.getByRole('button', { name: 'Cambia password' }).click();
  await page.locator('#account-drawer.open').waitFor();
  assert.equal(await textOf(page, '#drawer-title'), 'Questo PC');
  assert.equal(await shown(page, '#tab-sicurezza'), true);
  assert.equal(await page.evaluate(() => $('sec-pw').open && !$('sec-rk').open), true);
  for (const id of ['sec-stato', 'sec-pericolo', 'sec-mfa']) assert.equal(await shown(page, `#${id}`), false, id);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pw-cur');
  await page.fill('#pw-cur', 'vecchia');
  await page.fill('#pw-new', 'Nuova-Password-42');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#account-drawer.open').count(), 0);
  assert.deepEqual(await page.evaluate(() => ['pw-cur', 'pw-new', 'pw-new2'].map((id) => $(id).value)), ['', '', '']);
  await page.evaluate(() => openAccountDrawer());
  assert.equal(await page.evaluate(() => $('tab-account').classList.contains('hidden')), false,
    'reopening starts from the first tab');
  assert.equal(callsOf('mfa_stato').length, 0, 'no two-step state for a local space');
  await page.close();
});

test('the chip in its states, the unverified e-mail and a code sent in upper case', async () => {
  const cases = [
    { name: 'online', cloud: online, verified: true, text: ` ${EMAIL}`, classes: [true, false], verify: false },
    { name: 'unverified', cloud: online, verified: false, text: ` ${EMAIL} `, classes: [true, true], verify: true },
    { name: 'offline', cloud: { ...online, online: false }, verified: false, text: ` ${EMAIL} (offline)`, classes: [true, false], verify: false },
    { name: 'local', cloud: { connected: false }, verified: true, text: 'Collega account Velmora', classes: [false, false], verify: false },
  ];
  for (const { name, cloud, verified, text, classes, verify } of cases) {
    const state = { cloud, verified, mfa: mfaState(0) };
    const { page, callsOf } = await diskView(state);
    assert.equal(await textOf(page, '#cloud-chip'), text, name);
    assert.deepEqual(await page.evaluate(() => ['connected', 'unverified'].map((c) => $('cloud-chip').classList.contains(c))), classes, name);
    if (cloud.connected) {
      await page.click('#cloud-chip');
      assert.equal(await shown(page, '#cloud-menu'), true);
      assert.equal(await shown(page, '#menu-verify'), verify, name);
    }
    await bothPalettes(page, `account-chip-${name}`);
    if (name === 'offline') {
      await page.click('#menu-manage');
      await page.locator('#account-drawer.open').waitFor();
      await page.waitForFunction(() => $('cloud-status').textContent.startsWith('Offline (cache)'));
      assert.equal(await shown(page, '#verify-banner'), false);
      assert.equal(await shown(page, '#sec-mfa'), false, 'on its own tab');
      await page.click('#account-tab [data-tab="tab-sicurezza"]');
      assert.equal(await shown(page, '#sec-mfa'), true, 'the two-step section stays');
    }
    if (name === 'unverified') {
      await page.click('#menu-verify');
      await page.locator('#verify-banner:not(.hidden)').waitFor();
      await page.locator('#verify-code').pressSequentially('ab1');
      await page.locator('#verify-code').press('ArrowLeft');
      await page.locator('#verify-code').pressSequentially('x');
      assert.equal(await page.inputValue('#verify-code'), 'ABX1', 'upper case, the caret kept');
      await page.click('#verify-confirm');
      await page.locator('#confirm-overlay:not(.hidden)').waitFor();
      assert.equal(await textOf(page, '#confirm-msg'), 'Email verificata. Grazie!');
      await page.click('#confirm-ok');
      assert.equal(await page.evaluate(() => $('cloud-chip').classList.contains('unverified')), false);
      assert.deepEqual(callsOf('confirm_email').map((call) => call.args), [{ code: 'ABX1' }]);
      assert.equal(await shown(page, '#verify-banner'), false);
      assert.equal(await page.inputValue('#verify-code'), '');
    }
    assert.equal(await page.evaluate(() => window.__x), undefined);
    await page.close();
  }
});

test('the code goes to the back end trimmed and in upper case; an empty one asks for it', async () => {
  const state = { cloud: online, verified: false, mfa: mfaState(0) };
  const { page, callsOf } = await diskView(state,
    { confirm_email: () => ({ error: 'Codice non valido o scaduto.' }) });
  await page.evaluate(() => openCloudPanel());
  await page.locator('#verify-banner:not(.hidden)').waitFor();
  await page.click('#verify-confirm');
  assert.equal(await textOf(page, '#cloud-msg'), 'Inserisci il codice ricevuto via email.');
  await page.evaluate(() => { $('verify-code').value = ' k7q2zp '; });
  await page.click('#verify-confirm');
  await page.waitForFunction(() => $('cloud-msg').textContent === 'Codice non valido o scaduto.');
  assert.deepEqual(callsOf('confirm_email').map((call) => call.args), [{ code: 'K7Q2ZP' }]);
  await page.click('#verify-send');
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.match(await textOf(page, '#confirm-msg'), /codice di verifica via email/);
  await page.close();
});

test('two-step verification with 0, 1 and 2 passkeys, a name given or not, and a refused policy', async () => {
  const state = { cloud: online, verified: true, mfa: mfaState(0) };
  const { page, callsOf } = await diskView(state, {
    mfa_aggiungi_passkey: () => null,
    mfa_rimuovi_passkey: () => null,
    mfa_politica: () => ({ error: userError('err.mfa.politica', {}, 'Serve una conferma recente.') }),
  });
  await page.evaluate(() => openCloudPanel({ sezione: 'sec-mfa' }));
  await page.waitForFunction(() => $('mfa-status').textContent !== '');
  assert.equal(await textOf(page, '#mfa-status'), 'Non attiva. Oggi per collegare un computer nuovo bastano email e password.');
  assert.equal(await shown(page, '#mfa-avanzate'), false);
  assert.equal(await shown(page, '#mfa-suggerimento'), false);
  assert.equal(await textOf(page, '#mfa-stato-riga'), 'Non attiva');

  state.mfa = mfaState(1);
  await page.click('#mfa-aggiungi');
  await page.waitForFunction(() => $('mfa-msg').textContent === 'Passkey registrata.');
  assert.deepEqual(callsOf('mfa_aggiungi_passkey')[0].args, { nome: 'Passkey' }, 'an empty name');
  assert.match(await textOf(page, '#mfa-status'), /^Attiva — 1 passkey registrata\. Richiesta mai su questo PC, una volta collegato\.$/);
  assert.equal(await shown(page, '#mfa-suggerimento'), true);
  assert.equal(await shown(page, '#mfa-recovery-avviso'), true);
  assert.equal(await page.locator('#mfa-lista .mfa-riga').count(), 1);
  await page.locator('#mfa-lista button').click();
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.match(await textOf(page, '#confirm-msg'), /^"<img src=x onerror=window.__x=1> 1" è l'ultima registrata/);
  await page.click('#confirm-cancel');
  assert.equal(callsOf('mfa_rimuovi_passkey').length, 0);

  state.mfa = mfaState(2, { dispositivi: [['d1', `PC ${PAYLOAD}`, CREATED, CREATED + 30 * DAY], ['d2', 'Portatile', CREATED, null]] });
  await page.fill('#mfa-nome', '  Chiave USB  ');
  await page.click('#mfa-aggiungi');
  await page.waitForFunction(() => document.querySelectorAll('#mfa-lista .mfa-riga').length === 2);
  assert.deepEqual(callsOf('mfa_aggiungi_passkey')[1].args, { nome: 'Chiave USB' });
  assert.equal(await textOf(page, '#mfa-status'), 'Attiva — 2 passkey registrate. Richiesta mai su questo PC, una volta collegato.');
  assert.equal(await shown(page, '#mfa-suggerimento'), false);
  assert.deepEqual(await page.locator('#mfa-dispositivi .mfa-riga-testo').allTextContents(), [
    ` PC ${PAYLOAD} — dal 15/01/2026, fino al 14/02/2026`, ' Portatile — dal 15/01/2026']);
  await page.locator('#mfa-lista button').nth(1).click();
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.equal(await textOf(page, '#confirm-msg'), `"${PAYLOAD} 2" non potrà più essere usata per confermare l'accesso.`);
  await page.click('#confirm-ok');
  await page.waitForFunction(() => $('confirm-overlay').classList.contains('hidden'));
  assert.deepEqual(callsOf('mfa_rimuovi_passkey')[0].args, { id: 'pk1' });

  await page.selectOption('#mfa-politica', '4');
  await page.waitForFunction(() => $('mfa-msg').textContent === 'Serve una conferma recente.');
  assert.deepEqual(callsOf('mfa_politica')[0].args, { politica: 4 });
  assert.equal(await page.inputValue('#mfa-politica'), '0', 'the select shows the policy in force');
  await bothPalettes(page, 'drawer-sicurezza');

  state.mfa = mfaState(0, { disponibile: false });
  await page.evaluate(() => refreshMfa());
  assert.match(await textOf(page, '#mfa-status'), /non offre un modo per registrare una passkey/);
  assert.equal(await page.locator('#mfa-aggiungi').isDisabled(), true);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('the four tabs by keyboard, the close settings, and a lock from the back end', async () => {
  const state = { cloud: online, verified: false, mfa: mfaState(1), closeAction: { error: 'non leggibile' } };
  const { page, emit, callsOf } = await diskView(state, {
    close_action_set: () => ({ error: 'configurazione non scrivibile' }),
  });
  await page.evaluate(() => openCloudPanel());
  await page.locator('#account-drawer.open').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'drawer-close');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'tab-account');
  const tabs = ['tab-sicurezza', 'tab-privacy', 'tab-comportamento', 'tab-account'];
  for (const tab of tabs) {
    await page.keyboard.press('ArrowRight');
    assert.equal(await shown(page, `#${tab}`), true, tab);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-selected')), 'true');
  }
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.equal(await shown(page, '#tab-privacy'), true, 'Enter chooses the focused tab');
  assert.equal(await shown(page, '#privacy-riga-condizioni'), await page.evaluate(() => CAPACITA.beta === true),
    'the conditions row only in a beta');
  await page.locator('#verify-banner:not(.hidden)').waitFor({ state: 'attached' });
  for (const tab of ['tab-account', ...tabs.slice(0, 3)]) {
    await page.click(`#account-tab [data-tab="${tab}"]`);
    if (tab === 'tab-sicurezza') await page.evaluate(() => { $('sec-mfa').open = true; });
    if (tab === 'tab-comportamento') await page.evaluate(() => { $('sec-chiusura').open = true; });
    await page.waitForTimeout(150);
    await bothPalettes(page, `drawer-${tab}`);
  }
  assert.equal(await page.inputValue('#close-action'), 'keep', 'a failed read leaves keep');
  assert.equal(await textOf(page, '#chiusura-stato-riga'), 'Continua in background (predefinito)');
  state.closeAction = 'keep';
  await page.selectOption('#close-action', 'lock');
  await page.waitForFunction(() => $('close-action-msg').textContent === 'configurazione non scrivibile');
  assert.deepEqual(callsOf('close_action_set')[0].args, { action: 'lock' });
  await page.waitForFunction(() => $('close-action').value === 'keep');
  state.closeAction = 'quit';
  await page.evaluate(() => refreshCloseAction());
  assert.equal(await textOf(page, '#chiusura-stato-riga'), 'Esci da Velmora');
  await page.evaluate(() => { $('rk-cur').value = 'segreta'; });
  emit('sessione-bloccata', null);
  await page.locator('#auth:not(.hidden)').waitFor();
  assert.equal(await page.locator('#account-drawer.open').count(), 0, 'the drawer goes with the view');
  assert.equal(await page.inputValue('#rk-cur'), '');
  await page.close();
});
