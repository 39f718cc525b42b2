// What no disk card owns, on Playwright's clock: the session-expired banner, the account
// service's status in the bottom bar and the chip of the deletions still running.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const PAYLOAD = '<img src=x onerror=window.__x=1>';

// The answers of a signed-in page; `state` changes them while the test runs.
function answers(state, extra = {}) {
  return {
    lingua_get: () => 'it',
    has_account: () => true,
    login: () => false,
    list_disks: () => state.disks || [],
    cloud_status: () => state.cloud,
    cloud_probe: () => state.probe,
    cloud_server_reachable: () => state.reachable,
    sessione_stato: () => ({ scaduta: state.expired === true, scade_epoch: null }),
    reclaim_active: () => (state.reclaims ? state.reclaims.shift() ?? 0 : 0),
    file_aperti_in_modifica: () => ({ aperti: [], scrivendo: false }),
    trashed_disks: () => [],
    spazio_supporti: () => [],
    stato_operazioni: () => [],
    logout: () => state.logout ?? null,
    ...extra,
  };
}

async function pausedPage(state, extra) {
  const opened = await openPage(browser, program, { clock: true, answers: answers(state, extra) });
  await opened.page.clock.pauseAt(new Date('2026-03-02T10:05:00Z'));
  return opened;
}

const shown = (page, selector) => page.locator(selector).isVisible();

// Until `condition` holds, on real time: the page's answers come over its socket.
async function until(condition) {
  for (let waited = 0; !condition(); waited += 20) {
    if (waited > 5000) throw new Error('the condition never held');
    await new Promise((resolve) => { setTimeout(resolve, 20); });
  }
}

async function signIn(page) {
  await page.fill('#pw', 'una-password-lunga');
  await page.click('#auth-btn');
  await page.locator('#disks:not(.hidden)').waitFor();
}

test('the banner follows the back end: after a sign-in, on the event, and a sign-in again to the account alone', async () => {
  const state = { cloud: { connected: true, online: true, email: 'a@example.com' }, probe: true, expired: true };
  const { page, emit, callsOf } = await pausedPage(state, {
    cloud_reconnect: ({ password }) => {
      if (password !== 'una-password-lunga') return { error: 'Password attuale non corretta.' };
      state.expired = false;
      return true;
    },
  });
  await signIn(page);
  assert.equal(await shown(page, '#sessione-banner'), true);
  assert.equal(await page.locator('#sessione-banner-btn').textContent(), " Rifai l'accesso");
  await page.click('#sessione-banner-btn');
  await page.locator('#reconnect-overlay:not(.hidden)').waitFor();
  await page.fill('#reconnect-pw', 'sbagliata');
  await page.click('#reconnect-ok');
  await page.locator('#reconnect-msg', { hasText: 'Password attuale non corretta.' }).waitFor();
  assert.equal(await shown(page, '#sessione-banner'), true, 'a refused password keeps the banner');
  await page.fill('#reconnect-pw', 'una-password-lunga');
  await page.click('#reconnect-ok');
  await page.locator('#reconnect-overlay.hidden').waitFor({ state: 'attached' });
  assert.equal(await shown(page, '#sessione-banner'), false, 'a new sign-in has no banner');
  assert.equal(await shown(page, '#disks'), true, 'the local space stays unlocked');
  assert.equal(callsOf('logout').length, 0);
  state.expired = true;
  emit('sessione-scaduta', null);
  await page.locator('#sessione-banner:not(.hidden)').waitFor();
  state.expired = false;
  const reads = callsOf('sessione_stato').length;
  await page.evaluate(() => aggiornaBannerSessione());
  assert.equal(callsOf('sessione_stato').length, reads + 1);
  assert.equal(await shown(page, '#sessione-banner'), false);
  await page.close();
});

test('the status line: no tick on the unlock screen, the unreachable service within 45 s and back', async () => {
  const state = { cloud: { connected: true, online: true, email: 'a@example.com' }, probe: true };
  const { page, callsOf } = await pausedPage(state);
  await page.clock.runFor(135000);
  assert.equal(callsOf('cloud_probe').length, 0, 'no tick while the unlock screen shows');
  await signIn(page);
  await until(() => callsOf('cloud_probe').length === 1);
  assert.equal(await shown(page, '#cp-state-prompt'), false);
  state.probe = false;
  await page.clock.runFor(45000);
  await page.locator('#cp-state-prompt:not(.hidden)').waitFor();
  assert.match(await page.locator('#cp-state-text').textContent(), /non è al momento raggiungibile/);
  assert.equal(await shown(page, '#cp-state-action'), false);
  assert.equal(await shown(page, '#cp-state-later'), false);
  state.probe = { error: 'sonda rotta' };
  await page.clock.runFor(45000);
  await page.locator('#cp-state-prompt.hidden').waitFor({ state: 'attached' });
  assert.equal(await shown(page, '#cp-state-prompt'), false, 'a failing probe raises no alarm');
  await page.close();
});

test('a cache session: the invitation once the service is back, later for ten minutes, then the disks named', async () => {
  const state = {
    cloud: { connected: true, online: false, email: 'a@example.com' },
    reachable: false,
    disks: [
      { name: PAYLOAD, space: 'cloud', mounted_on: 'Z:' },
      { name: 'Foto', space: 'local', mounted_on: 'Y:' },
      { name: 'Chiuso', space: 'local', mounted_on: '' },
    ],
  };
  const { page, callsOf } = await pausedPage(state);
  await signIn(page);
  await page.clock.runFor(45000);
  assert.equal(await shown(page, '#cp-state-prompt'), false, 'nothing while the service is down');
  state.reachable = true;
  await page.clock.runFor(45000);
  await page.locator('#cp-state-prompt:not(.hidden)').waitFor();
  assert.equal(await page.locator('#cp-state-text').textContent(), 'Velmora è di nuovo raggiungibile.');
  assert.equal(await page.locator('#cp-state-action').textContent(), 'Blocca e riconnetti');
  const asked = callsOf('cloud_server_reachable').length;
  await page.clock.runFor(90000);
  assert.equal(callsOf('cloud_server_reachable').length, asked, 'not offered again at each tick');
  await page.click('#cp-state-later');
  assert.equal(await shown(page, '#cp-state-prompt'), false);
  await page.clock.runFor(599000);
  assert.equal(await shown(page, '#cp-state-prompt'), false, 'silent for ten minutes');
  await page.clock.runFor(46000);
  await page.locator('#cp-state-prompt:not(.hidden)').waitFor();
  await page.click('#cp-state-action');
  await page.locator('#confirm-overlay:not(.hidden)').waitFor();
  assert.equal(await page.locator('#confirm-title').textContent(), 'Riconnettersi a Velmora');
  assert.match(await page.locator('#confirm-msg').textContent(),
    /smonta i dischi aperti: <img src=x onerror=window.__x=1> \(Z:\), Foto \(Y:\)\./);
  await page.click('#confirm-cancel');
  assert.equal(callsOf('logout').length, 0, 'a refusal stops there');
  await page.click('#cp-state-action');
  await page.click('#confirm-ok');
  await page.locator('#auth:not(.hidden)').waitFor();
  assert.equal(callsOf('logout').length, 1);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('the deletion chip counts 2, 1, then hides, and the poll stops at the second idle tick', async () => {
  const state = { cloud: { connected: false }, reclaims: [2, 1, 0, 0, 0, 0] };
  const { page, callsOf } = await pausedPage(state);
  const chip = page.locator('#reclaim-chip');
  const ticks = () => callsOf('reclaim_active').length;
  // The clock moves in small steps, so that each tick's next timer is set before it is due.
  const tickAt = async (count) => {
    for (let moved = 0; ticks() < count; moved += 250) {
      assert.ok(moved <= 3000, `tick ${count} came within 3 s`);
      await page.clock.runFor(250);
      await page.waitForTimeout(30);
    }
    await until(() => callsOf('list_disks').length >= 1 + count);
  };
  await signIn(page);
  await tickAt(1);
  await page.waitForFunction(() => $('reclaim-chip').textContent.includes('2'));
  assert.equal(await chip.textContent(), ' 2 in eliminazione');
  assert.equal(await chip.locator('svg').count(), 1);
  await page.evaluate(() => startReclaimPoll());
  assert.equal(ticks(), 1, 'one poll at a time');
  await tickAt(2);
  await page.waitForFunction(() => $('reclaim-chip').textContent.includes('1'));
  await tickAt(3);
  await page.locator('#reclaim-chip.hidden').waitFor({ state: 'attached' });
  assert.equal(await chip.locator('svg').count(), 0, 'no icon left behind');
  await tickAt(4);
  await page.waitForFunction(() => !reclaimPolling);
  assert.equal(callsOf('list_disks').length, 1 + 4, 'the view\'s load, then one at every tick');
  await page.clock.runFor(9000);
  await page.waitForTimeout(100);
  assert.equal(ticks(), 4, 'stopped at the second idle tick, 3 s after the first');
  await page.close();
});
