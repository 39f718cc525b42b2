// The overlay stack of the page's own panels: Esc and the backdrop close the most recent one

import { $ } from './elements.js';

const _overlayPila = [];

export function apriOverlay(id, alChiudi) {
  $(id).classList.remove('hidden');
  _overlayPila.push({ id, alChiudi });
}

export function chiudiOverlay(id) {
  const indice = id === undefined ? _overlayPila.length - 1
    : _overlayPila.findIndex((voce) => voce.id === id);
  if (indice < 0) return false;
  const [voce] = _overlayPila.splice(indice, 1);
  $(voce.id).classList.add('hidden');
  if (voce.alChiudi) voce.alChiudi();
  return true;
}

export function overlayChiudibileDaSfondo(id) {
  const pannello = $(id);
  pannello.addEventListener('click', (evento) => {
    if (evento.target === pannello) chiudiOverlay(id);
  });
}

export function segnaChiusura(btn, indietro) {
  const chiave = indietro ? 'dlg.indietro' : 'dlg.chiudi';
  btn.textContent = indietro ? '←' : '✕';
  btn.setAttribute('data-i18n-title', chiave);
  btn.setAttribute('data-i18n-aria', chiave);
  btn.title = t(chiave /*i18n-ok: one of the two literal keys above*/);
  btn.setAttribute('aria-label', btn.title);
}
