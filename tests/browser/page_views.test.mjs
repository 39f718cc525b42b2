// Each view of the page foundation at the window's sizes and in both palettes: a picture of each
// for the people reading the run (never compared), and the checks that a window size can break:
// nothing is wider than the window, the header's parts do not run into each other, a typed text
// shows whole in its field, and every dialog lies whole inside the window's width, nothing of it
// is cut off above, and its buttons can be reached.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, VIEWPORTS } from './page_harness.mjs';
import { browser, program, shareProgramAndBrowser } from './velmora_program.mjs';

shareProgramAndBrowser();

// Each view: what opens it on a page freshly loaded, and whether it is a dialog on the layer.
const VIEWS = {
  intestazione: { apri: () => {} },
  'intestazione-collegata': {
    apri: () => {
      $('account-bar').classList.remove('hidden');
      $('cloud-chip').replaceChildren(icona('cloud'), ' ', 'mario.rossi@example.com');
    },
  },
  conferma: {
    dialogo: true,
    apri: () => {
      const nota = document.createElement('p');
      nota.textContent = 'Nota sotto il messaggio.';
      confirmDialog({ title: 'Eliminare il disco?', message: '*Attenzione:* non si può annullare.', danger: true, nota });
    },
  },
  avviso: { dialogo: true, apri: () => infoDialog('Fatto: il disco è pronto.') },
  scelta: {
    dialogo: true,
    apri: () => scegliDialog({ title: 'Dove', message: 'Scegli dove salvarlo.', scelte: [
      { icona: 'folder', label: 'Cartella', desc: 'Sul disco di questo PC', gruppo: 'Locale', valore: 1 },
      { icona: 'file', label: 'File ZIP', desc: 'Un archivio unico', gruppo: 'Locale', valore: 2 },
      { icona: 'cloud', label: 'Storage', desc: 'Sul tuo storage', gruppo: 'Cloud', valore: 3 },
    ] }),
  },
  'conferma-col-nome': { dialogo: true, apri: () => confirmTypeName('Foto', { message: 'Scrivi il nome del disco.' }) },
  campo: { dialogo: true, apri: () => promptDialog({ title: 'Nome', message: 'Il nome del punto.', valore: 'Bozza' }) },
  'errore-di-sistema': { dialogo: true, apri: () => systemErrorPopup('guasto imprevisto nel disco') },
  'file-aperti': {
    dialogo: true,
    apri: () => {
      const aperti = ['relazione.docx', 'conti.xlsx', 'note.txt', 'foto.psd', 'video.mp4', 'a.txt', 'b.txt']
        .map((nome, indice) => ({ nome, fermo_da_secondi: indice === 0 ? null : indice * 40, nato_in_sessione: indice === 2 }));
      elencoFileApertiDialog(aperti, t('azione.chiudere_disco'));
    },
  },
  'passo-cloud': {
    apri: () => {
      $('auth').classList.remove('hidden');
      mostraPasso(3);
      $('cloudstep-email').value = 'mario.rossi@example.com';
    },
  },
  'errore-utente': { apri: () => showUserError('La lettera K: è già in uso: scegline un\'altra.') },
  attesa: { apri: () => { $('busy').classList.remove('hidden'); } },
  'campo-password': {
    apri: () => {
      $('auth').classList.remove('hidden');
      $('pw').value = 'Abcdefgh1';
      valutaPasswordNuova({ campo: 'pw', conferma: 'pw2', forza: 'pw-strength', manca: 'auth-pw-manca' });
      $('pw').dispatchEvent(new KeyboardEvent('keydown', { key: 'A', modifierCapsLock: true }));
    },
  },
  'sezioni-credenziali': {
    apri: () => {
      $('disks').classList.remove('hidden');
      $('account-drawer').classList.add('open');
      $('drawer-scrim').classList.add('open');
      $('tab-account').classList.add('hidden');
      $('tab-sicurezza').classList.remove('hidden');
      $('sec-pw').open = true;
      $('sec-rk').open = true;
    },
  },
};

// The window's sizes: its smallest, the one it opens at, a laptop's and a full-HD screen's.
const SIZES = [
  ['minima', VIEWPORTS.minima],
  ['normale', VIEWPORTS.normale],
  ['portatile', { width: 1024, height: 700 }],
  ['fullhd', { width: 1920, height: 1080 }],
];

// Until the opened view is drawn (its focus, given on the next task, included) and its
// transitions have ended; endless animations, as the spinner's, are left turning.
const viewSettled = (page) => page.evaluate(async () => {
  await new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); });
  const ending = document.getAnimations()
    .filter((animation) => animation.effect.getComputedTiming().iterations !== Infinity);
  await Promise.all(ending.map((animation) => animation.finished.catch(() => {})));
});

// What the window's size has cut or pushed together, as one line each.
const layoutFaults = (page) => page.evaluate(() => {
  const shown = (element) => element && element.getClientRects().length > 0;
  const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const faults = [];
  if (document.documentElement.scrollWidth > innerWidth) {
    faults.push(`the page is ${document.documentElement.scrollWidth} wide`);
  }
  const parts = ['.brand', '#preferenze', '#account-bar'].map((selector) => document.querySelector(selector))
    .filter(shown);
  for (const [i, a] of parts.entries()) {
    for (const b of parts.slice(i + 1)) {
      if (meet(a.getBoundingClientRect(), b.getBoundingClientRect())) faults.push(`${a.id || a.className} meets ${b.id}`);
    }
  }
  for (const field of document.querySelectorAll('input:not([type=checkbox]):not([type=radio])')) {
    if (shown(field) && field.value !== '' && field.scrollWidth > field.clientWidth) faults.push(`#${field.id} cut`);
  }
  return faults;
});

// Where the shown dialog lies: its box against the window, and its buttons once scrolled to.
const dialogPlace = (page) => page.evaluate(() => {
  $('confirm-overlay').scrollTop = 0;
  const box = document.querySelector('#confirm-overlay .box').getBoundingClientRect();
  const reachable = [...document.querySelectorAll('#confirm-overlay button')]
    .filter((button) => button.getClientRects().length > 0)
    .map((button) => {
      button.scrollIntoView({ block: 'nearest' });
      const place = button.getBoundingClientRect();
      return document.elementFromPoint(place.left + place.width / 2, place.top + place.height / 2) === button
        || button.contains(document.elementFromPoint(place.left + place.width / 2, place.top + place.height / 2));
    });
  return { top: box.top, left: box.left, right: box.right, width: innerWidth, reachable };
});

for (const [size, viewport] of SIZES) {
  test(`every view at ${viewport.width}×${viewport.height}, in both palettes`, async () => {
    const { page, reload } = await openPage(browser, program, {
      viewport,
      answers: { lingua_get: () => 'it', has_recovery: () => true },
    });
    for (const tema of ['scuro', 'chiaro']) {
      for (const [name, view] of Object.entries(VIEWS)) {
        // Each view on the page loaded afresh.
        await reload();
        await page.evaluate((chosen) => {
          if (chosen === 'chiaro') document.documentElement.dataset.tema = 'chiaro';
          else delete document.documentElement.dataset.tema;
        }, tema);
        // Not awaited: a dialog answers only when closed.
        await page.evaluate(`void (${view.apri.toString()})()`);
        await viewSettled(page);
        assert.deepEqual(await layoutFaults(page), [], `${name} ${tema} ${size}`);
        if (view.dialogo) {
          const place = await dialogPlace(page);
          const where = `${name} ${tema} ${size}`;
          assert.ok(place.top >= 0, `${where}: cut off above (${place.top})`);
          assert.ok(place.left >= 0 && place.right <= place.width, `${where}: wider than the window`);
          assert.ok(place.reachable.length > 0 && place.reachable.every(Boolean), `${where}: a button out of reach`);
          await page.evaluate(() => { $('confirm-overlay').scrollTop = 0; });
        }
        await screenshot(page, `${name}-${tema}-${size}`);
      }
    }
    await page.close();
  });
}

test("the desktop strip covers none of the page's notices at the bottom, at every window size", async () => {
  for (const [size, viewport] of SIZES) {
    const { page } = await openPage(browser, program, { viewport, answers: { lingua_get: () => 'it' } });
    const met = await page.evaluate(() => {
      $('bottom-bar').classList.remove('hidden');
      cpPromptMostra(t('cloud.non_raggiungibile'));
      $('ad-footer').classList.remove('hidden');
      $('ad-footer-headline').textContent = 'Spazio in più';
      document.body.classList.add('has-ad-footer');
      const strip = document.querySelector('velmora-desktop').shadowRoot.querySelector('nav').getBoundingClientRect();
      return ['#cp-state-prompt', '#ad-footer', '#bottom-bar'].filter((selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return box.left < strip.right && strip.left < box.right && box.top < strip.bottom && strip.top < box.bottom;
      });
    });
    assert.deepEqual(met, [], size);
    await screenshot(page, `striscia-${size}`);
    await page.close();
  }
});
