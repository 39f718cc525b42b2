// Interface language

import { $ } from './elements.js';
import { invoke } from './calls.js';
import { testoInLinea } from './errors.js';

function linguaDiSistema() {
  const codice = (navigator.language || '').slice(0, 2).toLowerCase();
  return LINGUE_SUPPORTATE.includes(codice) ? codice : LINGUA_FALLBACK;
}

export function impostaLingua(lingua) {
  _lingua = LINGUE_SUPPORTATE.includes(lingua) ? lingua : LINGUA_FALLBACK;
  document.documentElement.lang = _lingua;
}

export function aggiornaUiLingua() {
  applicaTraduzioni(document);
  for (const bottone of $('lang-switch').querySelectorAll('[data-lang]')) {
    bottone.classList.toggle('attivo', bottone.dataset.lang === _lingua);
  }
  for (const elemento of document.querySelectorAll('[data-errore-grezzo]')) {
    if (elemento.textContent !== '') {
      elemento.textContent = testoInLinea(elemento.getAttribute('data-errore-grezzo'));
    }
  }
}

// The program's file dialogs come titled in Italian: the `dialogo.` family holds each title and
// file type with the Italian the program sends, so the chooser can say it in the page's language.
function testoDialogo(testo) {
  const chiave = Object.keys(DIZIONARI.it)
    .find((k) => k.startsWith('dialogo.') && DIZIONARI.it[k] === testo);
  return chiave ? t(chiave /*i18n-ok: a dialog's key found by its Italian text*/) : testo;
}

export function collegaTestiDialoghi() {
  window.velmora.translateDialogs(testoDialogo);
}

export async function avviaLingua() {
  let lingua = '';
  try {
    lingua = await invoke('lingua_get');
  } catch {
    // No stored choice can be read: the system's language holds.
  }
  if (!LINGUE_SUPPORTATE.includes(lingua)) {
    lingua = linguaDiSistema();
    invoke('lingua_set', { lingua }).catch(() => {});
  }
  impostaLingua(lingua);
  aggiornaUiLingua();
}
