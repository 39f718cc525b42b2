// Dialogs: five kinds on the one shared layer, each answered through a promise

import { $ } from './elements.js';
import { modaleAperta, modaleChiusa } from './calls.js';

export let _chiudiModaleCorrente = null;
let _tastiModale = null;
const _modaliInAttesa = [];

// The layer as every opener finds it: nothing left over from the previous dialog.
function preparaModale(titolo, messaggio) {
  $('confirm-title').textContent = titolo;
  // Plain text, or the nodes of a sentence with emphasis (tConEnfasi).
  $('confirm-msg').replaceChildren(...(Array.isArray(messaggio) ? messaggio : [String(messaggio)]));
  const ok = $('confirm-ok');
  ok.classList.remove('hidden', 'danger');
  ok.disabled = false;
  ok.onclick = null;
  const annulla = $('confirm-cancel');
  annulla.classList.remove('hidden');
  annulla.onclick = null;
  const campo = $('confirm-input');
  campo.classList.add('hidden');
  campo.type = 'text';
  campo.value = '';
  campo.placeholder = '';
  campo.oninput = null;
  const nota = $('confirm-nota');
  nota.replaceChildren();
  nota.classList.add('hidden');
}

function mostraModale(gestoreTasti, chiusuraForzata) {
  $('confirm-overlay').classList.remove('hidden');
  modaleAperta();
  _tastiModale = gestoreTasti;
  document.addEventListener('keydown', _tastiModale, true);
  _chiudiModaleCorrente = chiusuraForzata;
}

function chiudiModale() {
  _chiudiModaleCorrente = null;
  // What was typed (a passkey prompt's password) stays no longer than the answer needs it.
  $('confirm-input').value = '';
  $('confirm-overlay').classList.add('hidden');
  document.removeEventListener('keydown', _tastiModale, true);
  _tastiModale = null;
  modaleChiusa();
}

// Tab and Shift+Tab go round the dialog's own controls, so the page behind stays out of reach
// of the keyboard as it is of the pointer.
function fuocoNelDialogo(evento) {
  const controlli = [...$('confirm-overlay').querySelectorAll('button, input')]
    .filter((elemento) => !elemento.disabled && elemento.getClientRects().length > 0);
  if (controlli.length === 0) return;
  const dentro = controlli.includes(document.activeElement);
  const bordo = evento.shiftKey ? controlli[0] : controlli.at(-1);
  if (dentro && document.activeElement !== bordo) return;
  evento.preventDefault();
  (evento.shiftKey ? controlli.at(-1) : controlli[0]).focus();
}

// Opens a dialog on the layer. `prepara` fills it and answers the element to focus once shown;
// `tasti` maps "Escape" and "Enter" to actions; `forzata(esito)` answers a forced close. The
// promise settles once, when the dialog closes; its `chiudi(esito)` forces that one dialog
// closed, shown or still waiting. The page asks one question at a time and never answers one for
// the user: a dialog asked for while another is open waits until that one is answered.
export function apriModale(dialogo) {
  const voce = { dialogo, resolve: null, chiudi: null };
  const risposta = new Promise((resolve) => { voce.resolve = resolve; });
  risposta.chiudi = (esito) => chiudiVoce(voce, esito);
  _modaliInAttesa.push(voce);
  if (!_chiudiModaleCorrente) mostraProssima();
  return risposta;
}

function mostraProssima() {
  const voce = _modaliInAttesa.shift();
  if (voce) mostraVoce(voce);
}

// A dialog closed before its turn leaves the queue with the answer a forced close gives.
function chiudiVoce(voce, esito) {
  if (voce.chiudi) {
    voce.chiudi(esito);
    return;
  }
  const posto = _modaliInAttesa.indexOf(voce);
  if (posto < 0) return;
  _modaliInAttesa.splice(posto, 1);
  voce.resolve(voce.dialogo.forzata(esito));
}

function mostraVoce(voce) {
  const { titolo, messaggio, prepara, tasti, forzata } = voce.dialogo;
  preparaModale(titolo, messaggio);
  let chiuso = false;
  const rispondi = (esito) => {
    if (chiuso) return;
    chiuso = true;
    chiudiModale();
    voce.resolve(esito);
    mostraProssima();
  };
  voce.chiudi = (esito) => rispondi(forzata(esito));
  const fuoco = prepara(rispondi);
  const gestoreTasti = (evento) => {
    if (evento.key === 'Tab') {
      fuocoNelDialogo(evento);
      return;
    }
    const azione = tasti[evento.key];
    if (!azione) return;
    evento.preventDefault();
    evento.stopPropagation();
    azione(rispondi);
  };
  mostraModale(gestoreTasti, voce.chiudi);
  if (fuoco) fuoco.focus();
}

function chiudiModaleAperta(esito = false) {
  if (_chiudiModaleCorrente) _chiudiModaleCorrente(esito);
}

export function mostraNota(nota) {
  if (!nota) return;
  $('confirm-nota').append(nota);
  $('confirm-nota').classList.remove('hidden');
}

export function confirmDialog({
  title = t('dlg.conferma'), message = '', confirmText = t('dlg.conferma'),
  cancelText = t('dlg.annulla'), danger = false, nota = null,
} = {}) {
  return apriModale({
    titolo: title,
    messaggio: message,
    prepara(rispondi) {
      const ok = $('confirm-ok');
      const annulla = $('confirm-cancel');
      ok.textContent = confirmText;
      ok.classList.toggle('danger', danger);
      annulla.textContent = cancelText;
      ok.onclick = () => rispondi(true);
      annulla.onclick = () => rispondi(false);
      mostraNota(nota);
      return ok;
    },
    tasti: {
      Escape: (rispondi) => rispondi(false),
      // Enter answers what has the focus: the cancel button cancels.
      Enter: (rispondi) => rispondi(document.activeElement !== $('confirm-cancel')),
    },
    forzata: (esito) => esito,
  });
}

export function infoDialog(message, { title = t('dlg.avviso'), okText = t('dlg.ok'), danger = false,
  nota = null } = {}) {
  return apriModale({
    titolo: title,
    messaggio: message,
    prepara(rispondi) {
      const ok = $('confirm-ok');
      ok.textContent = okText;
      ok.classList.toggle('danger', danger);
      $('confirm-cancel').classList.add('hidden');
      ok.onclick = () => rispondi(undefined);
      mostraNota(nota);
      return ok;
    },
    tasti: { Escape: (rispondi) => rispondi(undefined), Enter: (rispondi) => rispondi(undefined) },
    forzata: () => undefined,
  });
}

// The list of choices: a heading each time the group changes, a button per choice.
function elencoScelte(scelte, rispondi) {
  const contenitore = document.createElement('div');
  contenitore.className = 'scelte';
  let ultimoGruppo = null;
  for (const scelta of scelte) {
    if (scelta.gruppo && scelta.gruppo !== ultimoGruppo) {
      const titolo = document.createElement('div');
      titolo.className = 'scelte-gruppo';
      titolo.textContent = scelta.gruppo;
      contenitore.append(titolo);
      ultimoGruppo = scelta.gruppo;
    }
    const bottone = document.createElement('button');
    bottone.type = 'button';
    bottone.className = 'scelta';
    const riga = document.createElement('div');
    riga.className = 'scelta-titolo';
    riga.append(icona(scelta.icona), ' ', scelta.label);
    const descrizione = document.createElement('div');
    descrizione.className = 'scelta-desc';
    descrizione.textContent = scelta.desc || '';
    bottone.append(riga, descrizione);
    bottone.onclick = () => rispondi(scelta.valore);
    contenitore.append(bottone);
  }
  return contenitore;
}

export function scegliDialog({ title, message = '', scelte, cancelText = t('dlg.annulla') }) {
  return apriModale({
    titolo: title,
    messaggio: message,
    prepara(rispondi) {
      $('confirm-ok').classList.add('hidden');
      const annulla = $('confirm-cancel');
      annulla.textContent = cancelText;
      annulla.onclick = () => rispondi(null);
      const elenco = elencoScelte(scelte, rispondi);
      mostraNota(elenco);
      return elenco.querySelector('.scelta');
    },
    tasti: { Escape: (rispondi) => rispondi(null) },
    forzata: () => null,
  });
}

export function confirmTypeName(requiredName, { title = t('dlg.conferma'), message = '',
  confirmText = t('elimina.definitiva.conferma') } = {}) {
  const uguale = () => $('confirm-input').value === requiredName;
  return apriModale({
    titolo: title,
    messaggio: message,
    prepara(rispondi) {
      const ok = $('confirm-ok');
      const campo = $('confirm-input');
      ok.textContent = confirmText;
      ok.classList.add('danger');
      ok.disabled = true;
      $('confirm-cancel').textContent = t('dlg.annulla');
      campo.classList.remove('hidden');
      campo.placeholder = requiredName;
      campo.oninput = () => { ok.disabled = !uguale(); };
      ok.onclick = () => { if (uguale()) rispondi(true); };
      $('confirm-cancel').onclick = () => rispondi(false);
      setTimeout(() => campo.focus(), 0);
      return null;
    },
    tasti: {
      Escape: (rispondi) => rispondi(false),
      Enter: (rispondi) => { if (uguale()) rispondi(true); },
    },
    forzata: () => false,
  });
}

export function promptDialog({ title, message = '', valore = '', confirmText = t('dlg.ok') }) {
  const testo = () => $('confirm-input').value.trim();
  return apriModale({
    titolo: title,
    messaggio: message,
    prepara(rispondi) {
      const ok = $('confirm-ok');
      const campo = $('confirm-input');
      ok.textContent = confirmText;
      $('confirm-cancel').textContent = t('dlg.annulla');
      campo.classList.remove('hidden');
      campo.value = valore;
      ok.disabled = testo() === '';
      campo.oninput = () => { ok.disabled = testo() === ''; };
      ok.onclick = () => { if (testo() !== '') rispondi(testo()); };
      $('confirm-cancel').onclick = () => rispondi(null);
      setTimeout(() => { campo.focus(); campo.select(); }, 0);
      return null;
    },
    tasti: {
      Escape: (rispondi) => rispondi(null),
      Enter: (rispondi) => { if (testo() !== '') rispondi(testo()); },
    },
    forzata: () => null,
  });
}
