'use strict';
// The page's program. Every call to the back end goes through `invoke`; errors are shown in the
// interface language; questions are asked in the page's own dialogs. Texts from the user or the
// back end are always set as text, never as markup.

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------------
// Command calls and the busy indicator

// The framework's bridge; a failed call rejects with the command's error string.
const _rawInvoke = (cmd, args = {}) => window.velmora.invoke(cmd, args);

// Commands that never show the spinner: native dialogs, silent polls and probes, and waits for
// the user's consent in the browser.
const NO_BUSY = new Set([
  'pick_space_dir', 'export_backup', 'import_backup', 'live_file_version_export',
  'offline_notice', 'upload_status', 'reclaim_active', 'pending_status',
  'file_aperti_in_modifica', 'oauth_linked', 'cloud_probe', 'cloud_server_reachable',
  'spazio_destinazione', 'dropbox_connect', 'dropbox_connect_cancel', 'gdrive_connect',
  'gdrive_connect_cancel', 'onedrive_connect', 'onedrive_connect_cancel',
]);

const RITARDO_SPINNER_MS = 250;
let _busyN = 0;
let _busyTimer = null;
let _modaliAperte = 0;

function _busyStart() {
  _busyN += 1;
  if (_busyN !== 1 || _busyTimer !== null) return;
  _busyTimer = setTimeout(() => {
    _busyTimer = null;
    if (_busyN > 0 && _modaliAperte === 0) $('busy').classList.remove('hidden');
  }, RITARDO_SPINNER_MS);
}

function _busyEnd() {
  if (_busyN > 0) _busyN -= 1;
  if (_busyN !== 0) return;
  if (_busyTimer !== null) clearTimeout(_busyTimer);
  _busyTimer = null;
  $('busy').classList.add('hidden');
}

function modaleAperta() {
  _modaliAperte += 1;
  $('busy').classList.add('hidden');
}

function modaleChiusa() {
  if (_modaliAperte > 0) _modaliAperte -= 1;
  if (_busyN > 0 && _modaliAperte === 0) $('busy').classList.remove('hidden');
}

async function withBusy(fn) {
  _busyStart();
  try {
    return await fn();
  } finally {
    _busyEnd();
  }
}

function invoke(cmd, args = {}) {
  if (NO_BUSY.has(cmd)) return _rawInvoke(cmd, args);
  return withBusy(() => _rawInvoke(cmd, args));
}

// ---------------------------------------------------------------------------------------------
// Errors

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

function handleError(e) {
  const testo = testoErrore(e);
  if (testo.startsWith(SYS_PREFIX)) systemErrorPopup(testo.slice(SYS_PREFIX.length));
  else showUserError(testo);
}

function showUserError(msg) {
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
function testoInLinea(e) {
  const testo = testoErrore(e);
  return testo.startsWith(SYS_PREFIX) ? testo.slice(SYS_PREFIX.length) : testo;
}

function mostraErrore(el, e) {
  const elemento = typeof el === 'string' ? $(el) : el;
  if (!elemento) return;
  elemento.setAttribute('data-errore-grezzo', testoGrezzo(e));
  elemento.textContent = testoInLinea(e);
}

// Whether `e` is the user error of exactly `chiave`.
function codiceErrore(e, chiave) {
  return testoGrezzo(e).startsWith(`${I18N_PREFIX}${chiave}\u0001`);
}

// ---------------------------------------------------------------------------------------------
// Numbers, sizes and durations

const localeUtente = () => (_lingua === 'en' ? 'en-US' : 'it-IT');

const numLoc = (v) => Number(v).toLocaleString(localeUtente(), { useGrouping: 'always' });

const UNITA_BYTE = [['B', 0], ['KB', 1], ['MB', 1], ['GB', 2], ['TB', 2]];

// The unit is chosen after rounding, so 1048575 B reads 1,0 MB rather than 1.024,0 KB.
function fmt(b) {
  const byte = Number(b) || 0;
  for (let passo = 0; passo < UNITA_BYTE.length; passo++) {
    const [unita, decimali] = UNITA_BYTE[passo];
    const scala = 10 ** decimali;
    const valore = Math.round((byte / 1024 ** passo) * scala) / scala;
    if (valore < 1024 || passo === UNITA_BYTE.length - 1) {
      const cifre = valore.toLocaleString(localeUtente(),
        { minimumFractionDigits: decimali, maximumFractionDigits: decimali, useGrouping: 'always' });
      return `${cifre} ${unita}`;
    }
  }
  return '';
}

function fmtDurata(secondi) {
  const s = Math.max(0, Math.floor(secondi));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

const ENTITA_HTML = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

const escapeHtml = (testo) => String(testo).replace(/[&<>"']/g, (c) => ENTITA_HTML[c]);

// ---------------------------------------------------------------------------------------------
// Dialogs: five kinds on the one shared layer, each answered through a promise

let _chiudiModaleCorrente = null;
let _tastiModale = null;

// The layer as every opener finds it: nothing left over from the previous dialog.
function preparaModale(titolo, messaggio) {
  $('confirm-title').textContent = titolo;
  $('confirm-msg').replaceChildren(...nodiConEnfasi(messaggio));
  const ok = $('confirm-ok');
  ok.classList.remove('hidden', 'danger');
  ok.disabled = false;
  ok.onclick = null;
  const annulla = $('confirm-cancel');
  annulla.classList.remove('hidden');
  annulla.onclick = null;
  const campo = $('confirm-input');
  campo.classList.add('hidden');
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
// promise settles once, when the dialog closes.
function apriModale({ titolo, messaggio, prepara, tasti, forzata }) {
  // The page asks one question at a time; a new one withdraws the one still open.
  chiudiModaleAperta(false);
  return new Promise((resolve) => {
    preparaModale(titolo, messaggio);
    let chiuso = false;
    const rispondi = (esito) => {
      if (chiuso) return;
      chiuso = true;
      chiudiModale();
      resolve(esito);
    };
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
    mostraModale(gestoreTasti, (esito) => rispondi(forzata(esito)));
    if (fuoco) fuoco.focus();
  });
}

function chiudiModaleAperta(esito = false) {
  if (_chiudiModaleCorrente) _chiudiModaleCorrente(esito);
}

function mostraNota(nota) {
  if (!nota) return;
  $('confirm-nota').append(nota);
  $('confirm-nota').classList.remove('hidden');
}

function confirmDialog({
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

function infoDialog(message, { title = t('dlg.avviso'), okText = t('dlg.ok'), danger = false,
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

function scegliDialog({ title, message = '', scelte, cancelText = t('dlg.annulla') }) {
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

function confirmTypeName(requiredName, { title = t('dlg.conferma'), message = '',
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

function promptDialog({ title, message = '', valore = '', confirmText = t('dlg.ok') }) {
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

// ---------------------------------------------------------------------------------------------
// The overlay stack of the page's own panels: Esc and the backdrop close the most recent one

const _overlayPila = [];

function apriOverlay(id, alChiudi) {
  $(id).classList.remove('hidden');
  _overlayPila.push({ id, alChiudi });
}

function chiudiOverlay(id) {
  const indice = id === undefined ? _overlayPila.length - 1
    : _overlayPila.findIndex((voce) => voce.id === id);
  if (indice < 0) return false;
  const [voce] = _overlayPila.splice(indice, 1);
  $(voce.id).classList.add('hidden');
  if (voce.alChiudi) voce.alChiudi();
  return true;
}

function overlayChiudibileDaSfondo(id) {
  const pannello = $(id);
  pannello.addEventListener('click', (evento) => {
    if (evento.target === pannello) chiudiOverlay(id);
  });
}

function segnaChiusura(btn, indietro) {
  const chiave = indietro ? 'dlg.indietro' : 'dlg.chiudi';
  btn.textContent = indietro ? '←' : '✕';
  btn.setAttribute('data-i18n-title', chiave);
  btn.setAttribute('data-i18n-aria', chiave);
  btn.title = t(chiave /*i18n-ok: one of the two literal keys above*/);
  btn.setAttribute('aria-label', btn.title);
}

// ---------------------------------------------------------------------------------------------
// Password rules and password fields

const MIN_PW = 8;

const CAMPI_PASSWORD = ['pw', 'pw2', 'rec-np', 'rec-np2', 'rk-cur', 'cloud-pw', 'pw-cur', 'pw-new',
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

function valutaPasswordNuova({ campo, conferma, forza, manca }) {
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
function attachPwToggle(id) {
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

function attachCapsWarn(id) {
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
function clearPwFields() {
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

// The account panel (built with the account's own panels) opened on one of the two sections.
const openPasswordPanel = () => openAccountDrawer({ sezione: 'sec-pw' });
const openRecoveryPanel = () => openAccountDrawer({ sezione: 'sec-rk' });

function collegaSezioniCredenziali() {
  for (const id of ['pw-cur', 'pw-new', 'pw-new2']) $(id).addEventListener('input', updatePwPanel);
  $('pw-save').addEventListener('click', salvaPassword);
  $('pw-cancel').addEventListener('click', () => { clearPwFields(); $('sec-pw').open = false; });
  $('sec-pw').addEventListener('toggle', () => { if ($('sec-pw').open) preparaPassword(); });
  $('sec-rk').addEventListener('toggle', () => { if ($('sec-rk').open) preparaRecovery(); });
  $('rk-gen').addEventListener('click', generaRecovery);
}

// ---------------------------------------------------------------------------------------------
// Open files before closing a disk, locking or quitting

const ATTESA_ASSESTAMENTO_MS = 30000;
const RIPROVA_ASSESTAMENTO_MS = 500;
const FILE_APERTI_MOSTRATI = 5;
const _fileApertiAccettati = new Set();

function indizioFileAperto(file) {
  const parti = [];
  if (file.fermo_da_secondi === null || file.fermo_da_secondi === undefined) {
    parti.push(t('fileaperti.indizio.mai_salvato'));
  } else if (file.fermo_da_secondi >= 60) {
    parti.push(t('fileaperti.indizio.fermo', { durata: fmtDurata(file.fermo_da_secondi) }));
  } else {
    parti.push(t('fileaperti.indizio.recente'));
  }
  if (file.nato_in_sessione) parti.push(t('fileaperti.indizio.nato'));
  return parti.join(', ');
}

function elencoFileAperti(aperti) {
  const righe = aperti.slice(0, FILE_APERTI_MOSTRATI)
    .map((file) => `• ${file.nome} — ${indizioFileAperto(file)}`);
  let elenco = righe.join('\n');
  if (aperti.length > FILE_APERTI_MOSTRATI) {
    elenco += `\n${t('fileaperti.altri', { n: aperti.length - FILE_APERTI_MOSTRATI })}`;
  }
  return elenco;
}

function elencoFileApertiDialog(aperti, azione, nodo) {
  const uno = aperti.length === 1;
  const params = { elenco: elencoFileAperti(aperti), azione };
  return confirmDialog({
    title: uno ? t('fileaperti.titolo.uno') : t('fileaperti.titolo.molti'),
    message: uno ? t('fileaperti.testo.uno', params) : t('fileaperti.testo.molti', params),
    confirmText: t('dlg.procedi_comunque'),
    cancelText: t('dlg.annulla'),
    nota: nodo || null,
  });
}

const nonAccettati = (aperti) => aperti.filter((file) => !_fileApertiAccettati.has(file.nome));

// Keeps asking while the dialog is open; once nothing is open and nothing is being written, the
// dialog closes as if confirmed. Resolves with the dialog's answer (null when withdrawn).
function attendiRilascio(risposta, args, suStato, intervallo = 1000) {
  let aperta = true;
  const controlla = async () => {
    try {
      const stato = await invoke('file_aperti_in_modifica', args || {});
      if (!aperta) return;
      if (suStato) suStato(stato);
      if (nonAccettati(stato.aperti || []).length === 0 && !stato.scrivendo) {
        chiudiModaleAperta(true);
      }
    } catch {
      // The disk may have been closed meanwhile: the dialog stays with the user.
    }
  };
  const timer = setInterval(controlla, intervallo);
  return risposta.finally(() => {
    aperta = false;
    clearInterval(timer);
  });
}

async function confermaFileAperti(azione, args) {
  let stato;
  try {
    stato = await invoke('file_aperti_in_modifica', args || {});
  } catch {
    return true;
  }
  const aperti = nonAccettati(stato.aperti || []);
  if (aperti.length === 0) return true;
  const risposta = await attendiRilascio(elencoFileApertiDialog(aperti, azione), args);
  if (risposta === true) for (const file of aperti) _fileApertiAccettati.add(file.nome);
  return risposta === true;
}

const attesa = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function mostraStatoDischi(testo, classi) {
  const riga = $('disks-err');
  riga.className = classi;
  riga.removeAttribute('data-errore-grezzo');
  riga.textContent = testo;
}

// Closes a disk, the wait shown on its card; while a copy is settling between two files the
// close is retried for up to 30 s, as forcing it would cut the file in transit.
async function unmountThenMaybePublish(name, space) {
  if (!await confermaFileAperti(t('azione.chiudere_disco'), { name, space })) return;
  const fine = seguiOperazione();
  try {
    const scadenza = Date.now() + ATTESA_ASSESTAMENTO_MS;
    for (;;) {
      try {
        await _rawInvoke('unmount_disk', { name, space });
        mostraStatoDischi('', 'err');
        return;
      } catch (e) {
        if (!codiceErrore(e, 'err.disco.assestamento') || Date.now() >= scadenza) throw e;
        mostraStatoDischi(t('disco.chiusura.attesa'), 'muted small');
        await attesa(RIPROVA_ASSESTAMENTO_MS);
      }
    }
  } finally {
    await fine();
  }
}

// Always asked: a converted disk no longer opens in older versions on other computers, and the
// conversion cannot be undone.
async function chiediConversione(name, space) {
  const converti = await confirmDialog({
    title: t('formato.titolo'),
    message: t('formato.msg', { disco: name }),
    confirmText: t('formato.converti'),
    cancelText: t('dlg.non_ora'),
  });
  if (!converti) return false;
  const fine = seguiOperazione();
  try {
    await _rawInvoke('convert_disk_format', { name, space });
    return true;
  } catch (e) {
    handleError(e);
    return false;
  } finally {
    await fine();
  }
}

// A disk-card action: one busy sequence of the action and the list's reload.
async function act(azione) {
  mostraStatoDischi('', 'err');
  try {
    await withBusy(async () => {
      await azione();
      await loadDisks();
    });
  } catch (e) {
    handleError(e);
  }
}

// ---------------------------------------------------------------------------------------------
// Interface language

function linguaDiSistema() {
  const codice = (navigator.language || '').slice(0, 2).toLowerCase();
  return LINGUE_SUPPORTATE.includes(codice) ? codice : LINGUA_FALLBACK;
}

function impostaLingua(lingua) {
  _lingua = LINGUE_SUPPORTATE.includes(lingua) ? lingua : LINGUA_FALLBACK;
  document.documentElement.lang = _lingua;
}

function aggiornaUiLingua() {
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

async function avviaLingua() {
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

async function scegliLingua(lingua) {
  if (lingua === _lingua) return;
  impostaLingua(lingua);
  aggiornaUiLingua();
  try {
    await invoke('lingua_set', { lingua });
  } catch (e) {
    handleError(e);
  }
}

// ---------------------------------------------------------------------------------------------
// The service panels, the session's status and the promotions in their least form: what the
// start and the views call, until their panels come.

async function avviaTema() {}
async function controllaAggiornamento() {}
async function refreshLogVerboso() {}
function maybeFeedbackPrompt() {}
async function sendDiagReport() {}
function openFeedbackDialog() {}
async function aggiornaBannerSessione() {}
function startReclaimPoll() {}
function cpStateTick() {}
function cpPromptNascondi() {}
function adsStart() {}
function adsStop() {}

function testoVersione() {
  return infoApp ? `v${infoApp.versione}` : '';
}

// ---------------------------------------------------------------------------------------------
// Start and sign-in screen

let creating = false;
let passoAvvio = 1;
let inRecupero = false;
let CAPACITA = { cloud_velmora: true, beta: false, diagnostica: false };
let infoApp = null;
// Once the password passes the rules in create mode, the notice and the button stay for the
// rest of the visit.
let _bloccoBMostrato = false;
const COPIATO_MS = 1500;

function show(view) {
  const dischi = view === 'disks';
  $('auth').classList.toggle('hidden', dischi);
  $('disks').classList.toggle('hidden', !dischi);
  $('account-bar').classList.toggle('hidden', !dischi);
  $('refresh-btn').closest('.tip').classList.toggle('hidden', !dischi);
  $('bottom-bar').classList.remove('hidden');
  if (dischi) {
    maybeFeedbackPrompt();
    cpStateTick();
    adsStart();
  } else {
    cpPromptNascondi();
    adsStop();
  }
}

function scriviMessaggioAccesso(testo, classe) {
  const riga = $('auth-err');
  riga.className = `small ${classe}`;
  riga.removeAttribute('data-errore-grezzo');
  riga.textContent = testo;
}

const pulisciErroreAccesso = () => scriviMessaggioAccesso('', 'err');

function erroreAccesso(e) {
  $('auth-err').className = 'small err';
  mostraErrore('auth-err', e);
}

function etichetteAccesso() {
  let titolo;
  let sottotitolo = '';
  if (inRecupero) {
    titolo = t('auth.recupero.titolo');
    sottotitolo = t('auth.recupero.hint');
  } else if (!creating) {
    titolo = t('auth.sblocca.titolo');
    sottotitolo = t('auth.hint.accedi');
  } else if (passoAvvio === 1) {
    titolo = t('auth.crea');
    sottotitolo = t('auth.hint.crea');
  } else if (passoAvvio === 2) {
    titolo = t('rkov.titolo');
  } else {
    titolo = t('cloudstep.titolo');
  }
  $('auth-title').textContent = titolo;
  $('auth-hint').textContent = sottotitolo;
  $('auth-hint').classList.toggle('hidden', sottotitolo === '');
  $('auth-btn').textContent = creating ? t('auth.btn.crea') : t('auth.sblocca');
  $('auth-stepper').classList.toggle('hidden', !creating);
}

function mostraPasso(n) {
  passoAvvio = n;
  for (const passo of [1, 2, 3]) $(`auth-passo${passo}`).classList.toggle('hidden', passo !== n);
  for (const voce of $('auth-stepper').querySelectorAll('li')) {
    const numero = Number(voce.dataset.passo);
    voce.classList.toggle('attivo', numero === n);
    voce.classList.toggle('fatto', numero < n);
  }
  pulisciErroreAccesso();
  $('auth-ripristina').classList.toggle('hidden', !(creating && n === 1));
  $('datadir-row').classList.toggle('hidden', creating && n > 1);
  etichetteAccesso();
}

function impostaModoAccesso() {
  inRecupero = false;
  $('recover-panel').classList.add('hidden');
  mostraPasso(1);
  _bloccoBMostrato = false;
  $('auth-blocco-ack').classList.add('hidden');
  $('auth-prossimo').classList.add('hidden');
  $('auth-pw-manca').textContent = '';
  $('auth-btn').classList.toggle('hidden', creating);
  for (const id of ['auth-recupero', 'feedback-btn', 'import-btn']) {
    $(id).classList.toggle('hidden', creating);
  }
}

const regolePasswordAccesso = () => valutaPasswordNuova(
  { campo: 'pw', conferma: 'pw2', forza: 'pw-strength', manca: 'auth-pw-manca' });

function updateAuthBtn() {
  if (!creating) {
    $('pw-strength').textContent = '';
    $('pw-strength').className = 'pw-strength';
    $('pw2').classList.remove('match');
    $('auth-btn').disabled = false;
    return;
  }
  const esito = regolePasswordAccesso();
  if (esito.ok && !_bloccoBMostrato) {
    _bloccoBMostrato = true;
    for (const id of ['auth-blocco-ack', 'auth-btn', 'auth-prossimo']) $(id).classList.remove('hidden');
  }
  $('auth-btn').disabled = !(esito.ok && $('ack').checked);
}

const visibile = (id) => $(id).getClientRects().length > 0;

function avanzaDaInvio(da) {
  const bottone = $('auth-btn');
  if (visibile('auth-btn') && !bottone.disabled) {
    bottone.click();
    return;
  }
  if (!creating) return;
  if (da === 'pw' && $('pw2').value !== $('pw').value) {
    $('pw2').focus();
  } else if (visibile('auth-blocco-ack') && !$('ack').checked) {
    $('ack').focus();
  }
}

// Step 2: the key stays on screen until the user says it is kept somewhere.
function recoveryKeyPasso(chiave) {
  return new Promise((resolve) => {
    $('recovery-value').textContent = chiave;
    $('recovery-ack').checked = false;
    $('recovery-done').disabled = true;
    $('recovery-copy').textContent = t('ui.copia');
    $('recovery-salvata').textContent = '';
    mostraPasso(2);
    $('recovery-ack').onchange = () => { $('recovery-done').disabled = !$('recovery-ack').checked; };
    $('recovery-save').onclick = async () => {
      try {
        const percorso = await invoke('salva_recovery_key', { chiave });
        if (percorso) $('recovery-salvata').textContent = t('rkov.salvata', { percorso });
      } catch (e) {
        erroreAccesso(e);
      }
    };
    $('recovery-copy').onclick = async () => {
      if (!navigator.clipboard) return;
      try {
        await navigator.clipboard.writeText(chiave);
      } catch {
        return;
      }
      $('recovery-copy').textContent = t('ui.copiato');
      setTimeout(() => { $('recovery-copy').textContent = t('ui.copia'); }, COPIATO_MS);
    };
    $('recovery-done').onclick = () => {
      for (const id of ['recovery-ack', 'recovery-save', 'recovery-copy', 'recovery-done']) {
        $(id).onclick = null;
        $(id).onchange = null;
      }
      // The key is not left in the page once the step is over.
      $('recovery-value').textContent = '';
      resolve();
    };
  });
}

// Step 3: an e-mail to link a cloud account, or null.
function spazioCloudPasso() {
  return new Promise((resolve) => {
    const campo = $('cloudstep-email');
    const bottone = $('cloudstep-go');
    campo.value = '';
    $('cloudstep-manca').textContent = '';
    bottone.disabled = true;
    mostraPasso(3);
    campo.focus();
    const fine = (esito) => {
      campo.oninput = null;
      campo.onkeydown = null;
      bottone.onclick = null;
      $('cloudstep-later').onclick = null;
      resolve(esito);
    };
    campo.oninput = () => {
      const testo = campo.value.trim();
      bottone.disabled = !testo.includes('@');
      $('cloudstep-manca').textContent = testo !== '' && !testo.includes('@')
        ? t('auth.manca.email') : '';
    };
    campo.onkeydown = (evento) => {
      if (evento.key !== 'Enter' || bottone.disabled) return;
      evento.preventDefault();
      fine(campo.value.trim());
    };
    bottone.onclick = () => fine(campo.value.trim());
    $('cloudstep-later').onclick = () => fine(null);
  });
}

function verifyEmailDialog(email) {
  return new Promise((resolve) => {
    const messaggio = $('verify-ov-msg');
    const scrivi = (testo, classe) => {
      messaggio.className = classe;
      messaggio.removeAttribute('data-errore-grezzo');
      messaggio.textContent = testo;
    };
    $('verify-ov-email').textContent = email;
    $('verify-ov-code').value = '';
    scrivi('', 'small err');
    $('verify-overlay').classList.remove('hidden');
    modaleAperta();
    $('verify-ov-code').focus();
    const chiudi = (esito) => {
      $('verify-overlay').classList.add('hidden');
      modaleChiusa();
      for (const id of ['verify-ov-confirm', 'verify-ov-later', 'verify-ov-resend']) $(id).onclick = null;
      resolve(esito);
    };
    $('verify-ov-confirm').onclick = async () => {
      const code = $('verify-ov-code').value.trim();
      if (code === '') {
        scrivi(t('verifica.manca_codice'), 'small err');
        return;
      }
      try {
        await invoke('confirm_email', { code });
        chiudi(true);
      } catch {
        scrivi(t('verifica.codice_errato'), 'small err');
      }
    };
    $('verify-ov-later').onclick = () => chiudi(false);
    $('verify-ov-resend').onclick = async () => {
      try {
        await invoke('request_email_verification');
        scrivi(t('verifica.reinviato'), 'muted small');
      } catch (e) {
        messaggio.className = 'small err';
        mostraErrore(messaggio, e);
      }
    };
  });
}

async function collegaCloudDopoCreazione(email, password) {
  let collegato = false;
  try {
    const adottato = await invoke('cloud_connect', { email, password });
    collegato = true;
    if (adottato === true) {
      await infoDialog(t('cloud.dispositivo.msg'), { title: t('cloud.dispositivo.titolo') });
    }
  } catch (e) {
    await infoDialog(t('cloud.non_collegato.msg', { errore: testoInLinea(e) }),
      { title: t('cloud.non_collegato.titolo') });
  }
  if (!collegato) return;
  try {
    if (await invoke('email_verified') === false) await verifyEmailDialog(email);
  } catch {
    // The verification can be done later from the account panel.
  }
}

async function creaSpazio() {
  const password = $('pw').value;
  const regole = regolePasswordAccesso();
  if (!regole.ok) {
    scriviMessaggioAccesso(regole.motivo, 'err');
    return;
  }
  if (!$('ack').checked) {
    scriviMessaggioAccesso(t('auth.err.ack'), 'err');
    return;
  }
  await invoke('create', { password });
  let chiave = null;
  try {
    chiave = await invoke('generate_recovery', { current: password });
  } catch (e) {
    await infoDialog(t('rk.non_generata', { errore: testoInLinea(e) }), { title: t('rk.titolo') });
  }
  if (chiave !== null) await recoveryKeyPasso(chiave);
  const email = await spazioCloudPasso();
  if (email) {
    await collegaCloudDopoCreazione(email, password);
  } else {
    await infoDialog(t('cloudstep.dopo'), { title: t('cloudstep.titolo') });
  }
  await entraNeiDischi(false);
}

async function entraNeiDischi(ripristinato) {
  $('pw').value = '';
  $('pw2').value = '';
  $('ack').checked = false;
  await aggiornaBannerSessione();
  await openDisks();
  startReclaimPoll();
  if (ripristinato === true) {
    await infoDialog(t('account.ripristinato.msg'), { title: t('account.ripristinato.titolo') });
  }
}

async function premiAccesso() {
  pulisciErroreAccesso();
  try {
    if (creating) {
      await creaSpazio();
    } else {
      const ripristinato = await invoke('login', { password: $('pw').value });
      await entraNeiDischi(ripristinato);
    }
  } catch (e) {
    erroreAccesso(e);
  }
}

function updateRecPanel() {
  const esito = valutaPasswordNuova(
    { campo: 'rec-np', conferma: 'rec-np2', forza: 'rec-np-strength', manca: 'rec-manca' });
  $('rec-save').disabled = !(esito.ok && $('rec-key').value.trim() !== '');
}

function mostraRecupero(attivo) {
  inRecupero = attivo;
  const messaggio = $('rec-msg');
  messaggio.className = 'small err';
  messaggio.removeAttribute('data-errore-grezzo');
  messaggio.textContent = '';
  for (const id of ['rec-key', 'rec-np', 'rec-np2']) $(id).value = '';
  pulisciErroreAccesso();
  $('rec-manca').textContent = '';
  $('rec-np2').classList.remove('match');
  updateRecPanel();
  $('recover-panel').classList.toggle('hidden', !attivo);
  for (const id of ['auth-passo1', 'auth-btn', 'auth-recupero']) $(id).classList.toggle('hidden', attivo);
  etichetteAccesso();
  if (attivo) $('rec-key').focus();
}

async function salvaRecupero() {
  const esito = valutaPasswordNuova({ campo: 'rec-np', conferma: 'rec-np2' });
  if (!esito.ok) {
    $('rec-msg').textContent = esito.motivo;
    return;
  }
  try {
    await invoke('recover',
      { recoveryKey: $('rec-key').value.trim(), newPassword: $('rec-np').value });
  } catch (e) {
    mostraErrore('rec-msg', e);
    return;
  }
  mostraRecupero(false);
  await boot();
  scriviMessaggioAccesso(t('pw.reimpostata'), 'ok-msg');
}

async function ripristinaDaBackup() {
  pulisciErroreAccesso();
  try {
    const cartella = await invoke('import_backup');
    if (cartella) await boot();
  } catch (e) {
    erroreAccesso(e);
  }
}

// Whether to move the current space into the chosen empty folder: true, false, or null when
// the user backs out (Esc included), which leaves the data folder as it is.
async function chiediSpostamento() {
  const attuale = await invoke('space_dir');
  if (await invoke('space_dir_status', { path: attuale }) !== 'velmora') return false;
  return scegliDialog({
    title: t('cartella.sposta.titolo'),
    message: t('cartella.sposta.msg'),
    scelte: [
      { valore: true, icona: 'folder', label: t('dlg.sposta') },
      { valore: false, icona: 'folder-open', label: t('dlg.non_spostare') },
    ],
  });
}

async function cambiaCartellaDati() {
  pulisciErroreAccesso();
  try {
    const path = await invoke('pick_space_dir');
    if (!path) return;
    const stato = await invoke('space_dir_status', { path });
    let moveData = false;
    if (stato === 'foreign') {
      const continua = await confirmDialog({
        title: t('cartella.non_vuota.titolo'),
        message: t('cartella.non_vuota.msg'),
        confirmText: t('dlg.continua'),
      });
      if (!continua) return;
    } else if (stato === 'empty') {
      moveData = await chiediSpostamento();
      if (moveData === null) return;
    }
    await invoke('set_space_dir', { path, moveData });
    await boot();
  } catch (e) {
    erroreAccesso(e);
  }
}

async function apriLogDiagnostico() {
  pulisciErroreAccesso();
  try {
    await invoke('open_diag_log');
  } catch (e) {
    erroreAccesso(e);
  }
}

async function showDataDir() {
  try {
    const cartella = await invoke('space_dir');
    $('datadir-path').textContent = cartella;
    $('datadir-path').title = cartella;
  } catch {
    // The line stays as it was.
  }
}

async function checkWinfsp() {
  try {
    $('winfsp-banner').classList.toggle('hidden', await invoke('winfsp_installed') !== false);
  } catch {
    // The banner stays as it was.
  }
}

// True once the conditions are accepted or there are none to accept; false when the user
// declined them and the application is closing.
async function condizioniBeta() {
  let versione = null;
  try {
    versione = await invoke('beta_da_accettare');
  } catch {
    return true;
  }
  if (!versione) return true;
  const accetta = await confirmDialog({
    title: t('beta.titolo'),
    message: t('beta.testo'),
    confirmText: t('beta.accetto'),
    cancelText: t('beta.esci'),
  });
  if (accetta) {
    try {
      await invoke('beta_accetta');
    } catch (e) {
      handleError(e);
    }
    return true;
  }
  try {
    await invoke('chiudi_app');
  } catch {
    window.close();
  }
  return false;
}

function mostraInfoApp(info) {
  infoApp = info;
  const bottone = $('version-btn');
  bottone.textContent = testoVersione();
  bottone.title = t('about.titolo');
  bottone.classList.toggle('badge-beta', info.beta === true);
}

async function boot() {
  _fileApertiAccettati.clear();
  dimenticaProvider();
  $('recovery-value').textContent = '';
  await avviaLingua();
  avviaTema();
  controllaAggiornamento();
  refreshLogVerboso();
  try {
    CAPACITA = await invoke('capacita');
  } catch {
    // The build's capabilities stay as they were.
  }
  invoke('info_app').then(mostraInfoApp).catch(() => {});
  if (!await condizioniBeta()) return;
  await checkWinfsp();
  try {
    creating = !await invoke('has_account');
    $('campo-pw2').classList.toggle('hidden', !creating);
    $('ack').checked = false;
    impostaModoAccesso();
    etichetteAccesso();
    updateAuthBtn();
    await showDataDir();
    show('auth');
    $('pw').focus();
  } catch (e) {
    $('status').textContent = t('ui.errore', { errore: testoInLinea(e) });
  }
}

// Locks the session from the disk view; the card comes back through a new start.
async function bloccaSessione() {
  if (!await confermaFileAperti(t('azione.bloccare'))) return;
  try {
    await invoke('logout');
  } catch (e) {
    handleError(e);
    return;
  }
  await boot();
}

function collegaAccesso() {
  for (const id of ['pw', 'pw2']) {
    $(id).addEventListener('input', updateAuthBtn);
    $(id).addEventListener('keydown', (evento) => {
      if (evento.key !== 'Enter') return;
      evento.preventDefault();
      avanzaDaInvio(id);
    });
  }
  $('ack').addEventListener('change', updateAuthBtn);
  $('auth-btn').addEventListener('click', premiAccesso);
  $('forgot-btn').addEventListener('click', () => mostraRecupero(true));
  $('rec-cancel').addEventListener('click', () => mostraRecupero(false));
  for (const id of ['rec-key', 'rec-np', 'rec-np2']) $(id).addEventListener('input', updateRecPanel);
  $('rec-save').addEventListener('click', salvaRecupero);
  $('import-btn').addEventListener('click', ripristinaDaBackup);
  $('restore-btn').addEventListener('click', ripristinaDaBackup);
  $('datadir-btn').addEventListener('click', cambiaCartellaDati);
  $('diaglog-btn').addEventListener('click', apriLogDiagnostico);
  $('diag-send-btn').addEventListener('click', () => sendDiagReport());
  $('feedback-btn').addEventListener('click', () => openFeedbackDialog());
  $('winfsp-btn').addEventListener('click', () => invoke('open_winfsp_download').catch(handleError));
  window.addEventListener('focus', () => {
    if (!$('winfsp-banner').classList.contains('hidden')) checkWinfsp();
  });
  $('local-logout').addEventListener('click', bloccaSessione);
  $('refresh-btn').addEventListener('click', () => loadDisks());
  window.velmora.listen('sessione-bloccata', () => boot());
}

// ---------------------------------------------------------------------------------------------
// Disk creation wizard

// Provider links and typed fields of this session, keyed by provider.
let byoStati = {};
let byoConfigurato = null;

function dimenticaProvider() {
  byoStati = {};
  byoConfigurato = null;
}

// ---------------------------------------------------------------------------------------------
// Disk list and disk cards

async function loadDisks() {}

async function openDisks() {
  show('disks');
  await loadDisks();
}

// ---------------------------------------------------------------------------------------------
// Start

function collegaPagina() {
  for (const bottone of $('lang-switch').querySelectorAll('[data-lang]')) {
    bottone.addEventListener('click', () => scegliLingua(bottone.dataset.lang));
  }
  // All show buttons first: they make the containers the warnings go after.
  for (const id of CAMPI_PASSWORD) attachPwToggle(id);
  for (const id of CAMPI_PASSWORD) attachCapsWarn(id);
  collegaSezioniCredenziali();
  collegaAccesso();
}

collegaPagina();
boot();
