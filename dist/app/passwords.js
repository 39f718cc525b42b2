// Password rules and password fields

import { $ } from './elements.js';
import { invoke } from './calls.js';
import { mostraErrore } from './errors.js';

const MIN_PW = 8;

export const CAMPI_PASSWORD = ['pw', 'pw2', 'rec-np', 'rec-np2', 'rk-cur', 'cloud-pw', 'pw-cur', 'pw-new',
  'pw-new2'];

const FORZE = [
  { soglia: 4, classe: 'strong', label: () => t('pw.forza.forte') },
  { soglia: 3, classe: 'medium', label: () => t('pw.forza.media') },
  { soglia: 0, classe: 'weak', label: () => t('pw.forza.debole') },
];

function punteggioPassword(pw) {
  let punti = 0;
  if (pw.length >= 8) punti += 1;
  if (pw.length >= 12) punti += 1;
  if (/[a-z]/.test(pw) && /[A-Z]/.test(pw)) punti += 1;
  if (/[0-9]/.test(pw)) punti += 1;
  if (/[^A-Za-z0-9]/.test(pw)) punti += 1;
  return punti;
}

function pwStrength(pw) {
  if (pw === '') return { label: '', classe: '' };
  const punti = punteggioPassword(pw);
  const forza = FORZE.find((voce) => punti >= voce.soglia);
  return { label: forza.label(), classe: forza.classe };
}

function motivoPassword(pw, forza, coincide) {
  if (pw.length < MIN_PW) return t('auth.manca.pw_corta', { min: MIN_PW });
  if (forza.classe === 'weak') return t('auth.manca.pw_debole');
  if (!coincide) return t('auth.manca.pw_diverse');
  return '';
}

export function valutaPasswordNuova({ campo, conferma, forza, manca }) {
  const pw = $(campo).value;
  const ripetuta = $(conferma).value;
  const valutazione = pwStrength(pw);
  if (forza && $(forza)) {
    $(forza).textContent = valutazione.label;
    $(forza).className = ['pw-strength', valutazione.classe].filter(Boolean).join(' ');
  }
  const coincide = ripetuta !== '' && ripetuta === pw;
  $(conferma).classList.toggle('match', coincide);
  const motivo = motivoPassword(pw, valutazione, coincide);
  if (manca && $(manca)) $(manca).textContent = pw === '' || ripetuta === '' ? '' : motivo;
  return { ok: motivo === '', motivo };
}

function iconaOcchio(aperto) {
  const disegno = icona(aperto ? 'eye' : 'eye-off', 16);
  disegno.setAttribute('stroke-width', '2');
  return disegno;
}

// The show button: the text shows only while the button is held.
export function attachPwToggle(id) {
  const campo = $(id);
  if (!campo) return;
  let contenitore = campo.parentElement;
  if (!contenitore.classList.contains('pw-wrap')) {
    contenitore = document.createElement('span');
    contenitore.className = 'pw-wrap';
    campo.replaceWith(contenitore);
    contenitore.append(campo);
  }
  const bottone = document.createElement('button');
  bottone.type = 'button';
  bottone.className = 'pw-eye';
  bottone.setAttribute('data-i18n-title', 'ui.mostra_password');
  bottone.setAttribute('data-i18n-aria', 'ui.mostra_password');
  bottone.title = t('ui.mostra_password');
  bottone.setAttribute('aria-label', bottone.title);
  bottone.append(iconaOcchio(true));
  const mostra = (visibile) => {
    campo.type = visibile ? 'text' : 'password';
    bottone.replaceChildren(iconaOcchio(!visibile));
  };
  bottone.addEventListener('pointerdown', (evento) => { evento.preventDefault(); mostra(true); });
  window.addEventListener('pointerup', () => mostra(false));
  bottone.addEventListener('pointercancel', () => mostra(false));
  bottone.addEventListener('blur', () => mostra(false));
  campo.addEventListener('blur', () => mostra(false));
  bottone.addEventListener('keydown', (evento) => {
    if (evento.key !== ' ' && evento.key !== 'Enter') return;
    evento.preventDefault();
    mostra(true);
  });
  bottone.addEventListener('keyup', (evento) => {
    if (evento.key === ' ' || evento.key === 'Enter') mostra(false);
  });
  contenitore.append(bottone);
  if (contenitore.querySelector('.pw-strength')) contenitore.classList.add('con-forza');
}

export function attachCapsWarn(id) {
  const campo = $(id);
  if (!campo) return;
  const riga = document.createElement('div');
  riga.className = 'caps-warn hidden';
  riga.setAttribute('data-icona', 'alert-triangle');
  riga.setAttribute('data-i18n', 'ui.capslock');
  riga.append(icona('alert-triangle'), ' ', t('ui.capslock'));
  const contenitore = campo.closest('.pw-wrap');
  (contenitore || campo).after(riga);
  const aggiorna = (evento) => riga.classList.toggle('hidden', !evento.getModifierState('CapsLock'));
  campo.addEventListener('keydown', aggiorna);
  campo.addEventListener('keyup', aggiorna);
  campo.addEventListener('blur', () => riga.classList.add('hidden'));
}

// The password section of the account panel.
export function clearPwFields() {
  for (const id of ['pw-cur', 'pw-new', 'pw-new2']) $(id).value = '';
}

function updatePwPanel() {
  const esito = valutaPasswordNuova(
    { campo: 'pw-new', conferma: 'pw-new2', forza: 'pw-new-strength', manca: 'pw-manca' });
  $('pw-save').disabled = !(esito.ok && $('pw-cur').value !== '');
}

function preparaPassword() {
  const messaggio = $('pw-msg');
  messaggio.className = 'small err';
  messaggio.textContent = '';
  messaggio.removeAttribute('data-errore-grezzo');
  clearPwFields();
  updatePwPanel();
}

const CHIUSURA_DOPO_CAMBIO_MS = 1300;

async function salvaPassword() {
  const messaggio = $('pw-msg');
  const esito = valutaPasswordNuova({ campo: 'pw-new', conferma: 'pw-new2' });
  if (!esito.ok) {
    messaggio.textContent = esito.motivo;
    return;
  }
  try {
    await invoke('change_password', { current: $('pw-cur').value, newPassword: $('pw-new').value });
    messaggio.className = 'small ok-msg';
    messaggio.removeAttribute('data-errore-grezzo');
    messaggio.textContent = t('pw.aggiornata');
    clearPwFields();
    updatePwPanel();
    setTimeout(() => { $('sec-pw').open = false; }, CHIUSURA_DOPO_CAMBIO_MS);
  } catch (e) {
    messaggio.className = 'small err';
    mostraErrore(messaggio, e);
  }
}

// The recovery-key section: its state is read afresh at every expansion.
async function preparaRecovery() {
  const messaggio = $('rk-msg');
  messaggio.className = 'small err';
  messaggio.textContent = '';
  messaggio.removeAttribute('data-errore-grezzo');
  $('rk-cur').value = '';
  $('rk-result').classList.add('hidden');
  $('rk-value').textContent = '';
  try {
    const impostata = await invoke('has_recovery');
    $('rk-status').textContent = impostata ? t('rk.gia_impostata') : t('rk.non_impostata');
  } catch {
    // Without the state the line stays as it was.
  }
}

async function generaRecovery() {
  $('rk-msg').textContent = '';
  try {
    const chiave = await invoke('generate_recovery', { current: $('rk-cur').value });
    $('rk-value').textContent = chiave;
    $('rk-result').classList.remove('hidden');
    $('rk-cur').value = '';
    $('rk-status').textContent = t('rk.impostata');
  } catch (e) {
    mostraErrore('rk-msg', e);
  }
}

export function collegaSezioniCredenziali() {
  for (const id of ['pw-cur', 'pw-new', 'pw-new2']) $(id).addEventListener('input', updatePwPanel);
  $('pw-save').addEventListener('click', salvaPassword);
  $('pw-cancel').addEventListener('click', () => { clearPwFields(); $('sec-pw').open = false; });
  $('sec-pw').addEventListener('toggle', () => { if ($('sec-pw').open) preparaPassword(); });
  $('sec-rk').addEventListener('toggle', () => { if ($('sec-rk').open) preparaRecovery(); });
  $('rk-gen').addEventListener('click', generaRecovery);
}
