// The promotions on Playwright's clock, with the manifest answered here and Math.random seeded:
// the tick's accounting of active use, the safe moment, the exit's timing and its bounds, the
// per-run limit, the footer's button and the weighted rotation.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

const MARKUP = '<img src=x onerror=window.__x=1>';
// A 1×1 PNG.
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const creative = (extra = {}) => ({ id: 'c1', kind: 'banner', headline: `Più spazio ${MARKUP}`,
  body: `Fino a 2 TB ${MARKUP}`, cta: 'Scopri', target_url: 'https://velmora.example/piani',
  image: PIXEL, weight: 1, ...extra });
const interstitial = (rules, extra = {}) => ({ slot: 'interstitial', rules, creatives: [creative(extra)] });
const footer = (rules, extra = {}) => ({ slot: 'main_footer', rules, creatives: [creative(extra)] });

// A seeded Math.random and a switch for the page's visibility, before the page's scripts run.
const seeded = (page) => page.addInitScript(() => {
  let seed = 20260302;
  Math.random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let x = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
  window.__visibile = true;
  Object.defineProperty(Document.prototype, 'visibilityState',
    { configurable: true, get: () => (window.__visibile ? 'visible' : 'hidden') });
});

// The disk view, empty, with the promotions of `manifest()`.
async function diskView(manifest) {
  const opened = await openPage(browser, program, {
    clock: true,
    before: seeded,
    answers: {
      lingua_get: () => 'it', has_account: () => true, list_disks: () => [],
      cloud_status: () => ({ connected: false }), trashed_disks: () => [], stato_operazioni: () => [],
      feedback_should_prompt: () => null, ads_fetch: () => manifest(), ads_impression: () => null,
      ads_click: () => null,
    },
  });
  const { page } = opened;
  await page.clock.pauseAt(new Date('2026-03-02T10:05:00Z'));
  await page.evaluate(() => openDisks());
  await page.locator('#disks:not(.hidden)').waitFor();
  return opened;
}

const shown = (page, selector) => page.locator(selector).isVisible();
const adsState = (page) => page.evaluate(() => ({ ...ADS, tick: ADS.tick !== null }));
// A lock and an unlock, as the view switch sees them.
const restart = (page) => page.evaluate(() => { show('auth'); show('disks'); });
const started = (page) => page.waitForFunction(() => ADS.manifesto !== null);

test('a disabled manifest shows nothing and starts no tick', async () => {
  const { page, callsOf } = await diskView(() => ({ enabled: false,
    slots: [interstitial({ interval_minutes: 1 }), footer({})] }));
  for (let waited = 0; waited < 40 && callsOf('ads_fetch').length === 0; waited++) await page.waitForTimeout(25);
  await page.waitForTimeout(100);
  assert.equal((await adsState(page)).tick, false);
  assert.equal(await shown(page, '#ad-footer'), false);
  await page.close();
});

test('ten visible minutes bring the interstitial at the first safe tick; hidden, on the unlock '
  + 'screen or across a long gap nothing adds up; an open dialog makes it wait', async () => {
  const { page } = await diskView(() => ({ enabled: true,
    slots: [interstitial({ interval_minutes: 10, skippable_after_secs: 3, duration_secs: 10 })] }));
  await started(page);
  await page.evaluate(() => { window.__visibile = false; });
  await page.clock.runFor(10 * 60000);
  assert.equal((await adsState(page)).usoMs, 0, 'hidden');
  await page.evaluate(() => { window.__visibile = true; });
  await page.evaluate(() => show('auth'));
  await page.clock.runFor(10 * 60000);
  await page.evaluate(() => show('disks'));
  await started(page);
  assert.equal((await adsState(page)).usoMs, 0, 'on the unlock screen');
  assert.equal(await page.evaluate(() => {
    const before = ADS.usoMs;
    ADS.ultimoTick = Date.now() - 40000;
    adsTick();
    return ADS.usoMs - before;
  }), 0, 'a 40 s gap');

  await page.clock.runFor(10 * 60000 - 5000);
  assert.equal(await shown(page, '#ad-interstitial'), false);
  await page.evaluate(() => { window.domanda = confirmDialog({ title: 'Sicuro?', message: '' }); });
  await page.clock.runFor(5000);
  assert.equal(await shown(page, '#ad-interstitial'), false, 'not over a dialog');
  assert.equal((await adsState(page)).inAttesa, true);
  await page.click('#confirm-cancel');
  await page.clock.runFor(5000);
  assert.equal(await shown(page, '#ad-interstitial'), true, 'at the first tick after it');
  assert.equal(await page.locator('#ad-full-headline').textContent(), `Più spazio ${MARKUP}`);
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `interstiziale-${tema}`);
  }
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('the exit unlocks after the allowed time, within 10 s, and the display time stays within 30 s',
  async () => {
    let rules;
    const { page } = await diskView(() => ({ enabled: true, slots: [interstitial(rules)] }));
    const cases = [
      [{ skippable_after_secs: 3, duration_secs: 10 }, 3, { durata: 10, sblocco: 3 }],
      [{ skippable_after_secs: 30, duration_secs: 10 }, 10, { durata: 10, sblocco: 10 }],
      [{}, 5, { durata: 5, sblocco: 5 }],
      [{ skippable_after_secs: 60, duration_secs: 60 }, 10, { durata: 30, sblocco: 10 }],
    ];
    for (const [caseRules, unlock, times] of cases) {
      rules = caseRules;
      await restart(page);
      await started(page);
      assert.deepEqual(await page.evaluate((r) => adsTempi(r), caseRules), times);
      await page.evaluate(() => adsMostraInterstiziale());
      const skip = page.locator('#ad-full-skip');
      assert.equal(await skip.textContent(), `Attendi ${unlock}s`);
      await page.clock.runFor((unlock - 1) * 1000);
      assert.equal(await skip.isDisabled(), true, JSON.stringify(caseRules));
      assert.equal(await skip.textContent(), 'Attendi 1s');
      await page.clock.runFor(1000);
      assert.equal(await skip.isDisabled(), false, JSON.stringify(caseRules));
      assert.equal(await skip.textContent(), 'Continua');
      await skip.click();
      assert.equal(await shown(page, '#ad-interstitial'), false);
    }
    await page.close();
  });

test('one interstitial a run holds across a lock and an unlock', async () => {
  const { page } = await diskView(() => ({ enabled: true,
    slots: [interstitial({ max_per_session: 1, skippable_after_secs: 0 })] }));
  await started(page);
  await page.evaluate(() => adsMostraInterstiziale());
  await page.click('#ad-full-skip');
  await restart(page);
  await started(page);
  await page.evaluate(() => adsMostraInterstiziale());
  assert.equal(await shown(page, '#ad-interstitial'), false);
  assert.equal((await adsState(page)).interstizialiInSessione, 1);
  await page.close();
});

test('the footer: a button only with a target, the click reported, closed for the run', async () => {
  let extra = { target_url: undefined };
  const { page, callsOf } = await diskView(() => ({ enabled: true,
    slots: [footer({ dismissible: true }, extra)] }));
  await page.locator('#ad-footer:not(.hidden)').waitFor();
  assert.equal(await shown(page, '#ad-footer-cta'), false, 'a cta without a target has no button');
  assert.equal(await shown(page, '#ad-footer-img'), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('has-ad-footer')), true);
  extra = {};
  await restart(page);
  await page.locator('#ad-footer-cta:not(.hidden)').waitFor();
  assert.equal(await page.locator('#ad-footer-headline').textContent(), `Più spazio ${MARKUP}`);
  assert.equal(await page.locator('#ad-footer-close').getAttribute('aria-label'), 'Nascondi');
  for (const tema of ['scuro', 'chiaro']) {
    await page.evaluate((valore) => { document.documentElement.dataset.tema = valore; }, tema);
    await screenshot(page, `promozione-piede-${tema}`);
  }
  await page.click('#ad-footer-cta');
  for (let waited = 0; waited < 40 && callsOf('ads_click').length === 0; waited++) await page.waitForTimeout(25);
  assert.deepEqual(callsOf('ads_click').map((call) => call.args), [{ creativeId: 'c1' }]);
  await page.click('#ad-footer-close');
  await restart(page);
  await started(page);
  assert.equal(await shown(page, '#ad-footer'), false, 'closed until the page is loaded again');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.close();
});

test('weights 3 and 1 show the first about three times in four', async () => {
  const { page } = await diskView(() => ({ enabled: false, slots: [] }));
  const share = await page.evaluate(() => {
    const creatives = [{ id: 'a', weight: 3 }, { id: 'b', weight: 1 }];
    let first = 0;
    for (let draw = 0; draw < 4000; draw++) if (adsScegli(creatives).id === 'a') first += 1;
    return first / 4000;
  });
  assert.ok(share > 0.72 && share < 0.78, String(share));
  await page.close();
});
