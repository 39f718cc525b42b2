// Errors

import { $ } from './elements.js';
import { invoke } from './calls.js';
import { confirmDialog, infoDialog } from './dialogs.js';

const SYS_PREFIX = '\u0001SYS\u0001';
const I18N_PREFIX = '\u0001I18N\u0001';
const TOAST_MS = 6000;
const DISSOLVENZA_MS = 400;
const RIPETIZIONE_SYS_MS = 3000;
let _userErrTimer = null;
let _lastSysErr = { msg: '', at: 0 };

function testoGrezzo(e) {
  if (e !== null && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

// The parameters of a user error's pieces: "name=value", "@name=key" translated.
function parametriErrore(pezzi) {
  const params = {};
  for (const pezzo of pezzi) {
    const uguale = pezzo.indexOf('=');
    if (uguale <= 0) continue;
    const nome = pezzo.slice(0, uguale);
    const valore = pezzo.slice(uguale + 1);
    if (nome.startsWith('@')) params[nome.slice(1)] = t(valore /*i18n-ok: a key the back end names*/);
    else params[nome] = valore;
  }
  return params;
}

function testoErrore(e) {
  const grezzo = testoGrezzo(e);
  if (!grezzo.startsWith(I18N_PREFIX)) return grezzo;
  const pezzi = grezzo.slice(I18N_PREFIX.length).split('\u0001');
  const chiave = pezzi[0];
  const frase = pezzi.length > 1 ? pezzi[pezzi.length - 1] : '';
  const tradotto = t(chiave /*i18n-ok: a key the back end names*/, parametriErrore(pezzi.slice(1, -1)));
  return tradotto === chiave ? frase : tradotto;
}

export function handleError(e) {
  const testo = testoErrore(e);
  if (testo.startsWith(SYS_PREFIX)) systemErrorPopup(testo.slice(SYS_PREFIX.length));
  else showUserError(testo);
}

export function showUserError(msg) {
  const toast = $('user-error-toast');
  if (!toast) return;
  toast.textContent = msg;
  toast.classList.remove('hidden', 'fading');
  clearTimeout(_userErrTimer);
  _userErrTimer = setTimeout(() => {
    toast.classList.add('fading');
    _userErrTimer = setTimeout(() => toast.classList.add('hidden'), DISSOLVENZA_MS);
  }, TOAST_MS);
}

async function systemErrorPopup(msg) {
  const adesso = Date.now();
  if (msg === _lastSysErr.msg && adesso - _lastSysErr.at < RIPETIZIONE_SYS_MS) return;
  _lastSysErr = { msg, at: adesso };
  try {
    const invia = await confirmDialog({
      title: t('err.imprevisto.titolo'),
      message: msg + t('err.report.chiedi'),
      confirmText: t('dlg.invia'),
      cancelText: t('dlg.chiudi'),
    });
    if (!invia) return;
    await invoke('send_diag_report', { context: msg });
    await infoDialog('Segnalazione inviata. Grazie.' /*i18n-ok: fixed text of the report*/,
      { title: t('dlg.inviato') });
  } catch {
    // The report popup never raises: another error here would open it again.
  }
}

// A system error shown in place reads as its text, without the marker.
export function testoInLinea(e) {
  const testo = testoErrore(e);
  return testo.startsWith(SYS_PREFIX) ? testo.slice(SYS_PREFIX.length) : testo;
}

export function mostraErrore(el, e) {
  const elemento = typeof el === 'string' ? $(el) : el;
  if (!elemento) return;
  elemento.setAttribute('data-errore-grezzo', testoGrezzo(e));
  elemento.textContent = testoInLinea(e);
}

// Whether `e` is the user error of exactly `chiave`.
export function codiceErrore(e, chiave) {
  return testoGrezzo(e).startsWith(`${I18N_PREFIX}${chiave}\u0001`);
}
