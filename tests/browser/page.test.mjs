// The page as the real program serves it: its skeleton and policy, the theme before the first
// paint and its layers, the icons, and the interface language.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fixture } from './page_scripts.mjs';
import { openPage, screenshot, VIEWPORTS } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser, startProgram } from './velmora_program.mjs';

shareProgramAndBrowser();

const visibleTopLevel = (page) => page.evaluate(() => [...document.body.children]
  .filter((element) => element.tagName !== 'SCRIPT' && getComputedStyle(element).display !== 'none')
  .map((element) => element.id || element.tagName.toLowerCase()));

test('before the scripts run only the header shows', async () => {
  const page = await browser.context.newPage();
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/i18n.js', async (route) => { await held; await route.continue(); });
  await page.goto(`http://127.0.0.1:${program.port}/#t=${program.token}`,
    { waitUntil: 'commit' });
  await page.waitForSelector('header');
  await page.waitForFunction(() => document.getElementById('ad-footer') !== null);
  assert.deepEqual(await visibleTopLevel(page), ['header']);
  release();
  await page.close();
});

test('every inventory id exists exactly once', async () => {
  const { page } = await openPage(browser, program);
  const counts = await page.evaluate((ids) => ids.map(
    (id) => [id, document.querySelectorAll(`[id="${id}"]`).length]), fixture('inventario_id.json'));
  assert.deepEqual(counts.filter(([, count]) => count !== 1), []);
  // After the start: the sign-in card, with the bottom bar's version button.
  assert.deepEqual(await visibleTopLevel(page), ['header', 'auth', 'bottom-bar']);
  await page.close();
});

test('the policy blocks inline script, foreign images, base, frames, objects and forms', async () => {
  const { page } = await openPage(browser, program);
  const outcome = await page.evaluate(async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation',
      (event) => violations.push(event.effectiveDirective));
    // Reports come as tasks of their own, later on a loaded machine: wait for every one expected,
    // or five seconds.
    const expected = ['base-uri', 'form-action', 'frame-src', 'img-src', 'object-src', 'script-src-elem'];
    const reported = async () => {
      for (const deadline = Date.now() + 5000; Date.now() < deadline;) {
        if (expected.every((directive) => violations.includes(directive))) return;
        await new Promise((resolve) => { setTimeout(resolve, 50); });
      }
    };
    const inline = document.createElement('script');
    inline.textContent = 'window.eseguito = true;';
    document.body.append(inline);
    const loaded = (src) => new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(true);
      image.onerror = () => resolve(false);
      image.src = src;
    });
    const dataImage = await loaded('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=');
    const foreignImage = await loaded('http://example.invalid/x.png');
    const base = document.createElement('base');
    base.href = 'http://example.invalid/';
    document.head.append(base);
    const frame = document.createElement('iframe');
    frame.src = 'velmora.png';
    document.body.append(frame);
    const object = document.createElement('object');
    object.data = 'velmora.png';
    document.body.append(object);
    const form = document.createElement('form');
    form.action = '/index.html';
    document.body.append(form);
    form.submit();
    await reported();
    return { ran: window.eseguito === true, dataImage, foreignImage, baseURI: document.baseURI,
      violations: [...new Set(violations)].sort() };
  });
  assert.equal(outcome.ran, false);
  assert.equal(outcome.dataImage, true);
  assert.equal(outcome.foreignImage, false);
  assert.equal(outcome.baseURI.startsWith('http://127.0.0.1:'), true);
  for (const directive of ['base-uri', 'form-action', 'frame-src', 'img-src', 'object-src',
    'script-src-elem']) {
    assert.ok(outcome.violations.includes(directive), `${directive}: ${outcome.violations}`);
  }
  await page.close();
});

test('the 62 colour variables hold the palette of each theme', async () => {
  const palette = fixture('palette.json');
  assert.equal(Object.keys(palette).length, 62);
  const { page } = await openPage(browser, program);
  for (const tema of ['scuro', 'chiaro']) {
    const values = await page.evaluate(({ names, tema: chosen }) => {
      if (chosen === 'chiaro') document.documentElement.dataset.tema = 'chiaro';
      else delete document.documentElement.dataset.tema;
      const style = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()]));
    }, { names: Object.keys(palette), tema });
    for (const [name, expected] of Object.entries(palette)) {
      assert.equal(values[name], expected[tema], `${tema} ${name}`);
    }
    await screenshot(page, `intestazione-${tema}`);
  }
  await page.close();
});

// The palette of the first paint: the root's data-tema when DOMContentLoaded fires.
async function firstPaint(stored, colorScheme) {
  const page = await browser.context.newPage();
  await page.emulateMedia({ colorScheme });
  await page.addInitScript((value) => {
    if (value === null) localStorage.removeItem('tema');
    else localStorage.setItem('tema', value);
    document.addEventListener('DOMContentLoaded', () => {
      window.primoTema = document.documentElement.dataset.tema ?? '';
    });
  }, stored);
  await page.goto(`http://127.0.0.1:${program.port}/#t=${program.token}`);
  const tema = await page.evaluate(() => window.primoTema);
  await page.close();
  return tema;
}

test('the stored choice decides the first paint', async () => {
  const cases = [
    ['chiaro', 'dark', 'chiaro'], ['scuro', 'light', ''], ['', 'light', ''], ['blu', 'light', ''],
    [null, 'light', ''], ['sistema', 'light', 'chiaro'], ['sistema', 'dark', ''],
  ];
  for (const [stored, scheme, expected] of cases) {
    assert.equal(await firstPaint(stored, scheme), expected, `${stored} under ${scheme}`);
  }
});

test('the scrim covers the header, the toast the drawer and a dialog the spinner', async () => {
  const { page } = await openPage(browser, program);
  const topAt = (selector) => page.evaluate((chosen) => {
    const box = document.querySelector(chosen).getBoundingClientRect();
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return top.closest('[id]')?.id ?? top.tagName.toLowerCase();
  }, selector);
  await page.evaluate(() => {
    $('disks').classList.remove('hidden');
    $('drawer-scrim').classList.add('open');
  });
  assert.equal(await topAt('#preferenze'), 'drawer-scrim');
  await page.evaluate(() => {
    $('account-drawer').classList.add('open');
    showUserError('Prova');
  });
  await page.waitForTimeout(300);
  assert.equal(await topAt('#user-error-toast'), 'user-error-toast');
  await page.evaluate(() => {
    $('busy').classList.remove('hidden');
    window.risposta = infoDialog('Sopra lo spinner');
    $('busy').classList.remove('hidden');
  });
  assert.equal(await topAt('#confirm-ok'), 'confirm-ok');
  await page.close();
});

test('a light choice survives a restart of the program, at the same port', async () => {
  const first = await startProgram();
  const { page } = await openPage(browser, first);
  await page.evaluate(() => localStorage.setItem('tema', 'chiaro'));
  await page.close();
  await first.stop({ keep: true });
  const again = await startProgram({ folder: first.folder });
  try {
    assert.equal(again.port, first.port);
    const reopened = await browser.context.newPage();
    await reopened.addInitScript(() => document.addEventListener('DOMContentLoaded', () => {
      window.primoTema = document.documentElement.dataset.tema ?? '';
    }));
    await reopened.goto(`http://127.0.0.1:${again.port}/#t=${again.token}`);
    assert.equal(await reopened.evaluate(() => window.primoTema), 'chiaro');
    await reopened.close();
  } finally {
    await again.stop();
  }
});

test('icons draw their children, an unknown name draws nothing, applying twice keeps one',
  async () => {
    const { page } = await openPage(browser, program);
    const outcome = await page.evaluate(() => {
      const empty = Object.keys(ICONE).filter((name) => icona(name).childElementCount === 0);
      const unknown = icona('nessuna');
      const small = icona('clock', 13);
      const holder = document.createElement('button');
      holder.setAttribute('data-icona', 'trash');
      holder.textContent = 'Elimina';
      document.body.append(holder);
      applicaIcone(document.body);
      applicaIcone(document.body);
      return {
        names: Object.keys(ICONE).length, empty,
        unknown: [unknown.childElementCount, unknown.getAttribute('width'), unknown.getAttribute('viewBox')],
        small: [small.getAttribute('width'), small.getAttribute('height'), small.getAttribute('viewBox')],
        icons: holder.querySelectorAll('svg.icona').length, text: holder.textContent,
      };
    });
    assert.equal(outcome.names, 29);
    assert.deepEqual(outcome.empty, []);
    assert.deepEqual(outcome.unknown, [0, '16', '0 0 24 24']);
    assert.deepEqual(outcome.small, ['13', '13', '0 0 24 24']);
    assert.equal(outcome.icons, 1);
    assert.equal(outcome.text, ' Elimina');
    await page.close();
  });

test('an icon takes the colour of what holds it: red in a danger tab', async () => {
  const { page } = await openPage(browser, program);
  const colours = await page.evaluate(() => {
    $('disk-panel').classList.remove('hidden');
    $('disks').classList.remove('hidden');
    const tab = document.querySelector('[data-tab="dt-pericolo"]');
    tab.prepend(icona('trash'));
    const danger = getComputedStyle(document.documentElement).getPropertyValue('--danger').trim();
    const probe = document.createElement('span');
    probe.style.color = danger;
    document.body.append(probe);
    return { icon: getComputedStyle(tab.querySelector('svg')).color, red: getComputedStyle(probe).color };
  });
  assert.equal(colours.icon, colours.red);
  await page.close();
});

// The page on a system of this language, with no stored choice: what it stores and shows.
async function firstStart(systemLanguage) {
  const opened = await openPage(browser, program, {
    answers: { lingua_get: () => '', lingua_set: () => null },
    before: (page) => page.addInitScript((language) => {
      Object.defineProperty(navigator, 'language', { get: () => language });
    }, systemLanguage),
  });
  await opened.page.waitForFunction(() => document.querySelector('[data-lang].attivo'));
  const shown = await opened.page.evaluate(() => [lingua(), document.documentElement.lang]);
  await opened.page.close();
  return { shown, stored: opened.callsOf('lingua_set').map((call) => call.args.lingua) };
}

test('a first start takes the system language and stores it once', async () => {
  for (const [system, expected] of [['it-CH', 'it'], ['en-GB', 'en'], ['de-DE', 'it'], ['', 'it']]) {
    const { shown, stored } = await firstStart(system);
    assert.deepEqual(shown, [expected, expected], system);
    assert.deepEqual(stored, [expected], system);
  }
});

test('a switch re-translates every marker and in-place error, keeping one icon each', async () => {
  const opened = await openPage(browser, program, { answers: { lingua_set: () => null } });
  const { page } = opened;
  await page.waitForFunction(() => document.querySelector('[data-lang].attivo'));
  await page.evaluate(() => {
    impostaLingua('it');
    aggiornaUiLingua();
    mostraErrore('auth-err', '\u0001I18N\u0001err.pw.min8\u0001La nuova password deve avere almeno 8 caratteri.');
    mostraErrore('rec-msg', 'x');
    $('rec-msg').textContent = '';
  });
  await page.click('[data-lang="en"]');
  const after = await page.evaluate(() => {
    const wrong = [];
    for (const element of document.querySelectorAll('[data-i18n]')) {
      if (element.textContent.trim() !== t(element.dataset.i18n).trim()) wrong.push(element.dataset.i18n);
    }
    for (const [marker, attribute] of [['data-i18n-placeholder', 'placeholder'],
      ['data-i18n-title', 'title'], ['data-i18n-aria', 'aria-label'], ['data-i18n-tip', 'data-tip']]) {
      for (const element of document.querySelectorAll(`[${marker}]`)) {
        if (element.getAttribute(attribute) !== t(element.getAttribute(marker))) wrong.push(marker);
      }
    }
    const iconCounts = [...document.querySelectorAll('[data-icona]')]
      .map((element) => element.querySelectorAll(':scope > svg.icona').length);
    return { wrong, iconCounts, error: $('auth-err').textContent, cleared: $('rec-msg').textContent,
      caps: document.querySelector('.caps-warn').textContent.trim() };
  });
  assert.deepEqual(after.wrong, []);
  assert.deepEqual([...new Set(after.iconCounts)], [1]);
  assert.equal(after.error, 'The new password must be at least 8 characters long.');
  assert.equal(after.cleared, '');
  assert.equal(after.caps, 'Caps Lock is on');
  assert.deepEqual(opened.callsOf('lingua_set').map((call) => call.args.lingua), ['en']);
  await page.click('[data-lang="en"]');
  assert.equal(opened.callsOf('lingua_set').length, 1);
  await screenshot(page, 'intestazione-en');
  await page.close();
});

test('symbol-only buttons carry a translated accessible name', async () => {
  const { page } = await openPage(browser, program);
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button')]
    .filter((button) => !/\p{L}/u.test(button.textContent) && !button.closest('#feedback-stars')
      && (button.textContent.trim() !== '' || (button.querySelector('svg') && !button.hasAttribute('data-icona'))))
    .filter((button) => !button.hasAttribute('data-i18n-aria') || !button.getAttribute('aria-label'))
    .map((button) => button.id || button.textContent));
  assert.deepEqual(unnamed, []);
  await page.close();
});

test('real program: an unknown command shows unchanged, a refused theme in both languages',
  async () => {
    const { page } = await openPage(browser, program, { answers: { lingua_set: () => null } });
    const toast = async (cmd, args) => {
      await page.evaluate(({ name, values }) => invoke(name, values).catch(handleError),
        { name: cmd, values: args });
      return page.locator('#user-error-toast').textContent();
    };
    assert.equal(await toast('nope', {}), 'Command nope not found');
    await page.evaluate(() => { impostaLingua('it'); aggiornaUiLingua(); });
    assert.equal(await toast('tema_set', { tema: 'blu' }), 'aspetto non valido: blu');
    await page.evaluate(() => { impostaLingua('en'); aggiornaUiLingua(); });
    assert.equal(await toast('tema_set', { tema: 'blu' }), 'invalid appearance: blu');
    await page.close();
  });

test('the smallest window still shows the header whole', async () => {
  const { page } = await openPage(browser, program, { viewport: VIEWPORTS.minima });
  const fits = await page.evaluate(() => document.querySelector('header').scrollWidth <= innerWidth);
  assert.equal(fits, true);
  await screenshot(page, 'intestazione-minima');
  await page.close();
});
