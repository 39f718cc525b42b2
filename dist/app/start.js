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
  'controlla_aggiornamento', 'rimanda_aggiornamento', 'log_verboso_stato', 'feedback_should_prompt',
  'feedback_dismiss', 'diag_consent_set', 'richiesta_importazione',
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
function apriModale(dialogo) {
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
// The passkey confirmation the program asks of this page before this computer's passkey signs:
// the space password typed again is the user's verification. Answered once, with the password
// or null for "Annulla"; the program withdraws a dialog whose time is up.

// The confirmation on the layer, {id, risposta}, until it is answered or withdrawn.
let _passkeyAperta = null;

function passkeyDialog({ sito, account, errata }) {
  const testo = () => $('confirm-input').value;
  return apriModale({
    titolo: t('passkey.conferma.titolo'),
    messaggio: t('passkey.conferma.testo', { sito, account }),
    prepara(rispondi) {
      const ok = $('confirm-ok');
      const campo = $('confirm-input');
      ok.textContent = t('dlg.conferma');
      ok.disabled = true;
      $('confirm-cancel').textContent = t('dlg.annulla');
      campo.type = 'password';
      campo.placeholder = t('passkey.conferma.ph');
      campo.classList.remove('hidden');
      campo.oninput = () => { ok.disabled = testo() === ''; };
      ok.onclick = () => { if (testo() !== '') rispondi(testo()); };
      $('confirm-cancel').onclick = () => rispondi(null);
      if (errata) mostraNota(nodo('p', 'small err', t('passkey.conferma.errata')));
      setTimeout(() => campo.focus(), 0);
      return null;
    },
    tasti: {
      Escape: (rispondi) => rispondi(null),
      Enter: (rispondi) => { if (testo() !== '') rispondi(testo()); },
    },
    forzata: () => null,
  });
}

async function chiediPasskey({ id, sito, account, errata }) {
  const risposta = passkeyDialog({ sito, account, errata });
  _passkeyAperta = { id, risposta };
  const password = await risposta;
  if (_passkeyAperta?.id !== id) return;
  _passkeyAperta = null;
  _rawInvoke('__passkey_dialog_reply', { id, password }).catch(() => {});
}

function ritiraPasskey({ id }) {
  if (_passkeyAperta?.id !== id) return;
  const { risposta } = _passkeyAperta;
  _passkeyAperta = null;
  risposta.chiudi(null);
}

function collegaPasskey() {
  window.velmora.listen('__passkey_dialog', chiediPasskey);
  window.velmora.listen('__passkey_dialog_close', ritiraPasskey);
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
      if (nonAccettati(stato.aperti || []).length === 0 && !stato.scrivendo) risposta.chiudi(true);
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
// A disk whose storage refuses its changes is closed only when the user says so: its changes
// wait on this computer for the next mount, unless they could not be kept there either.
async function confermaNonSalvato(name, space) {
  let stato;
  try {
    stato = await invoke('upload_status', { name, space });
  } catch {
    return true;
  }
  if (!stato || !stato.errore) return true;
  const valori = { disco: name, errore: testoInLinea(stato.errore) };
  return confirmDialog({
    title: t('disco.non_salvato.titolo'),
    message: stato.non_salvati > 0 ? t('disco.non_salvato.msg.persi', valori) : t('disco.non_salvato.msg', valori),
    confirmText: t('disco.non_salvato.chiudi'),
    cancelText: t('dlg.aspetta'),
    danger: true,
  });
}

async function unmountThenMaybePublish(name, space) {
  if (!await confermaFileAperti(t('azione.chiudere_disco'), { name, space })) return;
  if (!await confermaNonSalvato(name, space)) return;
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
  riscriviTestiDinamici();
  try {
    await invoke('lingua_set', { lingua });
  } catch (e) {
    handleError(e);
  }
}

// ---------------------------------------------------------------------------------------------
// Service panels: the update banner, About, the licences, the appearance, the detailed log's
// banner, the diagnostic reports and the rating

const PAGINE_PUBBLICHE = [
  { id: 'website', etichetta: () => t('link.website') },
  { id: 'release_notes', etichetta: () => t('link.release_notes') },
  { id: 'support', etichetta: () => t('link.support') },
  { id: 'licenses', etichetta: () => t('link.licenses') },
  { id: 'terms', etichetta: () => t('link.terms') },
  { id: 'privacy', etichetta: () => t('link.privacy') },
];
const TEMI = ['sistema', 'chiaro', 'scuro'];
// At most one automatic report in this time: the back end's watcher may fire every 5 s.
const INTERVALLO_REPORT_AUTO_MS = 10 * 60 * 1000;
// The licences text is framed in sections by lines of ten or more "=".
const INIZIO_BLOCCO_LICENZE = /\n(?=={10})/;

let aggCorrente = null;
let statoAggiornamento = null;
let licenzeTesto = null;
let licenzeBlocchi = [];
let licenzeMinuscole = [];
let temaScelto = 'scuro';
let diagAsked = false;
let feedbackChecked = false;
let _ultimoReportAuto = null;
const _schemaChiaro = window.matchMedia('(prefers-color-scheme: light)');

async function controllaAggiornamento() {
  let notizia;
  try {
    notizia = await invoke('controlla_aggiornamento');
  } catch {
    return;
  }
  statoAggiornamento = notizia || null;
  const banner = $('agg-banner');
  if (!notizia || notizia.stato === 'aggiornata') {
    aggCorrente = null;
    banner.classList.add('hidden');
    return;
  }
  aggCorrente = notizia;
  const obbligatoria = notizia.stato === 'obbligatoria';
  const versione = notizia.versione;
  $('agg-testo').textContent = obbligatoria ? t('agg.obbligatoria', { versione })
    : t('agg.disponibile', { versione });
  $('agg-nota').textContent = notizia.nota ? ` ${notizia.nota}` : '';
  $('agg-dopo').classList.toggle('hidden', obbligatoria);
  banner.classList.remove('hidden');
}

function rimandaAggiornamento() {
  $('agg-banner').classList.add('hidden');
  if (aggCorrente) invoke('rimanda_aggiornamento', { versione: aggCorrente.versione }).catch(() => {});
}

const apriPaginaDownload = () => invoke('apri_pagina_download').catch(handleError);

function testoVersione() {
  if (!infoApp) return '';
  return infoApp.beta === true ? `v${infoApp.versione} ${t('beta.badge')}` : `v${infoApp.versione}`;
}

const daAggiornare = () => Boolean(statoAggiornamento && statoAggiornamento.stato
  && statoAggiornamento.stato !== 'aggiornata');

function apriPaginaPubblica(id) {
  invoke('apri_pagina_pubblica', { id, lingua: lingua() }).catch(handleError);
}

function apriInformazioni() {
  if (!infoApp) return;
  const beta = infoApp.beta === true;
  $('about-versione').textContent = t('about.versione', { versione: infoApp.versione,
    canale: beta ? t('about.canale.beta') : t('about.canale.dev') });
  $('about-build').textContent = t('about.build', { commit: infoApp.commit || '—' });
  const aggiornare = daAggiornare();
  $('about-agg').textContent = aggiornare
    ? t('agg.disponibile', { versione: statoAggiornamento.versione }) : t('about.aggiornata');
  $('about-agg').classList.toggle('da-aggiornare', aggiornare);
  $('about-scarica').classList.toggle('hidden', !aggiornare);
  const collegamenti = PAGINE_PUBBLICHE.map(({ id, etichetta }) => bottone(etichetta(), 'link',
    () => (id === 'licenses' ? apriLicenze() : apriPaginaPubblica(id))));
  if (beta) {
    collegamenti.push(bottone(t('about.condizioni'), 'link',
      () => infoDialog(t('beta.testo'), { title: t('beta.titolo') })));
  }
  $('about-link').replaceChildren(...collegamenti);
  $('about-copia').textContent = t('about.copia');
  apriOverlay('about-overlay');
  $('about-chiudi').focus();
}

// One technical line to paste into a report, the same in every language.
function rigaInformazioni() {
  const piattaforma = (navigator.userAgentData && navigator.userAgentData.platform) || 'Windows';
  return `Velmora ${infoApp.versione} · build ${infoApp.commit || '?'} · `
    + `${infoApp.beta === true ? 'beta' : 'dev'} · ${piattaforma}`;
}

async function copiaInformazioni() {
  if (!navigator.clipboard || !infoApp) return;
  try {
    await navigator.clipboard.writeText(rigaInformazioni());
  } catch {
    return;
  }
  $('about-copia').textContent = t('ui.copiato');
  setTimeout(() => { $('about-copia').textContent = t('about.copia'); }, COPIATO_MS);
}

function caricaBlocchiLicenze(testo) {
  licenzeTesto = testo;
  licenzeBlocchi = testo === '' ? [] : testo.split(INIZIO_BLOCCO_LICENZE);
  licenzeMinuscole = licenzeBlocchi.map((blocco) => blocco.toLowerCase());
}

async function apriLicenze() {
  apriOverlay('licenze-overlay');
  $('licenze-x').focus();
  if (licenzeTesto === null) {
    $('licenze-corpo').textContent = t('ui.caricamento');
    $('licenze-conteggio').textContent = '';
    try {
      caricaBlocchiLicenze(String(await invoke('licenze_terze_parti') ?? ''));
    } catch (e) {
      caricaBlocchiLicenze('');
      $('licenze-corpo').textContent = '';
      mostraErrore('licenze-conteggio', e);
      return;
    }
  }
  $('licenze-cerca').value = '';
  filtraLicenze();
}

function filtraLicenze() {
  const domanda = $('licenze-cerca').value.trim().toLowerCase();
  const blocchi = domanda === '' ? licenzeBlocchi
    : licenzeBlocchi.filter((_, indice) => licenzeMinuscole[indice].includes(domanda));
  const corpo = $('licenze-corpo');
  corpo.textContent = blocchi.length > 0 ? blocchi.join('\n') : t('licenze.nessun_risultato');
  const conteggio = $('licenze-conteggio');
  conteggio.removeAttribute('data-errore-grezzo');
  conteggio.textContent = domanda === '' ? '' : t('licenze.trovate', { n: numLoc(blocchi.length) });
  corpo.scrollTop = 0;
}

function applicaTema(scelta) {
  temaScelto = TEMI.includes(scelta) ? scelta : 'scuro';
  const chiaro = temaScelto === 'chiaro' || (temaScelto === 'sistema' && _schemaChiaro.matches);
  if (chiaro) document.documentElement.setAttribute('data-tema', 'chiaro');
  else document.documentElement.removeAttribute('data-tema');
  try {
    localStorage.setItem('tema', temaScelto);
  } catch {
    // Only the early first paint of the next start is lost.
  }
  for (const b of $('tema-switch').querySelectorAll('[data-tema]')) {
    b.classList.toggle('attivo', b.dataset.tema === temaScelto);
  }
}

async function avviaTema() {
  let scelta = 'scuro';
  try {
    scelta = await invoke('tema_get') || 'scuro';
  } catch {
    // Dark is the default: an update never changes the colours of a user who chose nothing.
  }
  applicaTema(scelta);
}

async function scegliTema(scelta) {
  if (scelta === temaScelto) return;
  applicaTema(scelta);
  try {
    await invoke('tema_set', { tema: scelta });
  } catch (e) {
    handleError(e);
  }
}

async function refreshLogVerboso() {
  const banner = $('diagverbose-banner');
  try {
    const stato = await invoke('log_verboso_stato');
    $('diagverbose-size').textContent = fmt(stato.byte);
    banner.classList.toggle('hidden', stato.attivo !== true);
  } catch {
    banner.classList.add('hidden');
  }
}

async function fermaLogVerboso() {
  try {
    await invoke('log_verboso_ferma');
  } catch (e) {
    handleError(e);
    return;
  }
  await refreshLogVerboso();
  await infoDialog(t('diagverbose.stop.testo'), { title: t('diagverbose.stop.titolo') });
}

async function eliminaLogVerboso() {
  const elimina = await confirmDialog({
    title: t('diagverbose.wipe.titolo'),
    message: t('diagverbose.wipe.testo'),
    confirmText: t('dlg.elimina'),
    cancelText: t('dlg.annulla'),
    danger: true,
  });
  if (!elimina) return;
  try {
    const byte = await invoke('elimina_log_diagnostico');
    await refreshLogVerboso();
    await infoDialog(t('diagverbose.wipe.esito', { byte: fmt(byte) }), { title: t('dlg.fatto') });
  } catch (e) {
    await infoDialog(testoInLinea(e), { title: t('dlg.non_riuscita'), danger: true });
  }
}

// The report holds no file names, contents or keys: the back end assembles it. The user's own
// requests say how it went; the automatic ones are silent.
async function sendDiagReport(withFeedback = true) {
  const chiama = withFeedback ? invoke : _rawInvoke;
  try {
    await chiama('send_diag_report', { context: null });
    if (withFeedback) await infoDialog(t('diag.inviata'), { title: t('dlg.inviato') });
  } catch (e) {
    if (withFeedback) {
      await infoDialog(t('diag.invio_ko', { errore: testoInLinea(e) }),
        { title: t('diag.titolo'), danger: true });
    }
  }
}

function reportAutomatico() {
  const adesso = Date.now();
  if (_ultimoReportAuto !== null && adesso - _ultimoReportAuto < INTERVALLO_REPORT_AUTO_MS) return;
  _ultimoReportAuto = adesso;
  sendDiagReport(false);
}

async function chiediConsensoDiagnostica() {
  if (diagAsked) return;
  diagAsked = true;
  const accetta = await confirmDialog({
    title: t('diag.conferma.titolo'),
    message: t('diag.conferma.msg'),
    confirmText: t('dlg.si_invia'),
    cancelText: t('dlg.no_grazie'),
  });
  try {
    await invoke('diag_consent_set', { mode: accetta ? 'auto' : 'manual' });
  } catch {
    // The question comes back in a later run.
  }
  if (accetta) reportAutomatico();
}

const stelleFeedback = () => [...$('feedback-stars').querySelectorAll('[data-r]')];

function accendiStelle(fino) {
  for (const stella of stelleFeedback()) stella.classList.toggle('hot', Number(stella.dataset.r) <= fino);
}

function tastiFeedback(evento) {
  if (evento.key !== 'Escape') return;
  evento.preventDefault();
  evento.stopPropagation();
  chiudiFeedback();
}

function chiudiFeedback() {
  if ($('feedback-overlay').classList.contains('hidden')) return;
  $('feedback-overlay').classList.add('hidden');
  document.removeEventListener('keydown', tastiFeedback, true);
  modaleChiusa();
}

function openFeedbackDialog() {
  if (!$('feedback-overlay').classList.contains('hidden')) return;
  accendiStelle(0);
  $('feedback-overlay').classList.remove('hidden');
  modaleAperta();
  document.addEventListener('keydown', tastiFeedback, true);
  stelleFeedback()[0].focus();
}

async function inviaVoto(rating) {
  chiudiFeedback();
  try {
    await invoke('feedback_send', { rating });
    await infoDialog('Grazie per il tuo voto!' /*i18n-ok: fixed text of the rating*/,
      { title: t('dlg.inviato') });
  } catch (e) {
    await infoDialog(t('diag.invio_ko', { errore: testoInLinea(e) }),
      { title: t('feedback.titolo'), danger: true });
  }
}

async function maybeFeedbackPrompt() {
  if (feedbackChecked) return;
  feedbackChecked = true;
  try {
    const versione = await invoke('feedback_should_prompt');
    if (!versione) return;
    $('feedback-prompt-text').textContent = t('feedback.prompt', { versione });
    $('feedback-prompt').classList.remove('hidden');
  } catch {
    // No prompt this time.
  }
}

function rispondiPromptFeedback(kind) {
  $('feedback-prompt').classList.add('hidden');
  if (kind) invoke('feedback_dismiss', { kind }).catch(() => {});
  else openFeedbackDialog();
}

function collegaServizi() {
  $('agg-scarica').addEventListener('click', apriPaginaDownload);
  $('agg-dopo').addEventListener('click', rimandaAggiornamento);
  $('version-btn').addEventListener('click', apriInformazioni);
  $('about-scarica').addEventListener('click', apriPaginaDownload);
  $('about-copia').addEventListener('click', copiaInformazioni);
  for (const id of ['about-x', 'about-chiudi']) {
    $(id).addEventListener('click', () => chiudiOverlay('about-overlay'));
  }
  overlayChiudibileDaSfondo('about-overlay');
  $('licenze-x').addEventListener('click', () => chiudiOverlay('licenze-overlay'));
  overlayChiudibileDaSfondo('licenze-overlay');
  $('licenze-cerca').addEventListener('input', filtraLicenze);
  for (const b of $('tema-switch').querySelectorAll('[data-tema]')) {
    b.addEventListener('click', () => scegliTema(b.dataset.tema));
  }
  _schemaChiaro.addEventListener('change', () => { if (temaScelto === 'sistema') applicaTema('sistema'); });
  $('diagverbose-stop').addEventListener('click', fermaLogVerboso);
  $('diagverbose-wipe').addEventListener('click', eliminaLogVerboso);
  for (const stella of stelleFeedback()) {
    stella.addEventListener('mouseenter', () => accendiStelle(Number(stella.dataset.r)));
    stella.addEventListener('focus', () => accendiStelle(Number(stella.dataset.r)));
    stella.addEventListener('click', () => inviaVoto(Number(stella.dataset.r)));
  }
  $('feedback-stars').addEventListener('mouseleave', () => accendiStelle(0));
  $('feedback-cancel').addEventListener('click', chiudiFeedback);
  $('feedback-rate-btn').addEventListener('click', () => rispondiPromptFeedback(null));
  $('feedback-later-btn').addEventListener('click', () => rispondiPromptFeedback('later'));
  $('feedback-never-btn').addEventListener('click', () => rispondiPromptFeedback('never'));
  window.velmora.listen('diag-auto-send', reportAutomatico);
  window.velmora.listen('diag-consent-needed', chiediConsensoDiagnostica);
}

// ---------------------------------------------------------------------------------------------
// Promotions: the footer banner and the interstitial, by the rules of the manifest the back end
// hands over; every failure leaves them hidden

const ADS_TICK_MS = 5000;
// A longer gap between two ticks (a suspended computer) is not use.
const ADS_SALTO_MAX_MS = 30000;
// However the manifest is set, the interstitial shows for at most 30 s and its exit unlocks
// within 10 s; past the display time by 10 s more the exit opens whatever happened.
const ADS_DURATA_MAX_S = 30;
const ADS_SBLOCCO_MAX_S = 10;
const ADS_RETE_S = 10;

const ADS = {
  manifesto: null,
  interstizialeAperto: false,
  interstizialiInSessione: 0,
  ultimoInterstiziale: 0,
  usoMs: 0,
  ultimoTick: 0,
  tick: null,
  inAttesa: false,
  bannerChiuso: false,
};
let _adsAvvio = 0;
let _adsConto = null;
let _adsRete = null;

const adsSlot = (nome) => ((ADS.manifesto && Array.isArray(ADS.manifesto.slots))
  ? ADS.manifesto.slots.find((slot) => slot.slot === nome) || null : null);

const adsRegole = (slot) => (slot && slot.rules) || {};

const adsSegnala = (comando, creativa) => {
  _rawInvoke(comando, { creativeId: creativa.id }).catch(() => {});
};

async function adsStart() {
  const avvio = ++_adsAvvio;
  let manifesto;
  try {
    manifesto = await _rawInvoke('ads_fetch');
  } catch {
    return;
  }
  // The view changed while the manifest was on its way.
  if (avvio !== _adsAvvio || !manifesto || manifesto.enabled !== true) return;
  ADS.manifesto = manifesto;
  try {
    adsMostraBanner();
  } catch {
    // Promotions never disturb the application.
  }
  const slot = adsSlot('interstitial');
  if (!slot) return;
  ADS.ultimoTick = Date.now();
  if (ADS.tick === null) ADS.tick = setInterval(adsTick, ADS_TICK_MS);
  if (adsRegole(slot).on_startup === true && ADS.interstizialiInSessione === 0) ADS.inAttesa = true;
}

function adsScegli(creatives) {
  const elenco = Array.isArray(creatives) ? creatives : [];
  if (elenco.length === 0) return null;
  const peso = (creativa) => (Number(creativa.weight) > 0 ? Number(creativa.weight) : 1);
  let estratto = Math.random() * elenco.reduce((somma, creativa) => somma + peso(creativa), 0);
  for (const creativa of elenco) {
    estratto -= peso(creativa);
    if (estratto <= 0) return creativa;
  }
  return elenco[0];
}

function adsApriLink(creativa) {
  if (creativa.target_url) adsSegnala('ads_click', creativa);
}

// Fills one slot's elements; only an image already embedded as data is shown.
function adsRiempi(prefisso, creativa) {
  $(`${prefisso}-headline`).textContent = creativa.headline || '';
  $(`${prefisso}-body`).textContent = creativa.body || '';
  const immagine = $(`${prefisso}-img`);
  const dati = typeof creativa.image === 'string' && creativa.image.startsWith('data:image/');
  if (dati) immagine.src = creativa.image;
  else immagine.removeAttribute('src');
  immagine.classList.toggle('hidden', !dati);
  const azione = $(`${prefisso}-cta`);
  const conAzione = Boolean(creativa.cta && creativa.target_url);
  azione.textContent = conAzione ? creativa.cta : '';
  azione.classList.toggle('hidden', !conAzione);
  azione.onclick = conAzione ? () => adsApriLink(creativa) : null;
}

function adsNascondiBanner() {
  $('ad-footer').classList.add('hidden');
  document.body.classList.remove('has-ad-footer');
}

function adsMostraBanner() {
  const slot = adsSlot('main_footer');
  if (!slot || ADS.bannerChiuso) return;
  const creativa = adsScegli(slot.creatives);
  if (!creativa) return;
  adsRiempi('ad-footer', creativa);
  $('ad-footer-close').classList.toggle('hidden', adsRegole(slot).dismissible !== true);
  $('ad-footer').classList.remove('hidden');
  document.body.classList.add('has-ad-footer');
  adsSegnala('ads_impression', creativa);
}

function adsChiudiBanner() {
  ADS.bannerChiuso = true;
  adsNascondiBanner();
}

const elementoVisibile = (elemento) => !elemento.classList.contains('hidden');

function adsMomentoSicuro() {
  if (document.visibilityState !== 'visible') return false;
  const aperti = [...document.querySelectorAll('.overlay')]
    .filter((elemento) => elemento.id !== 'ad-interstitial' && elementoVisibile(elemento));
  if (aperti.length > 0) return false;
  if ($('account-drawer').classList.contains('open')) return false;
  if ([...document.querySelectorAll('.disk-upload')].some(elementoVisibile)) return false;
  if (elementoVisibile($('auth'))) return false;
  const fuoco = document.activeElement;
  return !(fuoco && (fuoco.tagName === 'INPUT' || fuoco.tagName === 'TEXTAREA'));
}

function adsTick() {
  const adesso = Date.now();
  const trascorso = adesso - ADS.ultimoTick;
  ADS.ultimoTick = adesso;
  const slot = adsSlot('interstitial');
  if (!slot || ADS.interstizialeAperto) return;
  const regole = adsRegole(slot);
  const intervallo = Number(regole.interval_minutes);
  if (!(intervallo > 0)) return;
  if (document.visibilityState === 'visible' && elementoVisibile($('disks'))
    && trascorso > 0 && trascorso < ADS_SALTO_MAX_MS) {
    ADS.usoMs += trascorso;
  }
  if (ADS.usoMs < intervallo * 60000 && !ADS.inAttesa) return;
  if (!adsMomentoSicuro()) {
    ADS.inAttesa = true;
    return;
  }
  const distanza = Number(regole.min_interval_secs);
  if (distanza > 0 && ADS.interstizialiInSessione > 0
    && adesso - ADS.ultimoInterstiziale < distanza * 1000) return;
  ADS.inAttesa = false;
  adsMostraInterstiziale();
}

// The display time and the exit's unlock time, in seconds, within their bounds.
function adsTempi(regole) {
  const nominale = Number(regole.duration_secs) > 0 ? Number(regole.duration_secs) : 5;
  const durata = Math.min(ADS_DURATA_MAX_S, Math.max(1, nominale));
  const salto = Number(regole.skippable_after_secs);
  const richiesto = regole.skippable_after_secs === undefined || regole.skippable_after_secs === null
    || !Number.isFinite(salto) ? durata : Math.min(Math.max(0, salto), durata);
  return { durata, sblocco: Math.min(ADS_SBLOCCO_MAX_S, richiesto) };
}

function adsChiudiInterstiziale() {
  clearInterval(_adsConto);
  clearTimeout(_adsRete);
  _adsConto = null;
  _adsRete = null;
  $('ad-interstitial').classList.add('hidden');
  ADS.interstizialeAperto = false;
}

function adsMostraInterstiziale() {
  const slot = adsSlot('interstitial');
  if (!slot || ADS.interstizialeAperto) return;
  const regole = adsRegole(slot);
  const massimo = Number(regole.max_per_session);
  if (massimo > 0 && ADS.interstizialiInSessione >= massimo) return;
  const creativa = adsScegli(slot.creatives);
  if (!creativa) return;
  ADS.interstizialeAperto = true;
  ADS.interstizialiInSessione += 1;
  ADS.ultimoInterstiziale = Date.now();
  ADS.usoMs = 0;
  adsRiempi('ad-full', creativa);
  const { durata, sblocco } = adsTempi(regole);
  const uscita = $('ad-full-skip');
  const apriUscita = () => {
    clearInterval(_adsConto);
    uscita.disabled = false;
    uscita.textContent = t('dlg.continua');
  };
  let resto = sblocco;
  uscita.disabled = true;
  uscita.textContent = `Attendi ${resto}s`;
  if (resto <= 0) apriUscita();
  else {
    _adsConto = setInterval(() => {
      resto -= 1;
      if (resto > 0) uscita.textContent = `Attendi ${resto}s`;
      else apriUscita();
    }, 1000);
  }
  _adsRete = setTimeout(() => { if (ADS.interstizialeAperto) apriUscita(); }, (durata + ADS_RETE_S) * 1000);
  $('ad-interstitial').classList.remove('hidden');
  adsSegnala('ads_impression', creativa);
}

function adsStop() {
  _adsAvvio += 1;
  clearInterval(ADS.tick);
  ADS.tick = null;
  ADS.manifesto = null;
  ADS.inAttesa = false;
  adsChiudiInterstiziale();
  adsNascondiBanner();
}

function collegaPromozioni() {
  $('ad-footer-close').addEventListener('click', adsChiudiBanner);
  $('ad-full-skip').addEventListener('click', () => {
    if (!$('ad-full-skip').disabled) adsChiudiInterstiziale();
  });
}

// ---------------------------------------------------------------------------------------------
// What the back end asks from outside the page: a quit or a lock with work at stake, Explorer's
// verbs, and the notice of a cloud disk gone offline

const POLL_AVVISO_OFFLINE_MS = 5000;
const CONTO_BLOCCO_S = 30;
let _codaExport = Promise.resolve();
const _exportInAttesa = new Map();
let _offlineNoticePending = false;
// The lock warning while it is open or waits its turn: the back end's time running out
// withdraws it.
let _avvisoBlocco = null;

const comeElenco = (valore) => (Array.isArray(valore) ? valore : []);

async function quitCopiaInCorso(payload) {
  const conta = Number(payload);
  const n = Number.isFinite(conta) && conta > 0 ? conta : 1;
  const esci = await confirmDialog({
    title: t('quit.copia.titolo'),
    message: n === 1 ? tConEnfasi('quit.copia.msg.uno') : tConEnfasi('quit.copia.msg.molte', { n: numLoc(n) }),
    confirmText: t('dlg.esci_comunque'),
    cancelText: t('dlg.aspetta'),
    danger: true,
  });
  if (esci) invoke('quit_force').catch(handleError);
}

// The note under the lock warning: the seconds left, and the line shown while a save pauses them.
function notaContoBlocco(secondi) {
  const numero = nodo('strong', '', String(secondi));
  const pausa = nodo('div', 'confirm-pausa hidden', t('blocco.conto.pausa'));
  const nota = nodo('div', 'small');
  nota.append(t('blocco.conto.prima'), numero, t('blocco.conto.dopo'), pausa);
  return { nota, numero, pausa };
}

async function lockFileAperti(payload) {
  const aperti = nonAccettati(comeElenco(payload && payload.file));
  if (aperti.length === 0) {
    invoke('conferma_blocco_finestra').catch(handleError);
    return;
  }
  let resto = Number(payload.secondi) > 0 ? Number(payload.secondi) : CONTO_BLOCCO_S;
  const { nota, numero, pausa } = notaContoBlocco(resto);
  let scrivendo = false;
  const conto = setInterval(() => {
    if (scrivendo) return;
    resto = Math.max(0, resto - 1);
    numero.textContent = String(resto);
  }, 1000);
  const avviso = elencoFileApertiDialog(aperti, t('azione.bloccare'), nota);
  _avvisoBlocco = avviso;
  try {
    const risposta = await attendiRilascio(avviso, {}, (stato) => {
      scrivendo = stato.scrivendo === true;
      pausa.classList.toggle('hidden', !scrivendo);
    });
    // Withdrawn: the back end's time ran out and it is locking already.
    if (risposta === null) return;
    if (risposta === true) {
      for (const file of aperti) _fileApertiAccettati.add(file.nome);
      invoke('conferma_blocco_finestra').catch(handleError);
    } else {
      invoke('annulla_blocco_finestra').catch(handleError);
    }
  } finally {
    clearInterval(conto);
    if (_avvisoBlocco === avviso) _avvisoBlocco = null;
  }
}

async function quitNonSalvato(payload) {
  const dischi = comeElenco(payload);
  const elenco = dischi
    .map((d) => t('quit.non_salvato.disco', { disco: d.disco, errore: testoInLinea(d.errore) }))
    .join('; ');
  const esci = await confirmDialog({
    title: t('disco.non_salvato.titolo'),
    message: dischi.some((d) => d.persi)
      ? t('quit.non_salvato.msg.persi', { dischi: elenco })
      : t('quit.non_salvato.msg', { dischi: elenco }),
    confirmText: t('dlg.esci_comunque'),
    cancelText: t('dlg.aspetta'),
    danger: true,
  });
  if (esci) invoke('quit_force').catch(handleError);
}

async function quitFileAperti(payload) {
  const aperti = nonAccettati(comeElenco(payload));
  if (aperti.length > 0) {
    const risposta = await attendiRilascio(elencoFileApertiDialog(aperti, t('azione.uscire')), {});
    if (risposta !== true) return;
  }
  invoke('quit_force').catch(handleError);
}

async function richiestaOffline({ name, path, pinned }) {
  const rendi = pinned === true;
  const fine = rendi ? seguiOperazione() : null;
  try {
    const n = await _rawInvoke('set_offline', { name, path, pinned: rendi });
    await infoDialog(rendi ? t('offline.reso_disponibile', { n: numLoc(n) })
      : t('offline.rimosso', { n: numLoc(n) }), { title: t('dlg.fatto') });
  } catch (e) {
    await infoDialog(testoInLinea(e), { title: t('dlg.non_riuscita'), danger: true });
  }
  if (fine) await fine();
  else loadDisks(true).catch(() => {});
}

// Explorer starts one process per selected item, so one selection may come as several requests:
// those for a disk whose export has not started yet join it.
function richiestaExport(payload) {
  if (!payload) return;
  const d = { space: payload.space, name: payload.name };
  const chiave = `${d.space}/${d.name}`;
  const radici = comeElenco(payload.radici);
  const inAttesa = _exportInAttesa.get(chiave);
  if (inAttesa) {
    inAttesa.push(...radici);
    return;
  }
  const gruppo = [...radici];
  _exportInAttesa.set(chiave, gruppo);
  _codaExport = _codaExport.then(() => {
    _exportInAttesa.delete(chiave);
    return esportaDisco(d, gruppo);
  }).catch(() => {});
}

// The back end clears its flag when asked: while a dialog is open the poll does not ask, so the
// notice comes once the user has answered.
async function controllaAvvisoOffline() {
  if (_offlineNoticePending || _chiudiModaleCorrente) return;
  let giu = false;
  try {
    giu = await invoke('offline_notice') === true;
  } catch {
    giu = false;
  }
  if (!giu || _offlineNoticePending) return;
  _offlineNoticePending = true;
  try {
    await infoDialog(t('backend.non_raggiungibile.msg'), { title: t('backend.non_raggiungibile') });
  } finally {
    _offlineNoticePending = false;
  }
}

const avvisoEvento = (titolo) => (testo) => infoDialog(String(testo ?? ''), { title: titolo() });

function collegaEventi() {
  const ascolta = window.velmora.listen;
  ascolta('quit-copia-in-corso', quitCopiaInCorso);
  ascolta('lock-file-aperti', lockFileAperti);
  ascolta('lock-avviso-scaduto', () => { if (_avvisoBlocco) _avvisoBlocco.chiudi(null); });
  ascolta('quit-file-aperti', quitFileAperti);
  ascolta('quit-non-salvato', quitNonSalvato);
  ascolta('open-file-versions', (payload) => openFileVersions(payload));
  ascolta('open-file-versions-error', avvisoEvento(() => t('dlg.avviso')));
  ascolta('offline-pin-request', richiestaOffline);
  ascolta('offline-pin-error', avvisoEvento(() => t('offline.titolo')));
  ascolta('export-request', richiestaExport);
  ascolta('export-error', avvisoEvento(() => t('export.titolo')));
  ascolta('import-request', () => serviRichiestaImport());
  setInterval(controllaAvvisoOffline, POLL_AVVISO_OFFLINE_MS);
}

// ---------------------------------------------------------------------------------------------
// The debug panel, for builds whose back end reports the capability: exact chunk and object
// counts per disk, the open handles, the trash's noise filter, the account service's address,
// the session's expiry and a switch to offline. Its labels are mostly the engine's own words.

const DEBUG_COUNTERS = [
  { chiave: 'logical_chunks', etichetta: () => t('debug.chunk_logici'),
    tip: 'placement.len(): numero di chunk distinti registrati nella placement map. È il valore mostrato all\'utente come \'stored_chunks\'.' },
  { chiave: 'live_chunks', etichetta: () => t('debug.chunk_vivi'),
    tip: 'Chunk referenziati dallo stato CORRENTE della FAT e risolvibili in placement (quelli realmente in uso adesso).' },
  { chiave: 'chunk_non_correnti', etichetta: () => t('debug.chunk_non_correnti'),
    tip: 'logici − vivi: chunk in placement non più referenziati dallo stato corrente della FAT. NON sono spazzatura: le righe seguenti dicono chi li trattiene.' },
  { chiave: 'chunk_da_cestino', etichetta: () => t('debug.da_cestino'),
    tip: 'Referenziati da un elemento nel cestino: spariscono svuotandolo.' },
  { chiave: 'chunk_da_snapshot', etichetta: () => t('debug.da_snapshot'),
    tip: 'Referenziati da uno snapshot (DEC-9). È la storia del disco: da qui si ripristina un file cancellato.' },
  { chiave: 'chunk_da_versioni', etichetta: () => t('debug.da_versioni'),
    tip: 'Referenziati dal version log per-file (DEC-14/15): le versioni precedenti dei file.' },
  { chiave: 'chunk_recuperabili', etichetta: () => t('debug.recuperabili'), segnalaSopraZero: true,
    tip: 'Non correnti e non trattenuti da nulla: è l\'unico valore che indica spazio realmente recuperabile. La GC allo smontaggio li rimuove.' },
  { chiave: 'expected_fragments', etichetta: () => t('debug.frammenti_attesi'),
    tip: 'Σ fragments.len(): oggetti che la placement dichiara di avere sul backend = chunk × (data+parity).' },
  { chiave: 'backend_objects', etichetta: () => t('debug.oggetti_backend'),
    tip: 'File effettivamente presenti sotto disks/<id>/obj/. In condizioni sane coincide con i frammenti attesi.' },
  { chiave: 'physical_bytes', etichetta: () => t('debug.byte_fisici'), byte: true,
    tip: 'Byte sul backend calcolati dalla placement, overhead erasure-coding incluso.' },
];

const debugAperto = () => !$('debug-overlay').classList.contains('hidden');

function rigaDebug(etichetta, tip, valore, segnalata = false) {
  const riga = document.createElement('tr');
  const testa = nodo('th', '', etichetta);
  if (tip) testa.title = tip;
  riga.append(testa, nodo('td', '', valore));
  if (segnalata) riga.classList.add('dbg-warn');
  return riga;
}

// A collapsible list of keys: closed and counted 0 when empty, open with a marked count if not.
function elencoDebug(titolo, voci) {
  const elenco = comeElenco(voci);
  const blocco = document.createElement('details');
  const sommario = document.createElement('summary');
  blocco.append(sommario);
  if (elenco.length === 0) {
    sommario.textContent = `${titolo}: 0`;
    return blocco;
  }
  sommario.append(`${titolo}: `, nodo('span', 'dbg-warn', numLoc(elenco.length)));
  blocco.open = true;
  const lista = nodo('ul', 'small');
  lista.append(...elenco.map((voce) => nodo('li', '', String(voce))));
  blocco.append(lista);
  return blocco;
}

function debugDiskCard(disco) {
  const card = nodo('div', 'card dbg-card');
  const testa = nodo('h3', '', disco.name);
  testa.append(' ', nodo('span', 'small muted', disco.id));
  const tabella = nodo('table', 'dbg-table');
  for (const contatore of DEBUG_COUNTERS) {
    const valore = Number(disco[contatore.chiave]) || 0;
    tabella.append(rigaDebug(contatore.etichetta(), contatore.tip,
      contatore.byte ? fmt(valore) : numLoc(valore), contatore.segnalaSopraZero === true && valore > 0));
  }
  tabella.append(rigaDebug(t('debug.ec'),
    'Erasure coding: ogni chunk è spezzato in data+parity frammenti, ognuno un file distinto sul backend.',
    `${disco.ec_data}+${disco.ec_parity}`));
  const scarto = (Number(disco.expected_fragments) || 0) - (Number(disco.backend_objects) || 0);
  tabella.append(scarto === 0
    ? rigaDebug(t('debug.scarto'), 'Differenza tra frammenti attesi e oggetti reali. 0 = coerente.', '0 ✓')
    : rigaDebug(t('debug.scarto'),
      'Differenza tra frammenti attesi e oggetti reali. ≠0 indica frammenti mancanti o orfani.',
      numLoc(scarto), true));
  card.append(testa, tabella, elencoDebug('Frammenti mancanti', disco.missing_objects),
    elencoDebug('Oggetti orfani', disco.orphan_objects),
    elencoDebug('File metadati (non-chunk)', disco.metadata_objects));
  return card;
}

function noteHandle(h) {
  const note = [];
  if (h.scrive_ora) note.push('STA SCRIVENDO — blocca la chiusura');
  else if (h.wrote_ever) note.push('ha scritto, ora fermo — non blocca');
  if (h.cleanup_fatto) note.push('app ha chiuso — attende il close del kernel');
  else if (h.accesso_scrittura) note.push('aperto in modifica — avvisa alla chiusura');
  if (h.dirty) note.push('da scrivere');
  if (h.versione_storica) note.push('versione storica');
  if (h.nato_in_sessione) note.push('nato in sessione');
  return note.join(', ');
}

function rigaHandle(h) {
  const riga = document.createElement('tr');
  let fermo = '—';
  if (h.wrote_ever && !h.scrive_ora) {
    fermo = h.ferma_da_secondi === null || h.ferma_da_secondi === undefined ? 'mai scritto'
      : fmtDurata(h.ferma_da_secondi);
  }
  for (const valore of [String(h.id), h.path, fmtDurata(h.aperto_da_secondi || 0), fermo,
    h.materializzato ? fmt(h.byte_in_ram) : '—', noteHandle(h)]) {
    riga.append(nodo('td', '', valore));
  }
  if (h.scrive_ora) riga.classList.add('dbg-warn');
  return riga;
}

function debugHandlesCard(rapporto) {
  const card = nodo('div', 'card dbg-card');
  card.append(nodo('h3', '', `${rapporto.disk} — handle aperti`));
  const bloccanti = Number(rapporto.bloccanti) || 0;
  const stato = nodo('p', 'small');
  if (bloccanti > 0) {
    stato.append(nodo('span', 'dbg-warn', `${bloccanti} in scrittura`),
      ' — chiudere il disco, bloccare la sessione e uscire chiedono conferma');
  } else {
    stato.textContent = 'nessuna scrittura in corso — il disco si chiude';
  }
  stato.title = 'Conta gli handle che hanno scritto almeno una volta: è il valore che usa la guardia di chiusura.';
  card.append(stato);
  const handles = comeElenco(rapporto.handles);
  if (handles.length === 0) {
    card.append(nodo('p', 'small muted', t('debug.nessun_handle')));
    return card;
  }
  const tabella = nodo('table', 'dbg-table');
  const testa = document.createElement('tr');
  for (const colonna of ['#', t('debug.col.percorso'), 'Aperto da', 'Fermo da', 'In RAM', 'Note']) {
    testa.append(nodo('th', '', colonna));
  }
  tabella.append(testa, ...handles.map(rigaHandle));
  card.append(tabella);
  return card;
}

function debugTrashFilterCard(rapporto) {
  const card = nodo('div', 'card dbg-card');
  card.append(nodo('h3', '', `${rapporto.disk} — filtro cestino`));
  const tabella = nodo('table', 'dbg-table');
  tabella.append(
    rigaDebug('Rumore per nome', 'Regola A: il nome di un file di servizio di un\'applicazione.', numLoc(rapporto.nome_tecnico || 0)),
    rigaDebug('File vuoti', 'Regola B: file di 0 byte.', numLoc(rapporto.vuoto || 0)),
    rigaDebug('Temporanei a vita breve', 'Regola C: un file temporaneo creato e cancellato entro 10 minuti in questa sessione.', numLoc(rapporto.vita_breve || 0)),
    rigaDebug('Totale scartate', '', numLoc(rapporto.totale || 0)));
  card.append(tabella);
  const recenti = comeElenco(rapporto.recenti);
  if (recenti.length === 0) {
    card.append(nodo('p', 'small muted', t('debug.nessuna_sessione')));
  } else {
    const blocco = document.createElement('details');
    blocco.append(nodo('summary', '', t('debug.ultime_scartate')));
    const lista = nodo('ul', 'small');
    lista.append(...recenti.map((percorso) => nodo('li', '', String(percorso))));
    blocco.append(lista);
    card.append(blocco);
  }
  return card;
}

async function loadDebugServer() {
  const messaggio = $('debug-server-msg');
  messaggio.className = 'small muted';
  messaggio.textContent = '';
  try {
    const indirizzo = String(await invoke('cloud_server_get') ?? '');
    $('debug-server').classList.remove('hidden');
    $('debug-server-cur').textContent = `Server Velmora: ${indirizzo}`;
    const connesso = (await invoke('cloud_status') || {}).connected === true;
    $('debug-server-edit').classList.toggle('hidden', connesso);
    if (connesso) messaggio.textContent = t('debug.connesso');
    else $('debug-server-url').value = indirizzo;
  } catch {
    $('debug-server').classList.add('hidden');
  }
}

async function salvaDebugServer() {
  try {
    await invoke('cloud_server_set', { url: $('debug-server-url').value.trim() });
  } catch (e) {
    $('debug-server-msg').className = 'small err';
    mostraErrore('debug-server-msg', e);
    return;
  }
  await loadDebugServer();
  $('debug-server-msg').textContent = t('debug.indirizzo_salvato');
}

async function aggiornaStatoSessione() {
  const riga = $('debug-sessione-stato');
  try {
    const stato = await invoke('sessione_stato');
    if (stato.scaduta === true) {
      riga.textContent = 'stato: scaduta';
    } else if (typeof stato.scade_epoch === 'number') {
      const resto = stato.scade_epoch - Math.floor(Date.now() / 1000);
      riga.textContent = resto > 0 ? `scade fra ${resto}s` : 'scade: adesso';
    } else {
      riga.textContent = 'scadenza non dichiarata dal server';
    }
  } catch {
    riga.textContent = '';
  }
}

// A debug button: its command, then its fixed outcome in the message line, or the error there.
async function azioneDebug(idMessaggio, comando, args, esito, dopo) {
  const messaggio = $(idMessaggio);
  messaggio.className = 'muted small';
  messaggio.removeAttribute('data-errore-grezzo');
  messaggio.textContent = '';
  try {
    await invoke(comando, args);
  } catch (e) {
    messaggio.className = 'small err';
    mostraErrore(messaggio, e);
    return;
  }
  messaggio.textContent = esito();
  await dopo();
}

const listaDebug = (comando) => invoke(comando).then(comeElenco, () => []);

async function openDebugPanel() {
  if (CAPACITA.diagnostica !== true) return;
  const errore = $('debug-err');
  errore.removeAttribute('data-errore-grezzo');
  errore.textContent = '';
  const corpo = $('debug-body');
  corpo.replaceChildren();
  $('debug-overlay').classList.remove('hidden');
  loadDebugServer();
  loadDebugSnapInterval();
  aggiornaStatoSessione();
  let dischi;
  try {
    dischi = comeElenco(await invoke('debug_disk_info'));
  } catch (e) {
    mostraErrore(errore, e);
    return;
  }
  const [filtri, handle] = await Promise.all([listaDebug('debug_trash_filter'),
    listaDebug('debug_open_handles')]);
  if (dischi.length === 0) {
    corpo.replaceChildren(nodo('p', 'muted', t('debug.nessun_disco')));
    return;
  }
  corpo.replaceChildren(...dischi.map(debugDiskCard), ...handle.map(debugHandlesCard),
    ...filtri.map(debugTrashFilterCard));
}

const chiudiDebugPanel = () => $('debug-overlay').classList.add('hidden');

function tastiDebug(evento) {
  if (CAPACITA.diagnostica !== true) return;
  if (evento.ctrlKey && evento.shiftKey && evento.key.toLowerCase() === 'd') {
    evento.preventDefault();
    if (debugAperto()) chiudiDebugPanel();
    else openDebugPanel();
  } else if (evento.key === 'Escape' && debugAperto() && $('confirm-overlay').classList.contains('hidden')) {
    evento.stopPropagation();
    chiudiDebugPanel();
  }
}

function collegaDebug() {
  document.addEventListener('keydown', tastiDebug, true);
  $('debug-close').addEventListener('click', chiudiDebugPanel);
  $('debug-server-save').addEventListener('click', salvaDebugServer);
  $('debug-sessione-30s').addEventListener('click', () => azioneDebug('debug-sessione-msg',
    'debug_sessione_scadenza_fra', { fraSecondi: 30 },
    () => 'scadenza spostata a 30s da adesso: guarda cosa fa la guardia', aggiornaStatoSessione));
  $('debug-sessione-ora').addEventListener('click', () => azioneDebug('debug-sessione-msg',
    'debug_sessione_scadenza_fra', { fraSecondi: 0 },
    () => 'scaduta adesso: l\'azione scelta per la \'x\' parte entro ~5s', aggiornaStatoSessione));
  $('debug-sessione-401').addEventListener('click', () => azioneDebug('debug-sessione-msg',
    'debug_sessione_invalida', {}, () => 'flag alzato come da 401: ramo reattivo, parte entro ~5s',
    aggiornaStatoSessione));
  $('debug-offline-btn').addEventListener('click', () => azioneDebug('debug-offline-msg',
    'debug_simulate_offline', {}, () => t('debug.offline_simulato'), () => riallineaCloud({ dischi: true })));
}

// ---------------------------------------------------------------------------------------------
// Session expiry, the account service's status and the deletions still running

const CP_POLL_MS = 45000;
const CP_LATER_MS = 600000;
const RECLAIM_POLL_MS = 3000;
const RECLAIM_INATTIVI_FINE = 2;
let cpInvitoMostrato = false;
let cpSospesoFino = 0;
let reclaimPolling = false;

const vistaDischiAperta = () => !$('disks').classList.contains('hidden');

// Recomputed from the back end's state: it never outlives the session it speaks of.
async function aggiornaBannerSessione() {
  let scaduta = false;
  try {
    const stato = await invoke('sessione_stato');
    scaduta = Boolean(stato && stato.scaduta === true);
  } catch {
    // A warning that can no longer be read is not left on.
  }
  $('sessione-banner-testo').textContent = t('sessione.scaduta.avviso');
  $('sessione-banner').classList.toggle('hidden', !scaduta);
}

// The status line, with its two buttons when there is something to do.
function cpPromptMostra(testo, azione) {
  $('cp-state-text').textContent = testo;
  const conAzione = Boolean(azione);
  $('cp-state-action').textContent = conAzione ? azione : '';
  $('cp-state-action').classList.toggle('hidden', !conAzione);
  $('cp-state-later').classList.toggle('hidden', !conAzione);
  $('cp-state-prompt').classList.remove('hidden');
}

function cpPromptNascondi() {
  $('cp-state-prompt').classList.add('hidden');
  $('cp-state-text').textContent = '';
}

async function cpTickConToken() {
  cpInvitoMostrato = false;
  let raggiungibile = true;
  try {
    raggiungibile = await invoke('cloud_probe') !== false;
  } catch {
    // No false alarm: a probe that fails counts as reachable.
  }
  if (!vistaDischiAperta()) return;
  if (raggiungibile) cpPromptNascondi();
  else cpPromptMostra(t('cloud.non_raggiungibile'));
}

async function cpTickDallaCache() {
  if (cpInvitoMostrato || Date.now() < cpSospesoFino) return;
  let tornato = false;
  try {
    tornato = await invoke('cloud_server_reachable') === true;
  } catch {
    // Not back until it says so.
  }
  if (!tornato || !vistaDischiAperta() || cpInvitoMostrato) return;
  cpInvitoMostrato = true;
  cpPromptMostra(t('cloud.di_nuovo_raggiungibile'), t('cloud.blocca_riconnetti'));
}

// Only in the disks view: during the sign-in the bottom bar is no place to propose a lock.
async function cpStateTick() {
  if (!vistaDischiAperta()) return;
  let stato;
  try {
    stato = await _rawInvoke('cloud_status');
  } catch {
    return;
  }
  if (!vistaDischiAperta()) return;
  if (!stato || stato.connected !== true) cpPromptNascondi();
  else if (stato.online === true) await cpTickConToken();
  else await cpTickDallaCache();
}

async function dischiCloudMontati() {
  try {
    const dischi = await invoke('list_disks');
    return dischi.filter((disk) => disk.mounted_on && disk.space === 'cloud')
      .map((disk) => `${disk.name} (${disk.mounted_on})`);
  } catch {
    return [];
  }
}

// A new sign-in to the account alone: the local space stays unlocked and its drives mounted.
async function apriRiaccesso() {
  const montati = await dischiCloudMontati();
  $('reconnect-testo').textContent = montati.length > 0
    ? t('riaccesso.testo.montati', { dischi: montati.join(', ') })
    : t('riaccesso.testo');
  $('reconnect-pw').value = '';
  scriviRiga('reconnect-msg', '');
  if ($('reconnect-overlay').classList.contains('hidden')) {
    apriOverlay('reconnect-overlay', () => { $('reconnect-pw').value = ''; });
  }
  $('reconnect-pw').focus();
}

async function confermaRiaccesso() {
  const password = $('reconnect-pw').value;
  if (password === '') return;
  scriviRiga('reconnect-msg', '');
  $('reconnect-ok').disabled = true;
  try {
    await invoke('cloud_reconnect', { password });
  } catch (e) {
    erroreInRiga('reconnect-msg', e);
    return;
  } finally {
    $('reconnect-ok').disabled = false;
  }
  chiudiOverlay('reconnect-overlay');
  await aggiornaBannerSessione();
  await riallineaCloud({ dischi: true });
}

function cpPiuTardi() {
  cpPromptNascondi();
  cpInvitoMostrato = false;
  cpSospesoFino = Date.now() + CP_LATER_MS;
}

async function dischiMontati() {
  try {
    const dischi = await invoke('list_disks');
    return dischi.filter((disk) => disk.mounted_on).map((disk) => `${disk.name} (${disk.mounted_on})`);
  } catch {
    return [];
  }
}

// A new sign-in is the only way back online; it unmounts the disks, so they are named first.
async function cpRiconnetti() {
  const montati = await dischiMontati();
  if (montati.length > 0) {
    const procedi = await confirmDialog({
      title: t('cloud.riconnetti.titolo'),
      message: t('cloud.riconnetti.msg', { dischi: montati.join(', ') }),
      confirmText: t('cloud.blocca_riconnetti'),
    });
    if (!procedi) return;
  }
  if (!await confermaFileAperti(t('azione.bloccare'))) return;
  cpPromptNascondi();
  cpInvitoMostrato = false;
  try {
    await invoke('logout');
  } catch (e) {
    handleError(e);
    return;
  }
  await boot();
}

function updateReclaimChip(n) {
  const chip = $('reclaim-chip');
  if (n > 0) {
    chip.replaceChildren(icona('eraser'), ' ', t('reclaim.chip', { n: numLoc(n) }));
    chip.classList.remove('hidden');
  } else {
    chip.replaceChildren();
    chip.classList.add('hidden');
  }
}

// Follows the deletions until two ticks in a row find none: the back end may resume some
// shortly after a sign-in. Every tick reloads the list, so finished deletions leave it.
function startReclaimPoll() {
  if (reclaimPolling) return;
  reclaimPolling = true;
  let inattivi = 0;
  const tick = async () => {
    let n = 0;
    try {
      n = Number(await invoke('reclaim_active')) || 0;
    } catch {
      // Counted as none for this tick.
    }
    updateReclaimChip(n);
    await loadDisks(true);
    inattivi = n > 0 ? 0 : inattivi + 1;
    if (inattivi < RECLAIM_INATTIVI_FINE) setTimeout(tick, RECLAIM_POLL_MS);
    else reclaimPolling = false;
  };
  tick();
}

function collegaStatoSessione() {
  $('sessione-banner-btn').addEventListener('click', apriRiaccesso);
  $('reconnect-chiudi').addEventListener('click', () => chiudiOverlay('reconnect-overlay'));
  $('reconnect-ok').addEventListener('click', confermaRiaccesso);
  $('reconnect-pw').addEventListener('keydown', (evento) => {
    if (evento.key === 'Enter') confermaRiaccesso();
  });
  $('cp-state-later').addEventListener('click', cpPiuTardi);
  $('cp-state-action').addEventListener('click', () => cpRiconnetti().catch(handleError));
  setInterval(cpStateTick, CP_POLL_MS);
  window.velmora.listen('sessione-scaduta', () => aggiornaBannerSessione());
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
    chiudiPannelliDellaVista();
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

// The texts the scripts wrote, in the language just chosen: the card's labels, the list and the
// wizard's stepper.
function riscriviTestiDinamici() {
  etichetteAccesso();
  if (!$('disks').classList.contains('hidden')) {
    loadDisks(true);
    refreshAccountBar();
  }
  if (!$('create-overlay').classList.contains('hidden')) disegnaStepperCreazione();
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
// Progress on disk cards: the operations poll, the operation badge and the upload line

const POLL_OPERAZIONI_MS = 700;
const POLL_UPLOAD_ATTIVO_MS = 600;
const POLL_UPLOAD_MS = 1000;
const FINESTRA_SINCRONIZZATO_MS = 4000;
let _pollOperazioni = null;
let _pollRichiedenti = 0;

const TESTI_OPERAZIONE = {
  verifica: () => t('orfani.corso'),
  conversione: () => t('disco.conversione.corso'),
  chiusura: () => t('disco.chiusura.operazione'),
  apertura: () => t('disco.apertura.operazione'),
  offline: () => t('disco.offline.operazione'),
  export: () => t('disco.export.operazione'),
  pacchetto: () => t('disco.pacchetto.operazione'),
  spostamento: () => t('disco.spostamento.operazione'),
  liberazione: () => t('disco.liberazione.operazione'),
  importazione: () => t('disco.importazione.operazione'),
};

function fmtRate(kbps) {
  const ritmo = Number(kbps);
  if (!Number.isFinite(ritmo) || ritmo <= 0) return '';
  if (ritmo >= 1024) {
    const mb = (ritmo / 1024).toLocaleString(localeUtente(),
      { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    return ` · ${mb} MB/s`;
  }
  return ` · ${numLoc(ritmo)} KB/s`;
}

function etichettaOperazione(op) {
  let prefisso = '';
  if (op.ruolo === 'destinazione') prefisso = `${t('sposta.lato.destinazione')} · `;
  else if (op.ruolo === 'sorgente' && op.tipo === 'spostamento') prefisso = `${t('sposta.lato.sorgente')} · `;
  const tipo = Object.hasOwn(TESTI_OPERAZIONE, op.tipo) ? TESTI_OPERAZIONE[op.tipo]()
    : t('disco.operazione.generica');
  const progresso = op.totale > 0
    ? ` ${t('disco.operazione.progresso', { fatti: numLoc(op.fatti), totale: numLoc(op.totale) })}` : '';
  return `${prefisso}${tipo}${progresso}`;
}

function badgeOperazione(card) {
  let segnale = card.querySelector('.badge-operazione');
  if (segnale) return segnale;
  segnale = nodo('span', 'badge badge-operazione');
  segnale.append(icona('hourglass', 13), ' ', nodo('span', 'badge-testo'));
  card.querySelector('.disk-head').append(segnale);
  return segnale;
}

function bottoneInterrompi(segnale, op) {
  const esistente = segnale.querySelector('.badge-stop');
  if (!op.interrompibile) {
    if (esistente) esistente.remove();
    return;
  }
  if (esistente) return;
  const stop = bottone('✕', 'badge-stop');
  stop.title = t('operazione.interrompi');
  stop.setAttribute('aria-label', stop.title);
  // By the entry's whole key: an import's name is its package's stem, which a disk may bear.
  const comanda = (azione) => _rawInvoke('comando_operazione',
    { name: op.chiave || op.name, space: op.space, azione }).catch(() => {});
  stop.addEventListener('click', async (evento) => {
    evento.stopPropagation();
    comanda('pausa');
    const ferma = await confirmDialog({
      title: t('operazione.interrompi.titolo'),
      message: t('operazione.interrompi.msg'),
      confirmText: t('operazione.interrompi'),
      cancelText: t('operazione.continua'),
      danger: true,
    });
    if (ferma) {
      stop.disabled = true;
      stop.title = t('operazione.interruzione');
      stop.setAttribute('aria-label', stop.title);
    }
    comanda(ferma ? 'ferma' : 'riprendi');
  });
  segnale.append(stop);
}

function mostraOperazione(card, op) {
  const segnale = badgeOperazione(card);
  segnale.querySelector('.badge-testo').textContent = etichettaOperazione(op);
  bottoneInterrompi(segnale, op);
}

const chiaveOperazione = (op) => `${op.space}/${op.chiave || op.name}`.toLowerCase();

function cardProvvisoria(op, chiave) {
  const card = nodo('div', 'card disk provvisoria operazione');
  card.dataset.chiave = chiave;
  card.dataset.space = op.space === 'cloud' ? 'cloud' : 'local';
  card.dataset.name = op.name.toLowerCase();
  const testa = nodo('div', 'disk-head');
  testa.append(nodo('strong', 'disk-nome', op.name), op.provider
    ? badge('badge-byo', `${t('disco.tipo.byo')} · ${op.provider}`)
    : badge('badge-local', t('disco.tipo.locale')));
  card.append(testa);
  const testaLocale = $('disk-list').querySelector('.space-head[data-space="local"]');
  if (card.dataset.space === 'cloud' && testaLocale) testaLocale.before(card);
  else $('disk-list').append(card);
  return card;
}

const cardProvvisorie = () => [...$('disk-list').querySelectorAll('.provvisoria')];

async function tickOperazioni() {
  let voci;
  try {
    voci = await _rawInvoke('stato_operazioni');
  } catch {
    return;
  }
  const perChiave = new Map((voci || []).map((op) => [chiaveOperazione(op), op]));
  const viste = new Set();
  for (const card of $('disk-list').querySelectorAll('.disk:not(.provvisoria)')) {
    const chiave = `${card.dataset.space}/${card.dataset.name}`;
    const op = perChiave.get(chiave);
    card.classList.toggle('operazione', op !== undefined);
    if (op) {
      viste.add(chiave);
      mostraOperazione(card, op);
    } else {
      const segnale = card.querySelector('.badge-operazione');
      if (segnale) segnale.remove();
    }
  }
  for (const [chiave, op] of perChiave) {
    if (viste.has(chiave)) continue;
    const card = cardProvvisorie().find((c) => c.dataset.chiave === chiave) || cardProvvisoria(op, chiave);
    mostraOperazione(card, op);
  }
  for (const card of cardProvvisorie()) {
    if (!perChiave.has(card.dataset.chiave)) card.remove();
  }
}

function seguiOperazione() {
  _pollRichiedenti += 1;
  if (_pollOperazioni === null) _pollOperazioni = setInterval(tickOperazioni, POLL_OPERAZIONI_MS);
  tickOperazioni();
  let finito = false;
  return async () => {
    if (finito) return;
    finito = true;
    _pollRichiedenti = Math.max(0, _pollRichiedenti - 1);
    if (_pollRichiedenti === 0 && _pollOperazioni !== null) {
      clearInterval(_pollOperazioni);
      _pollOperazioni = null;
    }
    for (const card of cardProvvisorie()) card.remove();
    try {
      await loadDisks(true);
    } catch {
      // The list stays as it was.
    }
  };
}

function scriviLineaUpload(linea, classe, nomeIcona, testo) {
  linea.className = `disk-upload small ${classe}`;
  linea.replaceChildren();
  if (nomeIcona) linea.append(icona(nomeIcona, 13), ' ');
  linea.append(testo);
}

const CAMPI_USO = ['files', 'dirs', 'logical_bytes', 'physical_bytes'];

// The live figures of a mounted disk, drawn on its card when they changed.
function seguiUso(card, disk, stato) {
  if (CAMPI_USO.every((campo) => typeof stato[campo] !== 'number' || stato[campo] === disk[campo])) return;
  for (const campo of CAMPI_USO) {
    if (typeof stato[campo] === 'number') disk[campo] = stato[campo];
  }
  const vecchie = [...card.querySelectorAll(':scope > .disk-conteggi, :scope > .disk-uso-blocco')];
  if (vecchie.length === 0) return;
  vecchie[0].replaceWith(...righeUso(disk));
  for (const vecchia of vecchie.slice(1)) vecchia.remove();
}

// The upload line of a mounted card (shown on cloud cards), with its own poll for as long as
// the line is in the page; the poll also keeps the card's figures those of the live disk.
function lineaUpload(card, disk) {
  const linea = nodo('div', 'disk-upload small hidden');
  let wasBusy = false;
  let syncedUntil = 0;
  let sawActive = false;
  const chiusuraIncompleta = async () => {
    try {
      const stato = await invoke('pending_status', { name: disk.name });
      if (stato && stato.has_pending === true) {
        showUserError(t('disco.chiusura.incompleta', { n: numLoc(stato.chunks) }));
      }
    } catch {
      // Nothing to tell.
    }
    loadDisks(true);
  };
  const mostra = (stato) => {
    if (stato === null || stato === undefined) {
      linea.className = 'disk-upload small hidden';
      wasBusy = false;
      syncedUntil = 0;
      if (sawActive) {
        sawActive = false;
        chiusuraIncompleta();
      }
      return;
    }
    const ritmo = fmtRate(stato.kbps);
    if (stato.errore) {
      scriviLineaUpload(linea, 'rifiutato', 'alert-triangle',
        t('disco.upload.rifiutato', { errore: testoInLinea(stato.errore) }));
      wasBusy = stato.pending > 0;
      sawActive = true;
    } else if (stato.closing) {
      scriviLineaUpload(linea, 'closing', 'hourglass', stato.pending > 0
        ? t('disco.chiusura.corso', { n: numLoc(stato.pending), ritmo })
        : t('disco.chiusura.finale'));
      wasBusy = stato.pending > 0;
      sawActive = true;
    } else if (stato.pending > 0) {
      scriviLineaUpload(linea, 'uploading', 'arrow-up',
        t('disco.upload.corso', { n: numLoc(stato.pending), ritmo }));
      wasBusy = true;
      sawActive = true;
    } else {
      if (wasBusy) {
        syncedUntil = Date.now() + FINESTRA_SINCRONIZZATO_MS;
        wasBusy = false;
      }
      if (Date.now() < syncedUntil) scriviLineaUpload(linea, 'synced', null, t('disco.upload.completo'));
      else linea.className = 'disk-upload small hidden';
    }
  };
  const giro = async () => {
    try {
      const stato = await invoke('upload_status', { name: disk.name, space: disk.space });
      if (stato) seguiUso(card, disk, stato);
      if (disk.space === 'cloud') mostra(stato);
    } catch {
      // The next round asks again.
    }
    const attivo = linea.classList.contains('uploading') || linea.classList.contains('closing');
    setTimeout(() => { if (linea.isConnected) giro(); }, attivo ? POLL_UPLOAD_ATTIVO_MS : POLL_UPLOAD_MS);
  };
  giro();
  return linea;
}

// ---------------------------------------------------------------------------------------------
// Disk usage, declared size and size history on the card

const SOGLIA_PIENO = 0.9;
const DIM_DEFAULT_BYTE = 1073741824;
const UNITA_DIMENSIONE = [1099511627776, 1073741824, 1048576];
// Every whole number of bytes up to 2^53 travels exactly as a page number; beyond it the field
// would send a different size, or one the back end cannot read.
const DIM_MASSIMA_BYTE = 2 ** 53;
const SPARK_L = 100;
const SPARK_H = 30;
const SPARK_MARGINE = 3;
const SPARK_FUSIONE = 3;
let spazioSupporti = new Map();
const supportiDelDisco = new Map();

function rigaMetriche() {
  const el = nodo('div', 'disk-metriche');
  const metrica = (etichetta, valore) => {
    const box = nodo('div', 'm-box');
    box.append(nodo('div', 'm-lbl', etichetta), nodo('div', 'm-val', valore));
    el.append(box);
    return box;
  };
  return { el, metrica };
}

const firmaSupporti = () => JSON.stringify([[...spazioSupporti], [...supportiDelDisco]]);

async function aggiornaSpazioSupporti(dischi, silent) {
  const chiama = silent ? _rawInvoke : invoke;
  const prima = firmaSupporti();
  try {
    const righe = await chiama('spazio_supporti');
    spazioSupporti = new Map((righe || []).map((riga) => [riga.id, riga.libero]));
  } catch {
    return false;
  }
  for (const disk of dischi) {
    const chiave = chiaveDisco(disk.space, disk.name);
    if (supportiDelDisco.has(chiave)) continue;
    try {
      supportiDelDisco.set(chiave, await chiama('supporti_del_disco', { name: disk.name, space: disk.space }));
    } catch {
      // Tried again at the next load.
    }
  }
  return firmaSupporti() !== prima;
}

function liberoSupporto(disk) {
  const ids = supportiDelDisco.get(chiaveDisco(disk.space, disk.name));
  if (!ids || ids.length === 0 || ids.some((id) => !spazioSupporti.has(id))) return undefined;
  const liberi = ids.map((id) => spazioSupporti.get(id));
  if (liberi.some((libero) => libero === null)) return null;
  return Math.min(...liberi);
}

function bloccoMetriche(disk) {
  if (disk.dimensione === null || disk.dimensione === undefined) return null;
  const usato = disk.physical_bytes;
  const quota = Math.min(1, usato / disk.dimensione);
  const percento = Math.round(quota * 100);
  const blocco = nodo('div', 'disk-uso-blocco');
  const barra = nodo('div', 'disk-uso-barra');
  barra.classList.toggle('pieno', quota >= SOGLIA_PIENO);
  const riempimento = nodo('div', 'disk-uso-riempimento');
  riempimento.style.width = `${Math.max(2, percento)}%`;
  barra.append(riempimento);
  const uso = nodo('div', 'disk-uso');
  uso.append(barra);
  const { el, metrica } = rigaMetriche();
  metrica(t('disco.metrica.utilizzato'), `${fmt(usato)} · ${percento}%`);
  metrica(t('disco.metrica.capacita'), fmt(disk.dimensione));
  const libero = liberoSupporto(disk);
  let valore = fmt(libero);
  if (libero === undefined) valore = t('ui.caricamento');
  else if (libero === null) valore = t('disco.metrica.non_comunicato');
  const terza = metrica(t('disco.metrica.disponibile'), valore);
  terza.classList.toggle('m-ignoto', libero === undefined || libero === null);
  if (libero === null) terza.title = t('disco.metrica.non_comunicato.tip');
  blocco.append(uso, el);
  if (typeof libero === 'number' && libero < Math.max(0, disk.dimensione - usato)) {
    terza.classList.add('allarme');
    blocco.append(nodo('p', 'disk-supporto allarme small',
      t('disco.supporto.insufficiente', { libero: fmt(libero), dichiarata: fmt(disk.dimensione) })));
  }
  return blocco;
}

function leggiDimensione(idNumero, idUnita) {
  const numero = Number($(idNumero).value);
  const unita = Number($(idUnita).value) || 1;
  if ($(idNumero).value.trim() === '' || !Number.isFinite(numero) || numero <= 0) return null;
  return Math.round(numero * unita);
}

function scriviDimensione(byte, idNumero, idUnita) {
  if (!byte) {
    $(idNumero).value = '';
    $(idUnita).value = String(DIM_DEFAULT_BYTE);
    return;
  }
  const unita = UNITA_DIMENSIONE.find((u) => byte % u === 0) || UNITA_DIMENSIONE.at(-1);
  $(idUnita).value = String(unita);
  $(idNumero).value = String(Math.round(byte / unita));
}

// A typed capacity: bytes; null for an empty field; undefined for what is no capacity at all
// (zero, negative, not a number, beyond what can be sent), which must not be taken as "none".
function dimensioneInserita(idNumero, idUnita) {
  const campo = $(idNumero);
  if (campo.value.trim() === '' && !campo.validity.badInput) return null;
  const byte = leggiDimensione(idNumero, idUnita);
  return byte !== null && byte >= 1 && byte <= DIM_MASSIMA_BYTE ? byte : undefined;
}

async function applicaDimensioneCreazione(name, space, idNumero = 'create-size',
  idUnita = 'create-size-unit') {
  const byte = dimensioneInserita(idNumero, idUnita);
  if (typeof byte !== 'number') return;
  try {
    await invoke('imposta_dimensione_disco', { name, space, byte });
  } catch (e) {
    handleError(e);
  }
}

function posizioniSpark(punti) {
  const n = punti.length;
  if (n === 1) return [SPARK_L / 2];
  const ultimo = punti[n - 1].at;
  const arco = ultimo - punti[0].at;
  return punti.map((punto, i) => (arco === 0 ? ((n - 1 - i) / (n - 1)) * SPARK_L
    : ((ultimo - punto.at) / arco) * SPARK_L));
}

function gruppiSpark(punti, xs, distanza) {
  const gruppi = [];
  punti.forEach((punto, i) => {
    const corrente = gruppi.at(-1);
    if (corrente && Math.abs(xs[i] - corrente.xs.at(-1)) <= distanza) {
      corrente.membri.push(punto);
      corrente.xs.push(xs[i]);
    } else {
      gruppi.push({ membri: [punto], xs: [xs[i]] });
    }
  });
  return gruppi;
}

function etichettaPunto(punto) {
  const numero = punto.seq > 0 ? `#${punto.seq} ` : '';
  if (punto.kind === 'manual') return `${numero}${punto.title || 'punto'}`;
  if (punto.kind === 'sync') return `${numero}Sincronizzato`;
  return `${numero}automatico`;
}

const dataPunto = (at) => new Date(at * 1000);
const oraBreve = (d) => d.toLocaleTimeString(localeUtente(), { hour: '2-digit', minute: '2-digit' });

function suggerimentoGruppo(gruppo) {
  const membri = gruppo.membri;
  if (membri.length === 1) {
    const punto = membri[0];
    return [etichettaPunto(punto), dataPunto(punto.at).toLocaleString(localeUtente()), fmt(punto.bytes)]
      .join('\n');
  }
  const primo = dataPunto(membri[0].at).toLocaleString(localeUtente());
  const ultimo = dataPunto(membri.at(-1).at).toLocaleString(localeUtente());
  const righe = [`${membri.length} punti ravvicinati`, primo === ultimo ? primo : `${primo} – ${ultimo}`];
  for (const punto of membri) righe.push(`• ${etichettaPunto(punto)} — ${fmt(punto.bytes)}`);
  return righe.join('\n');
}

function giornoAsse(at, stessoGiorno) {
  const d = dataPunto(at);
  const oggi = new Date();
  const ieri = new Date(oggi.getFullYear(), oggi.getMonth(), oggi.getDate() - 1);
  const uguale = (a, b) => a.toDateString() === b.toDateString();
  let testo = d.toLocaleDateString(localeUtente());
  if (uguale(d, oggi)) testo = 'oggi';
  else if (uguale(d, ieri)) testo = 'ieri';
  return stessoGiorno ? `${testo} ${oraBreve(d)}` : testo;
}

function elementoSvg(tag, attributi) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [nome, valore] of Object.entries(attributi)) el.setAttribute(nome, valore);
  return el;
}

function renderDiskSparkline(punti) {
  const xs = posizioniSpark(punti);
  let gruppi = gruppiSpark(punti, xs, SPARK_FUSIONE);
  if (gruppi.length < 2) gruppi = gruppiSpark(punti, xs, 0);
  const valori = gruppi.map((g) => g.membri.at(-1).bytes);
  const minimo = Math.min(...valori);
  const massimo = Math.max(...valori);
  const yDi = (b) => (massimo === minimo ? SPARK_H / 2
    : SPARK_H - SPARK_MARGINE - ((b - minimo) / (massimo - minimo)) * (SPARK_H - 2 * SPARK_MARGINE));
  const coordinate = gruppi.map((g, i) => ({
    x: g.xs.reduce((a, b) => a + b, 0) / g.xs.length, y: yDi(valori[i]), gruppo: g,
  }));
  const c2 = (v) => v.toFixed(2);
  const linea = coordinate.map((p, i) => `${i === 0 ? 'M' : 'L'}${c2(p.x)} ${c2(p.y)}`).join(' ');
  const esterno = nodo('div', 'disk-spark-outer');
  const dal = dataPunto(punti[0].at).toLocaleDateString(localeUtente());
  const al = dataPunto(punti.at(-1).at).toLocaleDateString(localeUtente());
  const byte = punti.map((p) => p.bytes);
  const descrizione = `Spazio del disco ai checkpoint: ${punti.length} punti, dal ${dal} al ${al} `
    + `(da ${fmt(Math.min(...byte))} a ${fmt(Math.max(...byte))}). Clicca per la cronologia.`;
  esterno.setAttribute('role', 'img');
  esterno.setAttribute('aria-label', descrizione);
  esterno.tabIndex = 0;
  const svg = elementoSvg('svg', {
    viewBox: `0 0 ${SPARK_L} ${SPARK_H}`, preserveAspectRatio: 'none', class: 'disk-spark',
  });
  const titolo = elementoSvg('title', {});
  titolo.textContent = descrizione;
  svg.append(titolo);
  if (massimo !== minimo) {
    const primo = coordinate[0];
    const ultimo = coordinate.at(-1);
    const area = `M${c2(primo.x)} ${SPARK_H} ${coordinate.map((p) => `L${c2(p.x)} ${c2(p.y)}`).join(' ')}`
      + ` L${c2(ultimo.x)} ${SPARK_H} Z`;
    svg.append(elementoSvg('path', { d: area, class: 'disk-spark-area' }));
  }
  svg.append(elementoSvg('path', { d: linea, class: 'disk-spark-line', 'vector-effect': 'non-scaling-stroke' }));
  const area = nodo('div', 'disk-spark-area-punti');
  area.append(svg);
  for (const p of coordinate) {
    const punto = nodo('span', 'disk-spark-dot');
    if (p.gruppo.membri.length > 1) punto.classList.add('disk-spark-dot-multi');
    punto.style.left = `${p.x}%`;
    punto.style.top = `${(p.y / SPARK_H) * 100}%`;
    punto.title = suggerimentoGruppo(p.gruppo);
    area.append(punto);
  }
  const stessoGiorno = dataPunto(punti[0].at).toDateString() === dataPunto(punti.at(-1).at).toDateString();
  const asse = nodo('div', 'disk-spark-asse small muted');
  asse.append(nodo('span', '', giornoAsse(punti.at(-1).at, stessoGiorno)),
    nodo('span', '', giornoAsse(punti[0].at, stessoGiorno)));
  esterno.append(area, asse);
  esterno.addEventListener('keydown', (evento) => {
    if (evento.key === 'Enter' || evento.key === ' ') {
      evento.preventDefault();
      esterno.click();
    }
  });
  return esterno;
}

// ---------------------------------------------------------------------------------------------
// Disk creation wizard and the provider chooser it shares with the storage modal

const DISK_TYPES = [
  { id: 'velmora', icona: 'cloud', nome: () => t('tipo.velmora.nome'), desc: () => t('tipo.velmora.desc'),
    info: () => t('tipo.velmora.info'), space: 'cloud', cloud: true },
  { id: 'local', icona: 'monitor', nome: () => t('tipo.local.nome'), desc: () => t('tipo.local.desc'),
    info: () => t('tipo.local.info'), space: 'local', cloud: false },
  { id: 'byo', icona: 'server', nome: () => t('tipo.byo.nome'), desc: () => t('tipo.byo.desc'),
    info: () => t('tipo.byo.info'), space: 'cloud', cloud: true },
];
const FASI = [
  { id: 'tipo', box: 'create-step-tipo', label: () => t('crea.passo.tipo') },
  { id: 'storage', box: 'create-step-provider', label: () => t('crea.passo.storage') },
  { id: 'disco', box: 'create-step-form', label: () => t('crea.passo.disco') },
  { id: 'conferma', box: 'create-step-conferma', label: () => t('crea.passo.conferma') },
];
const FASI_WIZARD = FASI.map((fase) => fase.id);

const PROT_BEST = { classe: 'prot-best', label: () => t('byo.prot.best'), tip: () => t('byo.prot.best.tip') };
const PROT_FORTE = { classe: 'prot-forte', label: () => t('byo.prot.forte'), tip: () => t('byo.prot.forte.tip') };
const valoriTrim = (valori, chiavi) => chiavi.every((chiave) => (valori[chiave] || '').trim() !== '');
const BYO_PROVIDERS = [
  { id: 'gdrive', icona: 'cloud', nome: () => t('byo.gdrive.nome'), desc: () => t('byo.gdrive.desc'),
    prot: PROT_BEST, available: true, oauth: { connectCmd: 'gdrive_connect' },
    toBackend: () => ({ kind: 'gdrive' }) },
  { id: 'onedrive', icona: 'cloud', nome: () => t('byo.onedrive.nome'), desc: () => t('byo.onedrive.desc'),
    prot: PROT_BEST, available: true, oauth: { connectCmd: 'onedrive_connect' },
    toBackend: () => ({ kind: 'onedrive' }) },
  { id: 'dropbox', icona: 'archive', nome: () => t('byo.dropbox.nome'), desc: () => t('byo.dropbox.desc'),
    prot: PROT_BEST, available: true, oauth: { connectCmd: 'dropbox_connect' },
    toBackend: () => ({ kind: 'dropbox' }) },
  { id: 'webdav', icona: 'server', nome: () => t('byo.webdav.nome'), desc: () => t('byo.webdav.desc'),
    prot: PROT_BEST, available: true,
    fields: [
      { key: 'base_url', label: () => t('byo.campo.webdav'), hint: 'https://dav.example.com/remote.php/dav/files/nome/Velmora' },
      { key: 'username', label: () => t('byo.campo.username') },
      { key: 'password', label: () => t('byo.campo.apppw'), secret: true },
    ],
    validate: (v) => (valoriTrim(v, ['base_url', 'username']) && v.password ? '' : t('byo.webdav.validate')),
    toBackend: (v) => ({ kind: 'webdav', base_url: v.base_url, username: v.username, password: v.password }) },
  { id: 's3', icona: 'hard-drive', nome: () => t('byo.s3.nome'), desc: () => t('byo.s3.desc'),
    prot: PROT_FORTE, available: true,
    fields: [
      { key: 'endpoint', label: () => t('byo.campo.endpoint'), hint: 'https://s3.eu-central-1.example.com' },
      { key: 'region', label: () => t('byo.campo.region'), hint: 'us-east-1' },
      { key: 'bucket', label: () => t('byo.campo.bucket') },
      { key: 'access', label: () => t('byo.campo.access') },
      { key: 'secret', label: () => t('byo.campo.secret'), secret: true },
    ],
    validate: (v) => (valoriTrim(v, ['endpoint', 'bucket', 'access']) && v.secret ? '' : t('byo.s3.validate')),
    toBackend: (v) => ({ kind: 's3', endpoint: v.endpoint, region: v.region || 'us-east-1',
      bucket: v.bucket, access: v.access, secret: v.secret }) },
];
const BYO_PEZZI = ['byo-step-provider', 'byo-step-form', 'byo-msg'];

let tipoScelto = null;
let supportoScelto = null;
let supportoNome = '';
let supportoAccount = '';
let creaDaOnboarding = false;
let destGiro = 0;
let faseCorrente = 0;
let byoOspite = 'modale';
let byoProvider = null;
let byoOauthLinked = false;
let byoConnecting = false;
let byoRisolvi = null;
// Provider links and typed fields of this session, keyed by provider.
let byoStati = {};
let byoConfigurato = null;

function dimenticaProvider() {
  byoStati = {};
  byoConfigurato = null;
}

const tipoDi = (id) => DISK_TYPES.find((tipo) => tipo.id === id);
const providerDi = (id) => BYO_PROVIDERS.find((p) => p.id === id);
const campiSegreti = (p) => new Set((p.fields || []).filter((f) => f.secret).map((f) => f.key));

// The three conditions of the cloud types, each false when any probe fails.
async function statoTipiCloud() {
  try {
    const stato = await invoke('cloud_status');
    const collegato = stato && stato.connected === true;
    const autenticato = collegato && stato.online === true;
    const raggiungibile = autenticato ? await invoke('cloud_probe') === true : false;
    return { collegato, autenticato, raggiungibile };
  } catch {
    return { collegato: false, autenticato: false, raggiungibile: false };
  }
}

function motivoTipo(tipo, condizioni) {
  if (!tipo.cloud) return '';
  if (!condizioni.collegato) return t('crea.no_cloud');
  if (!condizioni.autenticato) return t('crea.offline');
  if (!condizioni.raggiungibile) return t('crea.server_ko');
  return '';
}

function openInfo(tipo) {
  $('info-title').replaceChildren(icona(tipo.icona, 18), ' ', tipo.nome());
  $('info-body').replaceChildren(nodo('p', '', tipo.info()));
  $('info-popup').classList.remove('hidden');
}

function renderTypes(condizioni, box, scegli) {
  box.replaceChildren();
  for (const tipo of DISK_TYPES) {
    if (tipo.id === 'velmora' && !CAPACITA.cloud_velmora) continue;
    const card = nodo('div', 'type-card');
    card.dataset.tipo = tipo.id;
    const testa = nodo('div', 'type-head');
    const iconaTipo = nodo('span', 'type-icon');
    iconaTipo.append(icona(tipo.icona, 18));
    const info = bottone('i', 'type-info tip ghost small', (evento) => {
      evento.stopPropagation();
      openInfo(tipo);
    });
    info.dataset.tip = t('crea.info_tip');
    info.setAttribute('aria-label', t('crea.info_tip'));
    testa.append(iconaTipo, nodo('span', 'type-name', tipo.nome()), info, nodo('span', 'type-pallino'));
    card.append(testa, nodo('div', 'type-desc small', tipo.desc()));
    const motivo = motivoTipo(tipo, condizioni);
    if (motivo !== '') {
      card.classList.add('disabled');
      card.append(nodo('div', 'type-motivo small', motivo || t('crea.non_disponibile')));
    } else {
      card.classList.add('scegli');
      card.tabIndex = 0;
      card.setAttribute('role', 'radio');
      card.setAttribute('aria-checked', 'false');
      const scelto = () => {
        for (const altra of box.querySelectorAll('.type-card')) {
          altra.classList.toggle('sel', altra === card);
          if (altra.hasAttribute('role')) altra.setAttribute('aria-checked', String(altra === card));
        }
        scegli(tipo.id);
      };
      card.addEventListener('click', scelto);
      card.addEventListener('keydown', (evento) => {
        if (evento.target !== card || (evento.key !== 'Enter' && evento.key !== ' ')) return;
        evento.preventDefault();
        scelto();
      });
    }
    box.append(card);
  }
}

function disegnaTipiOnboarding(connected) {
  const condizioni = { collegato: connected, autenticato: connected, raggiungibile: connected };
  renderTypes(condizioni, $('onboarding-tipi'), apriCreazioneDalTipo);
  aggiornaTipiOnboarding();
}

async function aggiornaTipiOnboarding() {
  const condizioni = await statoTipiCloud();
  if ($('onboarding').classList.contains('hidden')) return;
  renderTypes(condizioni, $('onboarding-tipi'), apriCreazioneDalTipo);
}

function disegnaStepperCreazione() {
  const voci = FASI.map((fase, i) => {
    const voce = nodo('li', '');
    voce.classList.toggle('attivo', i === faseCorrente);
    voce.classList.toggle('fatto', i < faseCorrente);
    voce.append(nodo('span', 'stepper-n', String(i + 1)), ' ', nodo('span', 'stepper-lbl', fase.label()));
    return voce;
  });
  $('create-stepper').replaceChildren(...voci);
}

function passoCreazione(i) {
  faseCorrente = Math.min(3, Math.max(0, i));
  FASI.forEach((fase, indice) => $(fase.box).classList.toggle('hidden', indice !== faseCorrente));
  disegnaStepperCreazione();
  $('create-err').textContent = '';
  segnaChiusura($('create-close'), false);
  const fase = FASI_WIZARD[faseCorrente];
  if (fase === 'conferma') aggiornaRiepilogoCreazione();
  if (fase === 'storage' && tipoScelto !== 'byo') mostraDestinazioneFissa();
  if (fase === 'disco') aggiornaAvantiDisco();
}

function creaTornaAiTipi() {
  tipoScelto = null;
  supportoScelto = null;
  supportoNome = '';
  $('crea-avanti-1').disabled = true;
  passoCreazione(0);
}

function segnaModoScelto() {
  for (const id of ['create-cached', 'create-online']) {
    $(id).closest('.scelta-modo').classList.toggle('sel', $(id).checked);
  }
}

function scegliTipoDisco(id) {
  tipoScelto = id;
  supportoScelto = null;
  supportoNome = '';
  $('create-mode-row').classList.toggle('hidden', id === 'local');
  $('create-cached').checked = false;
  $('create-online').checked = false;
  segnaModoScelto();
  aggiornaAvantiDisco();
  $('crea-avanti-1').disabled = false;
  disegnaStepperCreazione();
}

const nomeUsato = (nome) => diskNames.includes(nome.trim().toLowerCase());
const nameValid = (nome) => nome.trim() !== '' && !nomeUsato(nome);

function aggiornaAvantiDisco() {
  const nome = $('create-name').value;
  const modoServe = !$('create-mode-row').classList.contains('hidden');
  const modoScelto = $('create-cached').checked || $('create-online').checked;
  $('crea-avanti-3').disabled = !(nameValid(nome) && (!modoServe || modoScelto));
  $('create-nome-msg').textContent = nome.trim() !== '' && nomeUsato(nome) ? t('crea.nome_esistente') : '';
}

function rigaRiepilogo(etichetta, valore) {
  const riga = nodo('div', 'riepilogo-riga');
  riga.append(nodo('span', 'm-lbl', etichetta), nodo('span', 'm-val', valore));
  return riga;
}

function aggiornaRiepilogoCreazione() {
  const tipo = tipoDi(tipoScelto);
  if (!tipo) return;
  const righe = [rigaRiepilogo(t('crea.riepilogo.dove'), tipo.nome())];
  if (tipo.id === 'byo') righe.push(rigaRiepilogo(t('crea.riepilogo.presso'), supportoNome));
  const byte = dimensioneInserita('create-size', 'create-size-unit');
  if (typeof byte === 'number') righe.push(rigaRiepilogo(t('crea.dimensione'), fmt(byte)));
  if (tipo.id !== 'local') {
    righe.push(rigaRiepilogo(t('crea.modo.titolo'),
      $('create-cached').checked ? t('crea.modo.offline') : t('crea.modo.online')));
  }
  $('create-riepilogo').replaceChildren(...righe);
}

function mostraFacciaStorage(byo) {
  for (const el of document.querySelectorAll('.f2-byo')) el.classList.toggle('hidden', !byo);
  for (const el of document.querySelectorAll('.f2-fissa')) el.classList.toggle('hidden', byo);
}

async function mostraDestinazioneFissa() {
  mostraFacciaStorage(false);
  if (byoOspite === 'creazione') byoTrasloca('modale');
  $('crea-avanti-2').disabled = false;
  $('crea-avanti-2').textContent = t('dlg.continua');
  $('crea-avanti-2').setAttribute('data-i18n', 'dlg.continua');
  const tipo = tipoDi(tipoScelto);
  const card = nodo('div', 'type-card sel dest-fissa');
  const testa = nodo('div', 'type-head');
  const iconaTipo = nodo('span', 'type-icon');
  iconaTipo.append(icona(tipo.icona, 18));
  testa.append(iconaTipo, nodo('span', 'type-name', tipo.nome()), nodo('span', 'type-pallino'));
  const dove = nodo('div', 'dest-dove small muted hidden');
  const { el, metrica } = rigaMetriche();
  const libero = metrica(t('disco.metrica.disponibile'), t('ui.caricamento'));
  libero.classList.add('m-ignoto');
  card.append(testa, dove, el);
  $('create-dest-fissa').replaceChildren(card);
  const giro = ++destGiro;
  const nonComunicato = () => {
    libero.querySelector('.m-val').textContent = t('disco.metrica.non_comunicato');
    libero.title = t('disco.metrica.non_comunicato.tip');
    libero.classList.add('m-ignoto');
  };
  try {
    const risposta = await invoke('spazio_destinazione', { space: tipo.space });
    if (giro !== destGiro) return;
    if (risposta && risposta.dove) {
      dove.textContent = risposta.dove;
      dove.classList.remove('hidden');
    }
    if (risposta && typeof risposta.libero === 'number') {
      libero.querySelector('.m-val').textContent = fmt(risposta.libero);
      libero.classList.remove('m-ignoto');
    } else {
      nonComunicato();
    }
  } catch {
    if (giro === destGiro) nonComunicato();
  }
}

async function openCreatePanel() {
  $('create-err').textContent = '';
  $('create-name').value = $('new-name').value.trim();
  $('create-size').value = '1';
  creaDaOnboarding = false;
  creaTornaAiTipi();
  $('create-overlay').classList.remove('hidden');
  $('create-types').replaceChildren(nodo('p', 'small muted', t('crea.verifico_cloud')));
  const condizioni = await statoTipiCloud();
  renderTypes(condizioni, $('create-types'), scegliTipoDisco);
}

async function apriPassoDisco(tipo) {
  scegliTipoDisco(tipo);
  passoCreazione(0);
  if (!await avantiCreazione()) closeCreate();
}

function apriCreazioneDalTipo(tipo) {
  $('create-name').value = '';
  $('create-size').value = '1';
  $('create-err').textContent = '';
  creaDaOnboarding = true;
  $('create-overlay').classList.remove('hidden');
  apriPassoDisco(tipo);
}

function closeCreate() {
  $('create-overlay').classList.add('hidden');
  creaDaOnboarding = false;
  supportoScelto = null;
}

function creaIndietro() {
  annullaSceltaSupporto();
  closeCreate();
}

async function avantiCreazione() {
  const fase = FASI_WIZARD[faseCorrente];
  if (fase === 'tipo') {
    if (!tipoScelto) return false;
    passoCreazione(1);
    if (tipoScelto === 'byo') mostraSceltaSupporto('creazione');
    return true;
  }
  if (fase === 'storage') {
    if (tipoScelto === 'byo' && byoProvider) {
      await confermaFornitore();
      return false;
    }
    if (tipoScelto === 'byo' && !supportoScelto) return false;
    passoCreazione(2);
    $('create-name').focus();
    return true;
  }
  if (fase === 'disco') {
    if (!nameValid($('create-name').value)) {
      $('create-err').textContent = t('crea.manca_nome');
      return false;
    }
    if ($('crea-avanti-3').disabled) return false;
    if (!dimensioneCreazioneValida()) return false;
    passoCreazione(3);
    return true;
  }
  return false;
}

function indietroCreazione() {
  const fase = FASI_WIZARD[faseCorrente];
  if (fase === 'storage' && tipoScelto === 'byo' && byoProvider) {
    byoTornaAllElenco();
    return;
  }
  if (fase === 'tipo' || creaDaOnboarding) {
    creaIndietro();
    return;
  }
  if (fase === 'storage') annullaSceltaSupporto();
  passoCreazione(faseCorrente - 1);
}

function createName() {
  const nome = $('create-name').value.trim();
  if (nome === '') return { errore: t('crea.manca_nome') };
  if (nomeUsato(nome)) return { errore: t('crea.nome_usato') };
  return { nome };
}

// A size that could not be declared is refused before the disk exists, so none is left without it.
function dimensioneCreazioneValida() {
  if (dimensioneInserita('create-size', 'create-size-unit') !== undefined) return true;
  $('create-err').textContent = t('crea.dimensione.non_valida', { massimo: fmt(DIM_MASSIMA_BYTE) });
  return false;
}

function comandoCreazione(nome) {
  const ephemeral = $('create-online').checked;
  if (tipoScelto === 'velmora') return invoke('create_velmora_disk', { name: nome, ephemeral });
  if (tipoScelto === 'local') return invoke('create_disk', { name: nome });
  return invoke('create_byo_disk',
    { name: nome, backends: [supportoScelto], data: 1, parity: 0, ephemeral });
}

async function creaDisco() {
  $('create-err').textContent = '';
  const tipo = tipoDi(tipoScelto);
  if (!tipo) return;
  const { nome, errore } = createName();
  if (errore) {
    $('create-err').textContent = errore;
    return;
  }
  if (tipo.id === 'byo' && !supportoScelto) {
    passoCreazione(1);
    return;
  }
  if (!dimensioneCreazioneValida()) return;
  try {
    await comandoCreazione(nome);
  } catch (e) {
    mostraErrore('create-err', e);
    if (tipo.id === 'byo') dimenticaSupportoConSegreti();
    return;
  } finally {
    if (tipo.id === 'byo') dimenticaSegreti(byoConfigurato && byoConfigurato.id);
  }
  await applicaDimensioneCreazione(nome, tipo.space);
  closeCreate();
  await loadDisks();
}

// Once the storage was handed over and answered, only the fields that are not secret stay.
function dimenticaSegreti(id) {
  const stato = id ? byoStati[id] : null;
  if (!stato || !stato.valori) return;
  for (const chiave of campiSegreti(providerDi(id))) delete stato.valori[chiave];
}

// A refused creation keeps no password of the storage in the page: the storage step asks for it
// again, its other fields still filled.
function dimenticaSupportoConSegreti() {
  const id = byoConfigurato && byoConfigurato.id;
  if (!id || campiSegreti(providerDi(id)).size === 0) return;
  dimenticaSegreti(id);
  supportoScelto = null;
  supportoNome = '';
  byoConfigurato = null;
}

// The chooser's elements, in the wizard or in the modal.
function byoTrasloca(ospite) {
  byoOspite = ospite;
  if (ospite === 'creazione') {
    for (const id of BYO_PEZZI) $('create-provider-azioni').before($(id));
    $('byo-create').classList.add('hidden');
  } else {
    const box = $('byo-overlay').querySelector('.box');
    for (const id of BYO_PEZZI) box.append($(id));
    $('byo-create').classList.remove('hidden');
  }
}

function mostraSceltaSupporto(ospite) {
  byoProvider = null;
  byoOauthLinked = false;
  supportoAccount = '';
  byoConfigurato = null;
  supportoScelto = null;
  if (ospite === 'creazione') {
    $('crea-avanti-2').textContent = t('dlg.continua');
    $('crea-avanti-2').setAttribute('data-i18n', 'dlg.continua');
    mostraFacciaStorage(true);
  }
  byoTrasloca(ospite);
  scriviByoMsg('', 'small');
  renderByoProviders();
  byoShowProviders();
  aggiornaAvantiFornitore();
  aggiornaStatiOauth();
}

function scriviByoMsg(testo, classi) {
  const riga = $('byo-msg');
  riga.className = classi;
  riga.removeAttribute('data-errore-grezzo');
  riga.textContent = testo;
}

function makeByoCard(p) {
  const card = nodo('div', 'byo-card');
  card.dataset.provider = p.id;
  const testa = nodo('div', 'type-head');
  const iconaP = nodo('span', 'type-icon');
  iconaP.append(icona(p.icona, 18));
  testa.append(iconaP, nodo('span', 'type-name', p.nome()));
  if (p.available) testa.append(nodo('span', 'type-pallino'));
  const prot = nodo('span', `prot-badge ${p.prot.classe}`, p.prot.label());
  prot.title = p.prot.tip();
  card.append(testa, nodo('div', 'type-desc small', p.desc()), prot);
  const stato = byoStati[p.id];
  if (stato) {
    const testo = stato.tipo === 'collegato' ? t('byo.stato.collegato') : t('byo.stato.impostato');
    card.append(nodo('span', 'byo-stato small', stato.account ? `${testo} · ${stato.account}` : testo));
  }
  if (byoConfigurato && byoConfigurato.id === p.id) card.classList.add('sel');
  if (!p.available) {
    card.classList.add('disabled');
    card.append(nodo('span', 'badge', t('byo.prossimamente')));
    return card;
  }
  card.tabIndex = 0;
  card.setAttribute('role', 'button');
  const apri = () => {
    if (byoConnecting) return;
    byoOauthLinked = Boolean(byoStati[p.id] && byoStati[p.id].tipo === 'collegato');
    for (const altra of $('byo-providers').querySelectorAll('.byo-card')) altra.classList.toggle('sel', altra === card);
    openProviderForm(p.id);
  };
  card.addEventListener('click', apri);
  card.addEventListener('keydown', (evento) => {
    if (evento.key !== 'Enter' && evento.key !== ' ') return;
    evento.preventDefault();
    apri();
  });
  return card;
}

function renderByoProviders() {
  const oauth = BYO_PROVIDERS.filter((p) => p.oauth).map(makeByoCard);
  const altri = nodo('details', '');
  altri.id = 'byo-more';
  // Drawn again when the providers' states arrive: the list the user opened stays open.
  altri.open = Boolean($('byo-more')?.open);
  altri.append(nodo('summary', 'small', t('byo.altri_provider')),
    ...BYO_PROVIDERS.filter((p) => p.fields).map(makeByoCard));
  $('byo-providers').replaceChildren(...oauth, altri);
}

function byoShowProviders() {
  $('byo-step-form').classList.add('hidden');
  $('byo-step-provider').classList.remove('hidden');
  segnaChiusura($('byo-modal-close'), false);
}

function byoShowForm() {
  $('byo-step-provider').classList.add('hidden');
  $('byo-step-form').classList.remove('hidden');
  if (byoOspite === 'modale') segnaChiusura($('byo-modal-close'), true);
}

function openProviderForm(id) {
  const p = providerDi(id);
  byoProvider = id;
  $('byo-form-title').replaceChildren(icona(p.icona, 18), ' ', p.nome());
  $('byo-form-desc').textContent = p.desc();
  const campi = [];
  if (p.oauth) {
    campi.push(nodo('p', 'small muted', byoOauthLinked ? t('byo.oauth.gia_collegato') : t('byo.oauth.nota')));
  } else {
    const salvati = (byoStati[id] && byoStati[id].valori) || {};
    for (const campo of p.fields) {
      const input = document.createElement('input');
      input.className = 'byo-f';
      input.dataset.key = campo.key;
      input.type = campo.secret ? 'password' : 'text';
      input.autocomplete = 'off';
      input.placeholder = campo.hint ? `${campo.label()} (${campo.hint})` : campo.label();
      input.setAttribute('aria-label', campo.label());
      input.value = salvati[campo.key] || '';
      input.addEventListener('input', aggiornaAvantiFornitore);
      campi.push(input);
    }
  }
  $('byo-fields').replaceChildren(...campi);
  $('byo-create').textContent = t('byo.usa_supporto');
  if (byoOspite === 'creazione') {
    const chiave = p.oauth ? 'byo.collega' : 'byo.imposta';
    $('crea-avanti-2').textContent = t(chiave /*i18n-ok: one of the two literal keys above*/);
    $('crea-avanti-2').setAttribute('data-i18n', chiave);
  }
  scriviByoMsg('', 'small');
  byoShowForm();
  aggiornaAvantiFornitore();
  const primo = $('byo-step-form').querySelector('input, button');
  if (primo) primo.focus();
}

function byoCollect() {
  const valori = {};
  const p = providerDi(byoProvider);
  const segreti = campiSegreti(p);
  for (const input of $('byo-fields').querySelectorAll('.byo-f')) {
    valori[input.dataset.key] = segreti.has(input.dataset.key) ? input.value : input.value.trim();
  }
  return valori;
}

function byoFormValid() {
  const p = providerDi(byoProvider);
  if (!p) return false;
  return p.oauth ? true : p.validate(byoCollect()) === '';
}

function aggiornaAvantiFornitore() {
  const pronto = byoProvider !== null && byoFormValid();
  if (byoOspite === 'creazione') {
    $('crea-avanti-2').disabled = byoProvider !== null ? !pronto : byoConfigurato === null;
  }
  $('byo-create').disabled = !pronto;
}

async function aggiornaStatiOauth() {
  for (const p of BYO_PROVIDERS.filter((voce) => voce.oauth)) {
    try {
      const collegato = await invoke('oauth_linked', { provider: p.id });
      if (collegato && !byoStati[p.id]) byoStati[p.id] = { tipo: 'collegato', account: '' };
      if (!collegato && byoStati[p.id] && byoStati[p.id].tipo === 'collegato') delete byoStati[p.id];
    } catch {
      // That provider's state stays as it was.
    }
  }
  if (byoConfigurato && !byoStati[byoConfigurato.id]) {
    byoConfigurato = null;
    supportoScelto = null;
    supportoNome = '';
  }
  if (!$('byo-step-provider').classList.contains('hidden')) renderByoProviders();
  aggiornaAvantiFornitore();
}

async function autorizzaFornitore(p) {
  try {
    if (await invoke('oauth_linked', { provider: p.id })) {
      byoOauthLinked = true;
      return true;
    }
  } catch {
    // Asked again through the browser.
  }
  scriviByoMsg(t('oauth.attesa'), 'small muted');
  byoConnecting = true;
  $('byo-providers').classList.add('attende');
  try {
    const risposta = await invoke(p.oauth.connectCmd);
    supportoAccount = (risposta && risposta.account_label) || '';
    byoOauthLinked = true;
    scriviByoMsg('', 'small');
    return true;
  } catch (e) {
    $('byo-msg').className = 'small err';
    mostraErrore('byo-msg', e);
    return false;
  } finally {
    byoConnecting = false;
    $('byo-providers').classList.remove('attende');
  }
}

function annullaSceltaSupporto() {
  if (!byoConnecting || !byoProvider) return;
  const p = providerDi(byoProvider);
  if (p && p.oauth) invoke(`${p.oauth.connectCmd}_cancel`).catch(() => {});
}

async function consegnaSupportoScelto() {
  const p = providerDi(byoProvider);
  if (p.oauth) {
    if (!byoOauthLinked && !await autorizzaFornitore(p)) return null;
    return p.toBackend();
  }
  const valori = byoCollect();
  const motivo = p.validate(valori);
  if (motivo !== '') {
    scriviByoMsg(motivo, 'small err');
    return null;
  }
  return p.toBackend(valori);
}

async function confermaFornitore() {
  const p = providerDi(byoProvider);
  const supporto = await consegnaSupportoScelto();
  if (!supporto) return;
  if (byoOspite === 'modale') {
    annullaSceltaSupporto();
    byoFineCollegamento(supporto);
    return;
  }
  supportoScelto = supporto;
  supportoNome = supportoAccount ? `${p.nome()} — ${supportoAccount}` : p.nome();
  byoStati[p.id] = p.oauth ? { tipo: 'collegato', account: supportoAccount }
    : { tipo: 'impostato', account: '', valori: byoCollect() };
  byoConfigurato = { id: p.id, tipo: byoStati[p.id].tipo, account: supportoAccount };
  byoTornaAllElenco();
}

function byoTornaAllElenco() {
  annullaSceltaSupporto();
  byoProvider = null;
  // What was typed lives in byoStati; the panel's inputs go with the panel.
  $('byo-fields').replaceChildren();
  byoOauthLinked = Boolean(byoConfigurato && byoStati[byoConfigurato.id]
    && byoStati[byoConfigurato.id].tipo === 'collegato');
  if (byoOspite === 'creazione') {
    $('crea-avanti-2').textContent = t('dlg.continua');
    $('crea-avanti-2').setAttribute('data-i18n', 'dlg.continua');
  }
  renderByoProviders();
  byoShowProviders();
  aggiornaAvantiFornitore();
}

function byoFineCollegamento(supporto) {
  const risolvi = byoRisolvi;
  byoRisolvi = null;
  $('byo-overlay').classList.add('hidden');
  if (supporto && byoProvider) dimenticaSegretiDopo(byoProvider);
  if (risolvi) risolvi(supporto);
}

// The modal's caller answers once its command ran; the typed secrets go then.
function dimenticaSegretiDopo(id) {
  const p = providerDi(id);
  if (!p.fields) return;
  byoStati[id] = { tipo: 'impostato', account: '', valori: byoCollect() };
  for (const chiave of campiSegreti(p)) delete byoStati[id].valori[chiave];
}

function closeByoModal() {
  annullaSceltaSupporto();
  byoFineCollegamento(null);
}

function byoCloseOrBack() {
  if (byoProvider && !$('byo-step-form').classList.contains('hidden')) byoTornaAllElenco();
  else closeByoModal();
}

function apriCollegamentoSupporto() {
  return new Promise((resolve) => {
    byoRisolvi = resolve;
    mostraSceltaSupporto('modale');
    $('byo-modal-title').textContent = t('byo.titolo');
    $('byo-overlay').classList.remove('hidden');
  });
}

function escDellaPagina(evento) {
  if (evento.key !== 'Escape' || !$('confirm-overlay').classList.contains('hidden')) return;
  if (!$('info-popup').classList.contains('hidden')) {
    $('info-popup').classList.add('hidden');
  } else if (!$('byo-overlay').classList.contains('hidden')) {
    byoCloseOrBack();
  } else if (!$('create-overlay').classList.contains('hidden')) {
    creaIndietro();
  } else if (!chiudiOverlay() && drawerAperto()) {
    closeAccountDrawer();
  }
}

function collegaCreazione() {
  for (const b of document.querySelectorAll('[data-passo-avanti]')) b.addEventListener('click', avantiCreazione);
  for (const b of document.querySelectorAll('[data-passo-indietro]')) b.addEventListener('click', indietroCreazione);
  $('create-close').addEventListener('click', creaIndietro);
  $('create-name').addEventListener('input', () => {
    $('create-err').textContent = '';
    aggiornaAvantiDisco();
  });
  $('create-name').addEventListener('keydown', (evento) => { if (evento.key === 'Enter') evento.preventDefault(); });
  for (const id of ['create-cached', 'create-online']) {
    $(id).addEventListener('change', () => {
      segnaModoScelto();
      aggiornaAvantiDisco();
      aggiornaRiepilogoCreazione();
    });
  }
  for (const id of ['create-size', 'create-size-unit']) {
    $(id).addEventListener('input', () => {
      $('create-err').textContent = '';
      aggiornaRiepilogoCreazione();
    });
  }
  $('create-go').addEventListener('click', creaDisco);
  $('info-close').addEventListener('click', () => $('info-popup').classList.add('hidden'));
  $('byo-modal-close').addEventListener('click', byoCloseOrBack);
  $('byo-create').addEventListener('click', confermaFornitore);
  document.addEventListener('keydown', escDellaPagina);
}

// ---------------------------------------------------------------------------------------------
// The cloud account: its chip, the enrolment, the account drawer and two-step verification

// The policy's number is what is stored and exchanged; the words exist only on screen.
const MFA_POLITICHE = ['mfa.politica.0', 'mfa.politica.1', 'mfa.politica.2', 'mfa.politica.3',
  'mfa.politica.4'];
const ETICHETTE_CHIUSURA = {
  keep: () => t('chiusura.keep'), lock: () => t('chiusura.lock'), quit: () => t('chiusura.quit'),
};
const SEZIONI_DRAWER = ['sec-pw', 'sec-rk', 'sec-mfa', 'sec-chiusura'];
const PASSKEY_SENZA_NOME = 'Passkey';

let cloudAbilitato = false;
let drawerFocusPrec = null;

function erroreInRiga(id, e) {
  $(id).className = 'small err';
  mostraErrore(id, e);
}

// Passkeys and trusted computers carry their dates in the interface language.
const dataNellaLingua = (secondi) =>
  new Date(Number(secondi) * 1000).toLocaleDateString(localeUtente());

function etichettaChiusura(codice) {
  const etichetta = Object.hasOwn(ETICHETTE_CHIUSURA, codice) ? ETICHETTE_CHIUSURA[codice]
    : ETICHETTE_CHIUSURA.keep;
  return etichetta();
}

const fraseMfa = (politica) =>
  t(MFA_POLITICHE[politica] || MFA_POLITICHE[0] /*i18n-ok: a key of MFA_POLITICHE*/);

// The link as cloud_status tells it; a failure counts as not linked. `errore` says why an
// unlock left a linked install without its account.
async function leggiCollegamento() {
  try {
    const stato = await invoke('cloud_status');
    const collegato = Boolean(stato && stato.connected === true);
    return {
      collegato,
      online: collegato && stato.online === true,
      email: (stato && stato.email) || '',
      errore: (stato && stato.errore) || null,
    };
  } catch {
    return null;
  }
}

// Only asked online; a failure counts as verified, so no warning is made up.
async function emailVerificata() {
  try {
    return await invoke('email_verified') !== false;
  } catch {
    return true;
  }
}

async function refreshCloudStatus() {
  const link = await leggiCollegamento();
  cloudAbilitato = Boolean(link && link.collegato);
  const collegato = cloudAbilitato;
  let stato = t('account.cloud.non_attivo');
  if (link && !collegato) stato = t('cloud.stato.non_attivo');
  else if (collegato && link.online) stato = t('cloud.stato.attivo', { email: link.email });
  else if (collegato) stato = t('cloud.stato.offline', { email: link.email });
  $('cloud-status').textContent = stato;
  $('sec-mfa').classList.toggle('hidden', !collegato);
  $('sec-pericolo').classList.toggle('hidden', !collegato);
  $('cloud-disconnect').disabled = !collegato;
  const verificata = !(collegato && link.online) || await emailVerificata();
  $('verify-banner').classList.toggle('hidden', verificata);
}

async function refreshAccountBar() {
  const link = await leggiCollegamento();
  const collegato = Boolean(link && link.collegato);
  cloudAbilitato = collegato;
  const online = collegato && link.online;
  const daVerificare = online && !await emailVerificata();
  const chip = $('cloud-chip');
  chip.classList.toggle('connected', collegato);
  chip.classList.toggle('unverified', daVerificare);
  $('menu-verify').classList.toggle('hidden', !daVerificare);
  mostraCloudNonCollegato(link);
  if (!collegato) {
    if (link && link.errore) {
      chip.replaceChildren(icona('alert-triangle'), ' ', t('cloud.ko.chip', { email: link.email }));
      chip.title = testoInLinea(link.errore);
    } else {
      chip.replaceChildren(t('header.cloud.abilita'));
      chip.removeAttribute('title');
    }
    $('cloud-menu').classList.add('hidden');
    chip.setAttribute('aria-expanded', 'false');
    return;
  }
  const parti = [icona(online ? 'cloud' : 'cloud-off'), ' ', link.email];
  if (!online) parti.push(' (offline)');
  if (daVerificare) parti.push(' ', icona('alert-triangle'));
  chip.replaceChildren(...parti);
  chip.title = daVerificare ? `${link.email} — ${t('menu.verifica_email')}` : link.email;
}

// An unlock that left the linked account out: a banner over the disks while it lasts, and a
// dialog once for each failure.
let cloudKoAvvisato = '';
function mostraCloudNonCollegato(link) {
  const errore = link && !link.collegato ? link.errore : null;
  $('cloud-ko-banner').classList.toggle('hidden', !errore);
  if (!errore) return;
  const valori = { email: link.email, errore: testoInLinea(errore) };
  $('cloud-ko-testo').textContent = t('cloud.ko.banner', valori);
  // A refused password is the account's from before: asked for, it makes the two one again.
  const rifiutata = codiceErrore(errore, 'err.cloud.pw_errata');
  $('cloud-ko-btn').onclick = () => (rifiutata ? apriRicollega(link.email) : apriIscrizione(link.email));
  if (cloudKoAvvisato === link.email + errore) return;
  cloudKoAvvisato = link.email + errore;
  if (rifiutata) apriRicollega(link.email);
  else infoDialog(t('cloud.ko.msg', valori), { title: t('cloud.ko.titolo') });
}

function svuotaRicollega() {
  $('relink-cloud-pw').value = '';
  $('relink-pw').value = '';
}

function apriRicollega(email) {
  svuotaRicollega();
  scriviRiga('relink-msg', '');
  $('relink-testo').textContent = t('relink.testo', { email });
  if ($('relink-overlay').classList.contains('hidden')) apriOverlay('relink-overlay', svuotaRicollega);
  $('relink-cloud-pw').focus();
}

async function confermaRicollega() {
  const cloudPassword = $('relink-cloud-pw').value;
  const password = $('relink-pw').value;
  if (cloudPassword === '' || password === '') return;
  scriviRiga('relink-msg', '');
  $('relink-ok').disabled = true;
  try {
    await invoke('cloud_relink', { cloudPassword, password });
  } catch (e) {
    erroreInRiga('relink-msg', e);
    return;
  } finally {
    $('relink-ok').disabled = false;
  }
  chiudiOverlay('relink-overlay');
  await riallineaCloud({ dischi: true });
}

function annullaRicollega() {
  chiudiOverlay('relink-overlay');
  infoDialog(t('relink.annullato'));
}

// After an account change, always in this order: the drawer, the chip, then the disks.
async function riallineaCloud({ dischi = false } = {}) {
  if (drawerAperto()) await refreshCloudStatus();
  await refreshAccountBar();
  if (dischi) await loadDisks();
}

function nascondiMenuCloud() {
  $('cloud-menu').classList.add('hidden');
  $('cloud-chip').setAttribute('aria-expanded', 'false');
}

async function clicChip(evento) {
  evento.stopPropagation();
  const link = await leggiCollegamento();
  if (!link || !link.collegato) {
    if (link && codiceErrore(link.errore, 'err.cloud.pw_errata')) apriRicollega(link.email);
    else apriIscrizione(link ? link.email : '');
    return;
  }
  const menu = $('cloud-menu');
  const apri = menu.classList.contains('hidden');
  menu.classList.toggle('hidden', !apri);
  $('cloud-chip').setAttribute('aria-expanded', String(apri));
  if (apri) menu.querySelector('button:not(.hidden)').focus();
}

// `email`: the account of a link an unlock could not sign in to, filled in.
function apriIscrizione(email = '') {
  nascondiMenuCloud();
  scriviRiga('enroll-msg', '');
  scriviRiga('enroll-manca', '');
  $('cloud-pw').value = '';
  if (email) $('cloud-email').value = email;
  if ($('enroll-overlay').classList.contains('hidden')) {
    apriOverlay('enroll-overlay', () => { $('cloud-pw').value = ''; });
  }
  $(email ? 'cloud-pw' : 'cloud-email').focus();
}

async function abilitaCloud() {
  scriviRiga('enroll-msg', '');
  scriviRiga('enroll-manca', '');
  const email = $('cloud-email').value.trim();
  const password = $('cloud-pw').value;
  if (email === '' || password === '') {
    scriviRiga('enroll-manca', t('cloud.manca_credenziali'));
    return;
  }
  try {
    await invoke('cloud_connect', { email, password });
  } catch (e) {
    erroreInRiga('enroll-msg', e);
    return;
  }
  $('cloud-pw').value = '';
  chiudiOverlay('enroll-overlay');
  await riallineaCloud({ dischi: true });
}

async function confirmDisconnect(dalDrawer) {
  const conferma = await confirmDialog({
    title: t('cloud.scollega.titolo'),
    message: t('cloud.scollega.msg'),
    confirmText: t('dlg.scollega'),
    danger: true,
  });
  if (!conferma) return;
  if (dalDrawer) scriviRiga('cloud-msg', '');
  try {
    await invoke('cloud_disconnect');
  } catch (e) {
    if (dalDrawer) erroreInRiga('cloud-msg', e);
    return;
  }
  await riallineaCloud({ dischi: true });
}

// Codes hold upper-case letters only and are compared exactly.
function codiceInMaiuscolo() {
  const campo = $('verify-code');
  const maiuscolo = campo.value.toUpperCase();
  if (maiuscolo === campo.value) return;
  const { selectionStart: inizio, selectionEnd: fine } = campo;
  campo.value = maiuscolo;
  campo.setSelectionRange(inizio, fine);
}

async function inviaCodiceVerifica() {
  scriviRiga('cloud-msg', '');
  try {
    await invoke('request_email_verification');
  } catch (e) {
    erroreInRiga('cloud-msg', e);
    return;
  }
  await infoDialog(t('verifica.codice_inviato'));
}

async function confermaCodiceVerifica() {
  scriviRiga('cloud-msg', '');
  const code = $('verify-code').value.trim().toUpperCase();
  if (code === '') {
    scriviRiga('cloud-msg', t('verifica.manca_codice_email'));
    return;
  }
  try {
    await invoke('confirm_email', { code });
  } catch (e) {
    erroreInRiga('cloud-msg', e);
    return;
  }
  $('verify-code').value = '';
  await riallineaCloud();
  await infoDialog('Email verificata. Grazie!' /*i18n-ok: a fixed text of the verification*/);
}

// Tabs: the bar's button for `id` is marked, and only its panel shows.
function mostraScheda(navId, id) {
  for (const b of $(navId).querySelectorAll('[data-tab]')) {
    const scelta = b.dataset.tab === id;
    b.classList.toggle('attivo', scelta);
    b.setAttribute('aria-selected', String(scelta));
    $(b.dataset.tab).classList.toggle('hidden', !scelta);
  }
}

// Arrows move along the bar as the keyboard expects of tabs; a hidden tab is passed over.
function frecceSchede(navId, evento) {
  if (evento.key !== 'ArrowRight' && evento.key !== 'ArrowLeft') return;
  const schede = [...$(navId).querySelectorAll('[data-tab]')].filter((b) => !b.classList.contains('hidden'));
  const indice = schede.indexOf(document.activeElement);
  if (indice < 0) return;
  evento.preventDefault();
  const passo = evento.key === 'ArrowRight' ? 1 : schede.length - 1;
  const prossima = schede[(indice + passo) % schede.length];
  mostraScheda(navId, prossima.dataset.tab);
  prossima.focus();
}

function collegaSchede() {
  for (const navId of ['account-tab', 'disk-tab']) {
    for (const b of $(navId).querySelectorAll('[data-tab]')) {
      b.addEventListener('click', () => mostraScheda(navId, b.dataset.tab));
    }
    $(navId).addEventListener('keydown', (evento) => frecceSchede(navId, evento));
  }
}

const mostraTabAccount = (id) => mostraScheda('account-tab', id);

function scriviStato(id, testo, ok) {
  $(id).textContent = testo;
  $(id).classList.toggle('ok-stato', ok);
}

function scriviStatoMfa(passkey) {
  const attiva = passkey.length > 0;
  scriviStato('mfa-stato-riga', attiva ? t('mfa.riga.attiva') : t('mfa.riga.assente'), attiva);
}

// The words on the Security rows, read without expanding anything.
async function aggiornaStatiAccount() {
  try {
    const impostata = await invoke('has_recovery') === true;
    scriviStato('rk-stato-riga', impostata ? t('rk.riga.configurata') : t('rk.riga.assente'), impostata);
  } catch {
    scriviStato('rk-stato-riga', '', false);
  }
  if (!cloudAbilitato) {
    scriviStato('mfa-stato-riga', '', false);
    return;
  }
  try {
    scriviStatoMfa((await invoke('mfa_stato')).passkey || []);
  } catch {
    scriviStato('mfa-stato-riga', '', false);
  }
}

const drawerAperto = () => $('account-drawer').classList.contains('open');

function openAccountDrawer({ sezione = null, soloLocale = null } = {}) {
  const ridotto = soloLocale === null ? !cloudAbilitato : soloLocale;
  if (!drawerAperto()) drawerFocusPrec = document.activeElement;
  nascondiMenuCloud();
  scriviRiga('cloud-msg', '');
  $('drawer-title').textContent = ridotto ? t('drawer.questo_pc') : t('drawer.account_velmora');
  for (const id of ['sec-stato', 'sec-pericolo', 'sec-mfa']) $(id).classList.toggle('hidden', ridotto);
  $('privacy-riga-condizioni').classList.toggle('hidden', CAPACITA.beta !== true);
  const scheda = sezione ? $(sezione).closest('[role="tabpanel"]').id : 'tab-account';
  mostraTabAccount(scheda);
  aggiornaStatiAccount();
  $('account-drawer').classList.add('open');
  $('drawer-scrim').classList.add('open');
  if (!ridotto) refreshCloudStatus();
  refreshCloseAction();
  for (const id of SEZIONI_DRAWER) $(id).open = id === sezione;
  const fuoco = sezione ? $(sezione).querySelector('input, select, button') : null;
  (fuoco || $('drawer-close')).focus();
}

const openCloudPanel = (opzioni = {}) => openAccountDrawer({ ...opzioni, soloLocale: false });

// Nothing typed in the drawer outlives it: passwords and a recovery key just shown go.
function closeAccountDrawer() {
  $('account-drawer').classList.remove('open');
  $('drawer-scrim').classList.remove('open');
  clearPwFields();
  $('rk-cur').value = '';
  $('rk-value').textContent = '';
  $('rk-result').classList.add('hidden');
  for (const id of SEZIONI_DRAWER) $(id).open = false;
  if (drawerFocusPrec && document.contains(drawerFocusPrec)) drawerFocusPrec.focus();
  drawerFocusPrec = null;
}

function scriviMfa(testo, ok = false) {
  scriviRiga('mfa-msg', testo, ok ? 'small ok-msg' : 'small err');
}

function rigaMfa(nomeIcona, testo, etichetta, azione) {
  const riga = nodo('div', 'mfa-riga');
  const descrizione = nodo('span', 'mfa-riga-testo small');
  descrizione.append(icona(nomeIcona), ' ', testo);
  const b = bottone(etichetta, 'ghost small', azione);
  riga.append(descrizione, b);
  return riga;
}

function disegnaPasskey(passkey) {
  const ultima = passkey.length === 1;
  $('mfa-lista').replaceChildren(...passkey.map(([id, nome, creata]) => rigaMfa('key',
    t('mfa.passkey_riga', { nome, data: dataNellaLingua(creata) }), t('dlg.rimuovi'),
    () => rimuoviPasskey(id, nome, ultima))));
}

function disegnaDispositivi(dispositivi) {
  const righe = dispositivi.map(([id, nome, dal, fino]) => {
    let testo = t('mfa.dispositivo_riga', { nome, data: dataNellaLingua(dal) });
    if (fino !== null && fino !== undefined) testo += t('mfa.dispositivo_scade', { data: dataNellaLingua(fino) });
    return rigaMfa('monitor', testo, t('dlg.revoca'), () => revocaDispositivo(id));
  });
  if (righe.length > 0) righe.unshift(nodo('h4', 'sec-sotto', t('mfa.fidati')));
  $('mfa-dispositivi').replaceChildren(...righe);
}

// Read afresh after every change: the page keeps none of the two-step state.
async function refreshMfa() {
  $('mfa-lista').replaceChildren();
  let stato;
  try {
    stato = await invoke('mfa_stato');
  } catch (e) {
    $('mfa-status').textContent = '';
    erroreInRiga('mfa-msg', e);
    return;
  }
  const passkey = stato.passkey || [];
  const attiva = passkey.length > 0;
  const politica = fraseMfa(stato.politica);
  let testo = t('mfa.non_attiva');
  if (passkey.length === 1) testo = t('mfa.attiva.una', { politica });
  else if (attiva) testo = t('mfa.attiva.molte', { n: numLoc(passkey.length), politica });
  if (stato.disponibile !== true) testo = t('mfa.non_disponibile');
  $('mfa-status').textContent = testo;
  $('mfa-suggerimento').classList.toggle('hidden', passkey.length !== 1);
  $('mfa-recovery-avviso').classList.toggle('hidden', !attiva);
  $('mfa-avanzate').classList.toggle('hidden', !attiva);
  $('mfa-politica').value = String(stato.politica);
  $('mfa-aggiungi').disabled = stato.disponibile !== true;
  scriviStatoMfa(passkey);
  disegnaPasskey(passkey);
  disegnaDispositivi(stato.dispositivi || []);
}

function preparaMfa() {
  scriviMfa('');
  $('mfa-nome').value = '';
  return refreshMfa();
}

async function aggiungiPasskey() {
  scriviMfa('');
  const nome = $('mfa-nome').value.trim() || PASSKEY_SENZA_NOME;
  const b = $('mfa-aggiungi');
  b.disabled = true;
  try {
    await invoke('mfa_aggiungi_passkey', { nome });
  } catch (e) {
    erroreInRiga('mfa-msg', e);
    return;
  } finally {
    b.disabled = false;
  }
  $('mfa-nome').value = '';
  scriviMfa(t('mfa.registrata'), true);
  await refreshMfa();
}

async function rimuoviPasskey(id, nome, ultima) {
  const conferma = await confirmDialog({
    title: t('mfa.rimuovi.titolo'),
    message: ultima ? t('mfa.rimuovi.ultima', { nome }) : t('mfa.rimuovi.altra', { nome }),
    confirmText: t('dlg.rimuovi'),
    danger: true,
  });
  if (!conferma) return;
  scriviMfa('');
  try {
    await invoke('mfa_rimuovi_passkey', { id });
  } catch (e) {
    erroreInRiga('mfa-msg', e);
  }
  await refreshMfa();
}

async function revocaDispositivo(id) {
  scriviMfa('');
  try {
    await invoke('mfa_revoca_dispositivo', { id });
  } catch (e) {
    erroreInRiga('mfa-msg', e);
  }
  await refreshMfa();
}

// A refused change is followed by a fresh read, which puts the select back on the policy in force.
async function cambiaPolitica() {
  scriviMfa('');
  try {
    await invoke('mfa_politica', { politica: Number($('mfa-politica').value) });
  } catch (e) {
    erroreInRiga('mfa-msg', e);
  }
  await refreshMfa();
}

async function refreshCloseAction() {
  const scelta = $('close-action');
  try {
    const azione = await invoke('close_action_get');
    if (Object.hasOwn(ETICHETTE_CHIUSURA, azione)) scelta.value = azione;
  } catch {
    // The select keeps what it shows.
  }
  try {
    $('lock-on-suspend').checked = await invoke('lock_on_suspend_get') === true;
  } catch {
    // The switch keeps its state.
  }
  $('chiusura-stato-riga').textContent = etichettaChiusura(scelta.value);
}

async function cambiaChiusura() {
  scriviRiga('close-action-msg', '');
  const action = $('close-action').value;
  try {
    await invoke('close_action_set', { action });
    $('chiusura-stato-riga').textContent = etichettaChiusura(action);
  } catch (e) {
    erroreInRiga('close-action-msg', e);
    await refreshCloseAction();
  }
}

async function cambiaBloccoSospensione() {
  scriviRiga('lock-suspend-msg', '');
  try {
    await invoke('lock_on_suspend_set', { enabled: $('lock-on-suspend').checked });
  } catch (e) {
    erroreInRiga('lock-suspend-msg', e);
    await refreshCloseAction();
  }
}

// Leaving the disks view (a lock, an expiry, a restart) closes what belongs to it.
function chiudiPannelliDellaVista() {
  if (drawerAperto()) closeAccountDrawer();
  nascondiMenuCloud();
  chiudiOverlay('disk-panel');
  chiudiOverlay('enroll-overlay');
}

function collegaPannelloAccount() {
  $('cloud-chip').addEventListener('click', (evento) => clicChip(evento).catch(handleError));
  document.addEventListener('click', (evento) => {
    if (!evento.target.closest('#cloud-wrap')) nascondiMenuCloud();
  });
  for (const id of ['menu-verify', 'menu-manage']) {
    $(id).addEventListener('click', () => {
      nascondiMenuCloud();
      openCloudPanel();
    });
  }
  $('menu-diag').addEventListener('click', () => { nascondiMenuCloud(); sendDiagReport(); });
  $('menu-feedback').addEventListener('click', () => { nascondiMenuCloud(); openFeedbackDialog(); });
  $('menu-disconnect').addEventListener('click', () => {
    nascondiMenuCloud();
    confirmDisconnect(false);
  });
  $('cloud-connect').addEventListener('click', abilitaCloud);
  $('enroll-chiudi').addEventListener('click', () => chiudiOverlay('enroll-overlay'));
  $('relink-chiudi').addEventListener('click', annullaRicollega);
  $('relink-annulla').addEventListener('click', annullaRicollega);
  $('relink-ok').addEventListener('click', confermaRicollega);
  $('cloud-disconnect').addEventListener('click', () => confirmDisconnect(true));
  $('verify-code').addEventListener('input', codiceInMaiuscolo);
  $('verify-send').addEventListener('click', inviaCodiceVerifica);
  $('verify-confirm').addEventListener('click', confermaCodiceVerifica);
  $('drawer-close').addEventListener('click', closeAccountDrawer);
  $('drawer-scrim').addEventListener('click', closeAccountDrawer);
  $('sec-mfa').addEventListener('toggle', () => { if ($('sec-mfa').open) preparaMfa(); });
  $('mfa-aggiungi').addEventListener('click', aggiungiPasskey);
  $('mfa-politica').addEventListener('change', cambiaPolitica);
  $('privacy-diag').addEventListener('click', () => sendDiagReport());
  $('privacy-feedback').addEventListener('click', () => openFeedbackDialog());
  $('privacy-condizioni').addEventListener('click',
    () => infoDialog(t('beta.testo'), { title: t('beta.titolo') }));
  $('close-action').addEventListener('change', cambiaChiusura);
  $('lock-on-suspend').addEventListener('change', cambiaBloccoSospensione);
  collegaSchede();
}

// ---------------------------------------------------------------------------------------------
// The disk panel: name, description and capacity, space, the offline cache, storage and the
// danger zone

const DISK_DESC_MAX = 200;
const DESC_VICINO = 20;
let diskEditTarget = null;
let occupatoDisco = null;
let currentCacheDisk = null;
// The card's record and delete action, for the actions that leave the panel.
let _discoPannello = null;
// Drops the capacity answers of an earlier opening.
let _aperturaPannello = 0;

// Lengths in code points, as the back end counts characters.
const puntiCodice = (testo) => [...testo];

function identitaDisco(disk) {
  const parti = [];
  if (disk.space === 'cloud' && !disk.is_byo) parti.push(t('disco.tipo.velmora'));
  else if (disk.is_byo) parti.push(t('disco.tipo.byo'));
  else parti.push(t('disco.tipo.locale'));
  if (disk.is_byo && disk.byo_provider) parti.push(disk.byo_provider);
  if (disk.mounted_on) parti.push(disk.mounted_on);
  return parti.join(' · ');
}

// The section's note tells why; only the listed controls (all of them without a list) stop.
function bloccaSezione(sezioneId, motivo, controlli) {
  const sezione = $(sezioneId);
  const nota = sezione.querySelector('.dp-bloccato');
  nota.textContent = motivo;
  nota.classList.toggle('hidden', motivo === '');
  const elementi = controlli ? controlli.map((id) => $(id))
    : [...sezione.querySelectorAll('input, textarea, select, button')];
  for (const elemento of elementi) elemento.disabled = motivo !== '';
}

function chiudiPannelloDisco() {
  chiudiOverlay('disk-panel');
}

function updateDeCount() {
  const campo = $('de-desc');
  let punti = puntiCodice(campo.value);
  if (punti.length > DISK_DESC_MAX) {
    punti = punti.slice(0, DISK_DESC_MAX);
    campo.value = punti.join('');
  }
  $('de-count').textContent = String(punti.length);
  $('de-count').parentElement.classList.toggle('near', punti.length >= DISK_DESC_MAX - DESC_VICINO);
}

const capacitaSottoUsato = (byte) =>
  typeof byte === 'number' && occupatoDisco !== null && byte < occupatoDisco;

function updateDeSave() {
  const byte = dimensioneInserita('de-size', 'de-size-unit');
  const sotto = capacitaSottoUsato(byte);
  $('de-dimensione-manca').textContent = sotto
    ? t('modifica.dimensione.minore', { occupato: fmt(occupatoDisco) }) : '';
  $('de-save').disabled = $('de-name').value.trim() === '' || sotto || byte === undefined;
}

async function caricaDimensione(disk, apertura) {
  scriviDimensione(null, 'de-size', 'de-size-unit');
  $('de-size-info').textContent = '';
  $('de-dimensione-manca').textContent = '';
  occupatoDisco = null;
  let risposta;
  try {
    risposta = await invoke('dimensione_disco', { name: disk.name, space: disk.space });
  } catch {
    // The disk cannot be opened now: the rest of the panel works without the figures.
    return;
  }
  if (apertura !== _aperturaPannello || !diskEditTarget) return;
  scriviDimensione(risposta.dimensione, 'de-size', 'de-size-unit');
  occupatoDisco = Number(risposta.occupato);
  updateDeSave();
  const libero = risposta.libero_supporto === null || risposta.libero_supporto === undefined
    ? t('modifica.supporto.ignoto') : t('modifica.supporto', { spazio: fmt(risposta.libero_supporto) });
  $('de-size-info').textContent = `${t('modifica.occupato', { spazio: fmt(occupatoDisco) })} · ${libero}`;
}

function riempiSpazio(disk) {
  $('dp-metriche').replaceChildren(bloccoMetriche(disk)
    || nodo('p', 'small muted', t('pannello.senza_capacita')));
  const { el, metrica } = rigaMetriche();
  metrica(t('disco.metrica.file'), numLoc(disk.files || 0));
  metrica(t('disco.metrica.cartelle'), numLoc(disk.dirs || 0));
  metrica(t('disco.metrica.logici'), fmt(disk.logical_bytes));
  $('dp-contenuto').replaceChildren(el);
}

function riempiSupporto(disk, motivo) {
  const riautorizza = Boolean(disk.is_byo && PROVIDER_CONNECT_CMD[disk.byo_provider]);
  $('dp-riga-riconnetti').classList.toggle('hidden', !riautorizza);
  $('dp-riconnetti-tit').textContent = riautorizza
    ? t('supporto.autorizzazione', { provider: disk.byo_provider }) : '';
  $('dp-riga-sposta').classList.toggle('hidden', disk.space !== 'cloud');
  bloccaSezione('dt-supporto', motivo, ['dp-controlla', 'dp-sposta']);
}

function apriPannelloDisco(disk, elimina, scheda = 'dt-generale') {
  chiudiPannelloDisco();
  const apertura = ++_aperturaPannello;
  const description = disk.description || '';
  diskEditTarget = { name: disk.name, space: disk.space, description };
  _discoPannello = { disk, elimina };
  $('dp-titolo').textContent = t('pannello.titolo', { nome: disk.name });
  $('dp-sottotitolo').textContent = identitaDisco(disk);
  $('de-name').value = disk.name;
  $('de-desc').value = description;
  scriviRiga('de-msg', '');
  updateDeCount();
  updateDeSave();
  caricaDimensione(disk, apertura);
  // The mount is indexed by the name, so the name waits for the disk at rest; the capacity not.
  let motivoNome = '';
  let motivoRiposo = '';
  if (disk.closing) {
    motivoNome = t('pannello.blocco.chiusura');
    motivoRiposo = motivoNome;
  } else if (disk.mounted_on) {
    motivoNome = t('pannello.blocco.nome');
    motivoRiposo = t('pannello.blocco.montato');
  }
  bloccaSezione('dt-generale', motivoNome, ['de-name', 'de-desc']);
  riempiSpazio(disk);
  riempiSupporto(disk, motivoRiposo);
  bloccaSezione('dt-pericolo', motivoRiposo, ['dp-elimina']);
  const cloud = disk.space === 'cloud';
  $('disk-tab').querySelector('[data-tab="dt-offline"]').classList.toggle('hidden', !cloud);
  if (cloud) preparaOffline(disk.name);
  const esiste = $('disk-tab').querySelector(`[data-tab="${CSS.escape(scheda)}"]:not(.hidden)`);
  const scelta = esiste ? scheda : 'dt-generale';
  mostraScheda('disk-tab', scelta);
  apriOverlay('disk-panel', () => {
    diskEditTarget = null;
    _discoPannello = null;
  });
  const nome = $('de-name');
  if (scelta === 'dt-generale' && !nome.disabled) nome.focus();
  else $('disk-tab').querySelector(`[data-tab="${scelta}"]`).focus();
}

async function salvaDisco() {
  const bersaglio = diskEditTarget;
  if (!bersaglio) return;
  const nome = $('de-name').value.trim();
  const descrizione = $('de-desc').value.trim();
  scriviRiga('de-msg', '');
  const byte = dimensioneInserita('de-size', 'de-size-unit');
  let motivo = '';
  if (nome === '') motivo = t('modifica.nome_vuoto');
  else if (puntiCodice(descrizione).length > DISK_DESC_MAX) {
    motivo = t('modifica.desc_troppo_lunga', { max: DISK_DESC_MAX });
  } else if (capacitaSottoUsato(byte)) {
    motivo = t('modifica.dimensione.minore', { occupato: fmt(occupatoDisco) });
  }
  if (motivo !== '' || byte === undefined) {
    scriviRiga('de-msg', motivo);
    return;
  }
  const b = $('de-save');
  b.disabled = true;
  b.textContent = t('ui.salvataggio');
  try {
    // A mounted disk refuses a rename, so a save of the capacity alone does not ask for one.
    if (nome !== bersaglio.name || descrizione !== bersaglio.description.trim()) {
      await invoke('rename_disk', { name: bersaglio.name, space: bersaglio.space, newName: nome,
        description: descrizione === '' ? null : descrizione });
      // A later failure leaves the panel on the disk as it now is.
      bersaglio.name = nome;
      bersaglio.description = descrizione;
    }
    await invoke('imposta_dimensione_disco', { name: nome, space: bersaglio.space, byte });
    chiudiPannelloDisco();
    await loadDisks();
  } catch (e) {
    erroreInRiga('de-msg', e);
  } finally {
    b.textContent = t('dlg.salva');
    b.disabled = false;
  }
}

function preparaOffline(nome) {
  currentCacheDisk = nome;
  scriviRiga('cache-msg', '');
  refreshCacheStats().then(refreshPending);
}

async function refreshCacheStats() {
  const nome = currentCacheDisk;
  try {
    const stato = await invoke('cache_stats', { name: nome });
    if (nome !== currentCacheDisk) return;
    scriviRiga('cache-stats', stato === null ? t('cache.no_cache') : t('cache.stats', {
      inCache: fmt(stato.bytes), offline: fmt(stato.pinned_bytes), limite: fmt(stato.cap),
      n: numLoc(stato.entries),
    }), 'small');
  } catch (e) {
    erroreInRiga('cache-stats', e);
  }
}

async function refreshPending() {
  const nome = currentCacheDisk;
  const pubblica = $('cache-publish');
  try {
    const stato = await invoke('pending_status', { name: nome });
    if (nome !== currentCacheDisk) return;
    const inAttesa = Boolean(stato && stato.has_pending);
    scriviRiga('cache-pending', inAttesa
      ? t('cache.pending', { file: numLoc(stato.files), blocchi: numLoc(stato.chunks) })
      : t('cache.tutto_sincronizzato'), 'small');
    pubblica.classList.toggle('hidden', !inAttesa);
  } catch (e) {
    erroreInRiga('cache-pending', e);
    pubblica.classList.add('hidden');
  }
}

async function pubblicaCache() {
  scriviRiga('cache-msg', t('cache.sync_corso'), 'small muted');
  try {
    await invoke('publish_disk', { name: currentCacheDisk });
  } catch {
    scriviRiga('cache-msg', t('cache.sync_ko'));
    await infoDialog(t('cache.sync_ko.msg'), { title: t('cache.sync_ko.titolo'), danger: true });
    return;
  }
  scriviRiga('cache-msg', t('cache.sync_ok'), 'small ok-msg');
  await refreshPending();
  await refreshCacheStats();
}

// Pinning or emptying the cache: what runs meanwhile, then the outcome, then the new figures.
async function azioneCache(comando, inCorso, riuscita) {
  scriviRiga('cache-msg', inCorso, 'small muted');
  try {
    await invoke(comando, { name: currentCacheDisk });
  } catch (e) {
    erroreInRiga('cache-msg', e);
    return;
  }
  scriviRiga('cache-msg', riuscita, 'small ok-msg');
  await refreshCacheStats();
}

const rendiTuttoOffline = () =>
  azioneCache('pin_disk', t('cache.download_corso'), t('cache.download_ok'));
const svuotaCache = () => azioneCache('clear_cache', '', t('cache.svuotata'));

// An action that leaves the panel for another flow on the same disk.
function lasciaPannello(azione) {
  return () => {
    const pannello = _discoPannello;
    if (!pannello) return;
    chiudiPannelloDisco();
    azione(pannello);
  };
}

function collegaPannelloDisco() {
  $('de-desc').addEventListener('input', updateDeCount);
  for (const id of ['de-name', 'de-size']) $(id).addEventListener('input', updateDeSave);
  $('de-size-unit').addEventListener('change', updateDeSave);
  $('de-save').addEventListener('click', salvaDisco);
  $('de-cancel').addEventListener('click', chiudiPannelloDisco);
  for (const id of ['disk-panel', 'enroll-overlay', 'about-overlay']) overlayChiudibileDaSfondo(id);
  $('cache-publish').addEventListener('click', pubblicaCache);
  $('cache-pin-all').addEventListener('click', rendiTuttoOffline);
  $('cache-clear').addEventListener('click', svuotaCache);
  $('dp-riconnetti').addEventListener('click',
    lasciaPannello(({ disk }) => riconnettiProvider(disk, disk.space)));
  $('dp-controlla').addEventListener('click', lasciaPannello(({ disk }) => apriSpazioResiduo(disk)));
  $('dp-sposta').addEventListener('click', lasciaPannello(({ disk }) => spostaDisco(disk)));
  $('dp-elimina').addEventListener('click', lasciaPannello(({ elimina }) => elimina()));
}

// ---------------------------------------------------------------------------------------------
// Disk history: restore points and checkpoints on one time line, read-only views, the copy guard

const GUARDIA_COPIA_MS = 2000;
// A checkpoint this close to a restore point is the copy stored with it.
const ASSORBI_CHECKPOINT_S = 5;
const RIGHE_RIASSUNTO = 3;
const LARGHEZZA_COLONNA_MIN = 48;

let currentVersionsDisk = null;
let currentVersionsSpace = 'cloud';
let versionNumberByAt = new Map();
let _guardiaCopia = null;

const quandoLocale = (secondi) => new Date(secondi * 1000).toLocaleString();
const dataLocale = (secondi) => new Date(secondi * 1000).toLocaleDateString();

function scriviRiga(id, testo, classi = 'small err') {
  const riga = $(id);
  riga.className = classi;
  riga.removeAttribute('data-errore-grezzo');
  riga.textContent = testo;
}

const pulisciErrore = (id) => scriviRiga(id, '', 'small err');

// A button that shows a symbol or an icon only, with its tooltip and its accessible name.
function bottoneSimbolo(contenuto, classe, suggerimento, nome, azione) {
  const b = bottone('', classe, azione);
  b.append(contenuto);
  b.title = suggerimento;
  b.setAttribute('aria-label', nome);
  return b;
}

// The sentence's nodes with each {placeholder} replaced by its value {testo, enfasi}, in bold
// when `enfasi`; a placeholder without a value stays as written.
function frammentiConEnfasi(frase, valori) {
  const nodi = [];
  let dopo = 0;
  for (const trovato of frase.matchAll(/\{(\w+)\}/g)) {
    if (trovato.index > dopo) nodi.push(document.createTextNode(frase.slice(dopo, trovato.index)));
    const valore = Object.hasOwn(valori, trovato[1]) ? valori[trovato[1]] : null;
    if (!valore) nodi.push(document.createTextNode(trovato[0]));
    else if (valore.enfasi) nodi.push(nodo('strong', '', valore.testo));
    else nodi.push(document.createTextNode(valore.testo));
    dopo = trovato.index + trovato[0].length;
  }
  if (dopo < frase.length) nodi.push(document.createTextNode(frase.slice(dopo)));
  return nodi;
}

// Grips between heading cells: dragging one moves width from a column to the next, so the
// table keeps its width.
function makeColumnsResizable(tabella) {
  const celle = [...tabella.querySelectorAll('thead th')];
  celle.slice(0, -1).forEach((cella, indice) => {
    if (cella.classList.contains('no-grip')) return;
    const presa = nodo('span', 'col-grip');
    presa.addEventListener('click', (evento) => evento.stopPropagation());
    presa.addEventListener('mousedown', (evento) => {
      evento.preventDefault();
      evento.stopPropagation();
      const prossima = celle[indice + 1];
      const inizio = evento.pageX;
      const questa0 = cella.offsetWidth;
      const prossima0 = prossima.offsetWidth;
      const selezione = document.body.style.userSelect;
      document.body.style.userSelect = 'none';
      const muovi = (mossa) => {
        const scarto = Math.min(Math.max(mossa.pageX - inizio, LARGHEZZA_COLONNA_MIN - questa0),
          prossima0 - LARGHEZZA_COLONNA_MIN);
        cella.style.width = `${questa0 + scarto}px`;
        prossima.style.width = `${prossima0 - scarto}px`;
      };
      const rilascia = () => {
        document.body.style.userSelect = selezione;
        document.removeEventListener('mousemove', muovi);
        document.removeEventListener('mouseup', rilascia);
      };
      document.addEventListener('mousemove', muovi);
      document.addEventListener('mouseup', rilascia);
    });
    cella.append(presa);
  });
}

// A heading cell of `larghezza` (a CSS width, or empty for what is left).
function intestazione(testo, larghezza, classe = '') {
  const cella = nodo('th', classe, testo);
  if (larghezza) cella.style.width = larghezza;
  return cella;
}

function tabellaScorrevole(classe, intestazioni, righe) {
  const tabella = nodo('table', classe);
  const testa = document.createElement('thead');
  const riga = document.createElement('tr');
  riga.append(...intestazioni);
  testa.append(riga);
  const corpo = document.createElement('tbody');
  corpo.append(...righe);
  tabella.append(testa, corpo);
  makeColumnsResizable(tabella);
  const blocco = nodo('div', 'hist-scroll');
  blocco.append(tabella);
  return blocco;
}

const statoVersioni = (testo, classi) => scriviRiga('versions-status', testo, classi);

function apriCronologia(disk) {
  openVersions(disk.name, disk.space);
}

async function openVersions(name, space) {
  fermaGuardiaCopia();
  currentVersionsDisk = name;
  currentVersionsSpace = space || 'cloud';
  $('versions-disk').textContent = name;
  pulisciErrore('versions-err');
  statoVersioni('', 'small');
  $('versions-label').value = '';
  $('versions-body').replaceChildren();
  $('versions-overlay').classList.remove('hidden');
  await refreshVersions();
  await refreshVersionViewBar();
  avviaGuardiaCopia();
}

function closeVersions() {
  const name = currentVersionsDisk;
  const space = currentVersionsSpace;
  fermaGuardiaCopia();
  $('versions-overlay').classList.add('hidden');
  currentVersionsDisk = null;
  if (name === null) return;
  _rawInvoke('cloud_close_disk_version_view', { name, space }).catch(() => {});
  _rawInvoke('snapshot_close_view', { name, space }).catch(() => {});
}

async function controllaCopia() {
  const name = currentVersionsDisk;
  if (name === null) return;
  let scrivendo = false;
  try {
    const stato = await _rawInvoke('file_aperti_in_modifica', { name, space: currentVersionsSpace });
    scrivendo = Boolean(stato && stato.scrivendo);
  } catch {
    // Not mounted, or the session is closed: nothing is being copied.
  }
  const crea = $('versions-create');
  if (currentVersionsDisk !== name || crea.dataset.occupato === String(scrivendo)) return;
  crea.dataset.occupato = String(scrivendo);
  crea.disabled = scrivendo;
  statoVersioni(scrivendo ? t('versioni.copia_in_corso') : '', scrivendo ? 'muted small' : 'small');
}

function avviaGuardiaCopia() {
  delete $('versions-create').dataset.occupato;
  controllaCopia();
  _guardiaCopia = setInterval(controllaCopia, GUARDIA_COPIA_MS);
}

function fermaGuardiaCopia() {
  if (_guardiaCopia !== null) clearInterval(_guardiaCopia);
  _guardiaCopia = null;
}

async function creaPunto() {
  pulisciErrore('versions-err');
  const name = currentVersionsDisk;
  if (name === null) return;
  const space = currentVersionsSpace;
  let doppione = null;
  try {
    doppione = await invoke('snapshot_would_duplicate', { name, space });
  } catch {
    // The check is a courtesy: without it the point is made.
  }
  if (doppione !== null && doppione !== undefined) {
    const comunque = await confirmDialog({
      title: t('versioni.nessuna_modifica.titolo'),
      message: t('versioni.nessuna_modifica.msg', { seq: doppione }),
      confirmText: t('dlg.crea_comunque'),
      cancelText: t('dlg.annulla'),
    });
    if (!comunque) return;
  }
  const crea = $('versions-create');
  crea.disabled = true;
  statoVersioni(t('versioni.creazione_corso'), 'muted small');
  try {
    await invoke('snapshot_create', { name, space, label: $('versions-label').value.trim() });
    $('versions-label').value = '';
    statoVersioni(t('versioni.punto_creato'), 'small ok-msg');
    await refreshVersions();
    loadDisks().catch(() => {});
  } catch (e) {
    statoVersioni('', 'small');
    mostraErrore('versions-err', e);
  } finally {
    crea.disabled = false;
  }
}

// The checkpoints' display numbers: the oldest is 1, whatever the order they came in.
function numeraCheckpoint(checkpoint) {
  const ordinati = [...checkpoint].sort((a, b) => b.at - a.at);
  return new Map(ordinati.map((versione, indice) => [versione.at, ordinati.length - indice]));
}

// Restore points and checkpoints, newest first; a checkpoint within 5 s of a point is dropped.
function mergeTimeline(punti, checkpoint) {
  const voci = punti.map((punto) => ({
    kind: 'snapshot', at: punto.created_at, seq: punto.seq, label: punto.label, auto: punto.auto,
    summary: punto.summary ?? null,
  }));
  for (const versione of checkpoint) {
    const assorbito = punti.some((punto) => Math.abs(punto.created_at - versione.at) <= ASSORBI_CHECKPOINT_S);
    if (!assorbito) voci.push({ kind: 'checkpoint', at: versione.at, summary: null });
  }
  return voci.sort((a, b) => b.at - a.at);
}

async function refreshVersions() {
  pulisciErrore('versions-err');
  const name = currentVersionsDisk;
  if (name === null) return;
  const space = currentVersionsSpace;
  const elenco = (chiamata) => chiamata.then((valore) => (Array.isArray(valore) ? valore : []), () => []);
  // Checkpoints are the account service's: a local disk of the same name has none.
  const [checkpoint, punti] = await Promise.all([
    space === 'cloud' ? elenco(invoke('cloud_disk_versions', { name })) : Promise.resolve([]),
    elenco(invoke('snapshot_list', { name, space })),
  ]);
  if (currentVersionsDisk !== name) return;
  versionNumberByAt = numeraCheckpoint(checkpoint);
  try {
    renderTimeline(mergeTimeline(punti, checkpoint));
  } catch (e) {
    $('versions-body').replaceChildren();
    mostraErrore('versions-err', e);
  }
}

function snapshotLabelText(label) {
  if (label === 'sync' || label === 'Sincronizzato') return 'Sincronizzato';
  if (label === 'publish' || label === 'Pubblicato') return 'Pubblicato';
  return label || '';
}

function renderTimeline(voci) {
  const corpo = $('versions-body');
  if (voci.length === 0) {
    corpo.replaceChildren(nodo('p', 'muted', t('versioni.vuota')));
    return;
  }
  const modifiche = intestazione(t('versioni.col.modifiche'), '');
  modifiche.title = t('versioni.legenda');
  corpo.replaceChildren(tabellaScorrevole('hist-table hist-timeline', [
    intestazione('', '22px', 'no-grip'), intestazione(t('versioni.col.quando'), '150px'),
    intestazione(t('versioni.col.voce'), '30%'), modifiche, intestazione('', '104px'),
  ], voci.map(rigaTimeline)));
}

function rigaTimeline(voce) {
  const punto = voce.kind === 'snapshot';
  const manuale = punto && !voce.auto;
  const quando = quandoLocale(voce.at);
  const filo = nodo('td', 'tl-filo');
  filo.append(nodo('span', manuale ? 'tl-punto tl-manuale' : 'tl-punto'));
  const cellaVoce = nodo('td', 'cell-ellipsis');
  cellaVoce.append(badge(manuale ? 'badge-manuale' : '',
    manuale ? t('versioni.badge.manuale') : t('versioni.badge.auto')), ' ');
  cellaVoce.append(nodo('strong', '', punto ? `#${voce.seq}`
    : t('versioni.versione_n', { n: versionNumberByAt.get(voce.at) ?? '' })));
  const etichetta = punto ? snapshotLabelText(voce.label) : '';
  if (etichetta) cellaVoce.append(' ', etichetta);
  cellaVoce.title = punto ? cellaVoce.textContent : t('versioni.checkpoint.perche');
  const riassunto = nodo('div', 'ver-summary muted small');
  if (!punto) {
    riassunto.textContent = t('ui.caricamento');
    loadVersionSummary(riassunto, voce.at);
  } else if (voce.summary && versionSummaryLines(voce.summary).length > 0) {
    renderVersionSummary(riassunto, voce.summary);
  } else {
    riassunto.textContent = '—';
  }
  const cellaRiassunto = nodo('td', 'hist-sum');
  cellaRiassunto.append(riassunto);
  const azioni = nodo('td', 'hist-act');
  azioni.append(
    bottoneSimbolo(icona('eye'), 'icon-btn', t('versioni.vista.tip'), t('versioni.vista.aria'),
      () => apriVista(voce)),
    bottoneSimbolo('⟲', 'icon-btn', t('versioni.ripristina.tip'), t('dlg.ripristina'),
      () => ripristinaVoce(voce, quando)));
  if (punto) {
    azioni.append(bottoneSimbolo(icona('trash'), 'icon-btn danger-text', t('versioni.elimina.tip'),
      t('versioni.elimina.aria'), () => eliminaPunto(voce, quando)));
  }
  const riga = document.createElement('tr');
  riga.append(filo, nodo('td', 'hist-when', quando), cellaVoce, cellaRiassunto, azioni);
  return riga;
}

// A checkpoint's changes, asked for its row alone; a failure leaves the cell empty.
async function loadVersionSummary(blocco, at) {
  try {
    renderVersionSummary(blocco, await invoke('cloud_disk_version_summary', { name: currentVersionsDisk, at }));
  } catch {
    blocco.className = 'ver-summary muted small';
    blocco.replaceChildren();
  }
}

function versionSummaryLines(riassunto) {
  const righe = [];
  for (const [gruppo, sym, cls] of [['added', '+', 'add'], ['modified', 'm', 'mod'], ['deleted', '-', 'del']]) {
    const voci = riassunto[gruppo] || {};
    for (const nome of voci.names || []) righe.push({ sym, cls, text: nome, more: false });
    if (voci.more > 0) righe.push({ sym, cls, text: t('versfile.altri', { n: voci.more }), more: true });
  }
  const rinominati = riassunto.renamed || {};
  for (const [vecchio, nuovo, modificato] of rinominati.pairs || []) {
    righe.push({ sym: modificato ? 'm' : '', cls: 'ren', text: `${vecchio} → ${nuovo}`, more: false });
  }
  if (rinominati.more > 0) {
    righe.push({ sym: '', cls: 'ren', text: t('versfile.altri_rinominati', { n: rinominati.more }), more: true });
  }
  return righe;
}

function renderVersionSummary(blocco, riassunto) {
  blocco.className = 'ver-summary muted small';
  if (riassunto === null || riassunto === undefined) {
    blocco.textContent = t('versioni.anti_ransomware');
    return;
  }
  const righe = versionSummaryLines(riassunto);
  if (righe.length === 0) {
    blocco.textContent = t('versioni.nessuna_modifica');
    return;
  }
  blocco.className = 'ver-summary';
  const elementi = righe.map((riga, indice) => {
    const extra = indice >= RIGHE_RIASSUNTO ? ' ver-extra hidden' : '';
    const elemento = nodo('div', `ver-line ver-${riga.cls}${riga.more ? ' ver-more' : ''}${extra}`);
    elemento.append(nodo('span', 'ver-sym', riga.sym), nodo('span', 'ver-name', riga.text));
    elemento.title = riga.text;
    return elemento;
  });
  blocco.replaceChildren(...elementi);
  if (righe.length <= RIGHE_RIASSUNTO) return;
  const chiuso = t('versfile.mostra_tutte', { n: righe.length });
  let aperto = false;
  const interruttore = bottone(chiuso, 'ghost small ver-toggle', () => {
    aperto = !aperto;
    for (const elemento of elementi.slice(RIGHE_RIASSUNTO)) elemento.classList.toggle('hidden', !aperto);
    interruttore.textContent = aperto ? t('versfile.mostra_meno') : chiuso;
  });
  blocco.append(interruttore);
}

const argomentiVersioni = () => ({ name: currentVersionsDisk, space: currentVersionsSpace });

async function apriVista(voce) {
  pulisciErrore('versions-err');
  statoVersioni(t('versioni.apertura'), 'muted small');
  try {
    if (voce.kind === 'snapshot') await invoke('snapshot_view', { ...argomentiVersioni(), seq: voce.seq });
    else await invoke('cloud_view_disk_version', { ...argomentiVersioni(), at: voce.at });
    statoVersioni('', 'small');
    await refreshVersionViewBar();
  } catch (e) {
    statoVersioni('', 'small');
    mostraErrore('versions-err', e);
  }
}

async function ripristinaVoce(voce, quando) {
  const { name, space } = argomentiVersioni();
  const conferma = await confirmDialog({
    title: t('dlg.ripristina'),
    message: t('versioni.ripristina.msg', { disco: name, quando }),
    confirmText: t('dlg.ripristina'),
  });
  if (!conferma) return;
  pulisciErrore('versions-err');
  statoVersioni('', 'muted small');
  try {
    if (voce.kind === 'snapshot') await invoke('snapshot_restore', { name, space, seq: voce.seq });
    else await invoke('cloud_recover_disk', { name, at: voce.at });
    statoVersioni(t('versioni.ripristinato', { quando }), 'small ok-msg');
    await refreshVersions();
    await loadDisks();
  } catch (e) {
    statoVersioni('', 'small');
    mostraErrore('versions-err', e);
  }
}

async function eliminaPunto(voce, quando) {
  const conferma = await confirmDialog({
    title: t('versioni.elimina_punto'),
    message: tConEnfasi('versioni.elimina.msg', { seq: voce.seq, quando }),
    confirmText: t('dlg.elimina'),
    danger: true,
  });
  if (!conferma) return;
  pulisciErrore('versions-err');
  try {
    const esito = await invoke('snapshot_delete', { ...argomentiVersioni(), seq: voce.seq });
    statoVersioni(esito && esito.chunks_removed > 0
      ? t('versioni.liberati', { n: numLoc(esito.chunks_removed), dimensione: fmt(esito.bytes_freed) })
      : t('versioni.nulla_da_liberare'), 'muted small');
    await refreshVersions();
    await loadDisks();
  } catch (e) {
    mostraErrore('versions-err', e);
  }
}

// The bar of the read-only view open for the disk; a checkpoint's view comes before a point's.
async function refreshVersionViewBar() {
  const barra = $('versions-view-bar');
  barra.replaceChildren();
  const name = currentVersionsDisk;
  const args = argomentiVersioni();
  const chiedi = (cmd) => invoke(cmd, args).catch(() => null);
  const checkpoint = name === null ? null : await chiedi('cloud_disk_version_view_open');
  const punto = name === null ? null : await chiedi('snapshot_view_status');
  if (currentVersionsDisk !== name) return;
  const vista = checkpoint ? { ...checkpoint, apri: 'cloud_open_disk_version_view', chiudi: 'cloud_close_disk_version_view' }
    : punto ? { ...punto, apri: 'snapshot_view_open', chiudi: 'snapshot_close_view' } : null;
  if (!vista) {
    barra.className = 'hidden';
    return;
  }
  const etichetta = checkpoint ? `Versione ${versionNumberByAt.get(vista.at) ?? ''}`.trim() : `Punto #${vista.seq}`;
  barra.className = 'ok-msg ver-view-bar';
  const frase = nodo('span');
  frase.append(icona('folder-open'), ' ', ...frammentiConEnfasi(t('versioni.vista.barra'), {
    etichetta: { testo: etichetta, enfasi: true },
    lettura: { testo: t('versioni.vista.sola_lettura'), enfasi: true },
    unita: { testo: vista.drive, enfasi: true },
  }));
  const apri = bottone(t('disco.apri'), 'ghost small', async () => {
    pulisciErrore('versions-err');
    try {
      await invoke(vista.apri, args);
    } catch (e) {
      mostraErrore('versions-err', e);
    }
  });
  apri.title = t('disco.apri.tip');
  const chiudi = bottone(`${t('dlg.chiudi')} ${vista.drive}`, 'ghost small', async () => {
    pulisciErrore('versions-err');
    try {
      await invoke(vista.chiudi, args);
    } catch (e) {
      mostraErrore('versions-err', e);
    }
    await refreshVersionViewBar();
  });
  chiudi.title = t('versioni.chiudi.tip');
  barra.append(frase, apri, chiudi);
}

// The automatic-snapshot interval of the debug panel: minutes shown, seconds stored.
function scriviMessaggioSnap(testo, classi) {
  scriviRiga('debug-snap-msg', testo, classi);
}

async function loadDebugSnapInterval() {
  const campo = $('debug-snap-int-min');
  scriviMessaggioSnap('', 'small');
  try {
    const impostazioni = await invoke('snapshot_settings');
    campo.value = impostazioni.global === null || impostazioni.global === undefined ? ''
      : String(Math.round(impostazioni.global / 60));
    campo.placeholder = `built-in ${Math.round(impostazioni.builtin / 60)}`;
    $('debug-snap').classList.remove('hidden');
  } catch {
    $('debug-snap').classList.add('hidden');
  }
}

// {secs} from the minutes typed (null secs: the built-in interval), or null when invalid.
function leggiIntervalloSnap(testo) {
  const pulito = String(testo).trim();
  if (pulito === '') return { secs: null };
  const minuti = parseInt(pulito, 10);
  if (Number.isNaN(minuti) || minuti < 1) return null;
  return { secs: minuti * 60 };
}

async function salvaIntervalloSnap() {
  const campo = $('debug-snap-int-min');
  const letto = campo.validity.badInput ? null : leggiIntervalloSnap(campo.value);
  if (!letto) {
    scriviMessaggioSnap(t('debug.minuti_non_validi'), 'small err');
    return;
  }
  try {
    await invoke('set_global_snapshot_interval', { secs: letto.secs });
    scriviMessaggioSnap(letto.secs === null ? t('debug.snap.builtin')
      : t('debug.snap.default', { min: letto.secs / 60 }), 'small ok-msg');
  } catch (e) {
    $('debug-snap-msg').className = 'small err';
    mostraErrore('debug-snap-msg', e);
  }
}

function collegaCronologia() {
  $('versions-close').addEventListener('click', closeVersions);
  $('versions-create').addEventListener('click', creaPunto);
  $('versions-file-link').addEventListener('click',
    () => infoDialog(tConEnfasi('versioni.file.msg'), { title: t('versioni.file.titolo') }));
  $('debug-snap-int-save').addEventListener('click', salvaIntervalloSnap);
}

// ---------------------------------------------------------------------------------------------
// The disk bin and the file bin: restoring, deleting for good, the selection and the clean-up

const PULIZIA_VOCI_MOSTRATE = 12;
const MOTIVO_RUMORE = Object.assign(Object.create(null), {
  nome_tecnico: 'rumore.nome_tecnico', vuoto: 'rumore.vuoto',
  percorso_rioccupato: 'rumore.percorso_rioccupato', vita_breve: 'rumore.vita_breve',
});
// Names compare as in Italian whatever the interface language, case and accents aside.
const confrontoNomi = new Intl.Collator('it', { sensitivity: 'base' });

let currentTrashDisk = null;
let trashItems = [];
let trashSort = { key: 'deleted_at', dir: -1 };
let trashCleanPreview = null;
let trashSel = new Set();
let trashAncora = null;
let trashSelTutti = () => {};

function openDiskTrash() {
  pulisciErrore('disk-trash-err');
  $('disk-trash-body').replaceChildren();
  $('disk-trash-overlay').classList.remove('hidden');
  return refreshDiskTrash();
}

function closeDiskTrash() {
  $('disk-trash-overlay').classList.add('hidden');
}

async function refreshDiskTrash() {
  pulisciErrore('disk-trash-err');
  const spazi = ['local'];
  try {
    if ((await invoke('cloud_status')).connected) spazi.push('cloud');
  } catch {
    // The account service cannot be asked: the local bin still lists.
  }
  const righe = [];
  for (const space of spazi) {
    try {
      for (const disco of await invoke('trashed_disks', { space })) righe.push({ ...disco, space });
    } catch {
      // A space that cannot be read contributes nothing.
    }
  }
  $('disk-trash-btn').classList.toggle('hidden', righe.length === 0);
  const corpo = $('disk-trash-body');
  if (righe.length === 0) {
    corpo.replaceChildren(nodo('p', 'muted', t('cestinodischi.vuoto')));
    return;
  }
  corpo.replaceChildren(...righe.map(rigaDiscoCestinato));
}

function rigaDiscoCestinato(disco) {
  const spazio = [disco.space === 'cloud' ? t('cestino.spazio.cloud') : t('cestino.spazio.locale')];
  if (disco.is_byo) spazio.push(disco.byo_provider || t('disco.tipo.byo'));
  const percorso = nodo('div', 'trash-path');
  percorso.append(icona('hard-drive'), ' ', disco.name, ' ', nodo('span', 'muted small', spazio.join(' · ')));
  const date = nodo('div', 'muted small', t('cestino.disco.date', {
    eliminato: dataLocale(disco.deleted_at),
    definitivo: dataLocale(disco.deleted_at + disco.retention_secs),
  }));
  const info = nodo('div', 'trash-info');
  info.append(percorso, date);
  const args = { name: disco.name, space: disco.space };
  const azione = (esegui) => async () => {
    pulisciErrore('disk-trash-err');
    try {
      await withBusy(async () => {
        await esegui();
        await refreshDiskTrash();
        await loadDisks();
      });
    } catch (e) {
      mostraErrore('disk-trash-err', e);
    }
  };
  const ripristina = bottone(t('dlg.ripristina'), 'small', azione(() => invoke('restore_disk', args)));
  const elimina = bottone(t('elimina.definitiva.conferma'), 'danger small', async () => {
    const conferma = await confirmTypeName(disco.name, {
      title: t('elimina.definitiva.titolo'),
      message: t('elimina.dal_cestino.msg', { nome: disco.name }),
      confirmText: t('elimina.definitiva.conferma'),
    });
    if (conferma) await azione(() => invoke('purge_disk', args))();
  });
  const azioni = nodo('div', 'trash-actions');
  azioni.append(ripristina, elimina);
  const riga = nodo('div', 'trash-row');
  riga.append(info, azioni);
  return riga;
}

// The name after the last "/", and the folder before it ("/" at the root, "—" without one).
function splitPath(percorso) {
  const barra = percorso.lastIndexOf('/');
  if (barra < 0) return { name: percorso, dir: '—' };
  return { name: percorso.slice(barra + 1), dir: barra === 0 ? '/' : percorso.slice(0, barra) };
}

const statoCestino = (testo) => scriviRiga('trash-status', testo, 'muted small');

function openTrash(disk) {
  currentTrashDisk = { name: disk.name, space: disk.space };
  $('trash-disk').textContent = disk.name;
  pulisciErrore('trash-err');
  statoCestino('');
  $('trash-body').replaceChildren();
  trashSel = new Set();
  trashAncora = null;
  aggiornaBarraSelezione();
  $('trash-clean').classList.add('hidden');
  trashCleanPreview = null;
  $('trash-overlay').classList.remove('hidden');
  return refreshTrash();
}

function closeTrash() {
  $('trash-overlay').classList.add('hidden');
  currentTrashDisk = null;
}

const argomentiCestino = () => ({ ...currentTrashDisk });

async function refreshTrash() {
  if (!currentTrashDisk) return;
  pulisciErrore('trash-err');
  try {
    trashItems = await invoke('trash_list', argomentiCestino());
  } catch (e) {
    trashItems = [];
    $('trash-body').replaceChildren();
    mostraErrore('trash-err', e);
    aggiornaBarraSelezione();
    return;
  }
  const presenti = new Set(trashItems.map((voce) => voce.id));
  for (const id of [...trashSel]) if (!presenti.has(id)) trashSel.delete(id);
  renderTrash();
  await refreshTrashCleanButton();
}

function valoreOrdine(voce, chiave) {
  if (chiave === 'size') return voce.size ?? 0;
  if (chiave === 'deleted_at') return voce.deleted_at;
  return splitPath(voce.original_path)[chiave];
}

function vociOrdinate() {
  const { key, dir } = trashSort;
  return [...trashItems].sort((a, b) => {
    const va = valoreOrdine(a, key);
    const vb = valoreOrdine(b, key);
    return (typeof va === 'number' ? va - vb : confrontoNomi.compare(va, vb)) * dir;
  });
}

function ordinaPer(chiave) {
  if (trashSort.key === chiave) trashSort = { key: chiave, dir: -trashSort.dir };
  else trashSort = { key: chiave, dir: chiave === 'deleted_at' ? -1 : 1 };
  renderTrash();
}

function intestazioneOrdinabile(testo, chiave, larghezza) {
  const freccia = trashSort.key !== chiave ? '' : trashSort.dir === 1 ? ' ▲' : ' ▼';
  const cella = intestazione(`${testo}${freccia}`, larghezza, 'sortable');
  cella.title = t('tabella.ordina', { colonna: testo });
  cella.addEventListener('click', () => ordinaPer(chiave));
  return cella;
}

function renderTrash() {
  const corpo = $('trash-body');
  if (trashItems.length === 0) {
    corpo.replaceChildren(nodo('p', 'muted', t('cestino.vuoto')));
    trashSelTutti = () => {};
    aggiornaBarraSelezione();
    return;
  }
  const voci = vociOrdinate();
  const righe = voci.map((voce) => rigaCestino(voce));
  const ordine = voci.map((voce) => voce.id);
  righe.forEach((riga, indice) => {
    riga.addEventListener('click', (evento) => scegliRiga(ordine, indice, evento));
    riga.addEventListener('keydown', (evento) => tastiRiga(righe, ordine, indice, evento));
  });
  trashSelTutti = () => {
    trashSel = new Set(ordine);
    sincronizzaSelezione();
  };
  corpo.replaceChildren(tabellaScorrevole('hist-table', [
    intestazioneOrdinabile(t('cestino.col.nome'), 'name', '30%'),
    intestazioneOrdinabile(t('cestino.col.percorso'), 'dir', ''),
    intestazioneOrdinabile(t('cestino.col.dimensione'), 'size', '110px'),
    intestazioneOrdinabile(t('cestino.col.eliminato'), 'deleted_at', '160px'),
    intestazione('', '80px'),
  ], righe));
  sincronizzaSelezione();
}

function rigaCestino(voce) {
  const { name, dir } = splitPath(voce.original_path);
  const nome = nodo('td', 'cell-ellipsis');
  nome.append(icona(voce.kind === 'dir' ? 'folder' : 'file'), ' ', name);
  nome.title = name;
  const cartella = nodo('td', 'cell-ellipsis muted', dir);
  cartella.title = voce.original_path;
  const dimensione = nodo('td', 'hist-when', voce.size === undefined || voce.size === null ? '—' : fmt(voce.size));
  const azioni = nodo('td', 'hist-act');
  const agisci = (azione) => (evento) => {
    evento.stopPropagation();
    azione();
  };
  azioni.append(
    bottoneSimbolo('⟲', 'icon-btn', t('cestino.ripristina.tip'), t('dlg.ripristina'),
      agisci(() => trashAction(() => invoke('trash_restore', { ...argomentiCestino(), id: voce.id, replace: false })))),
    bottoneSimbolo(icona('trash'), 'icon-btn danger-text', t('elimina.definitiva.conferma'),
      t('cestino.elimina.aria'), agisci(() => eliminaVoce(voce))));
  for (const b of azioni.querySelectorAll('button')) b.addEventListener('keydown', (evento) => evento.stopPropagation());
  const riga = document.createElement('tr');
  riga.tabIndex = 0;
  riga.dataset.id = voce.id;
  riga.setAttribute('aria-selected', 'false');
  riga.append(nome, cartella, dimensione, nodo('td', 'hist-when', quandoLocale(voce.deleted_at)), azioni);
  return riga;
}

async function eliminaVoce(voce) {
  const conferma = await confirmDialog({
    title: t('elimina.definitiva.conferma'),
    message: t('cestino.elimina.msg', { percorso: voce.original_path }),
    confirmText: t('dlg.elimina'),
    danger: true,
  });
  if (!conferma) return;
  showFreed(await trashAction(() => invoke('trash_delete', { ...argomentiCestino(), id: voce.id })));
}

// The rows' highlight follows the selection in place, so the focus stays where it is.
function sincronizzaSelezione() {
  for (const riga of $('trash-body').querySelectorAll('tr[data-id]')) {
    const scelta = trashSel.has(riga.dataset.id);
    riga.classList.toggle('sel', scelta);
    riga.setAttribute('aria-selected', String(scelta));
  }
  aggiornaBarraSelezione();
}

function aggiornaBarraSelezione() {
  const quante = trashSel.size;
  $('trash-sel').classList.toggle('hidden', quante === 0);
  $('trash-sel-conta').textContent = quante === 1 ? t('cestino.sel.uno') : t('cestino.sel.n', { n: quante });
}

// Selection as in a file manager: Shift for a range from the anchor, Ctrl (or Command) to add
// or remove one row, a plain click for this row alone (or none, when it was the only one).
function scegliRiga(ordine, indice, { shiftKey, ctrlKey, metaKey }) {
  const id = ordine[indice];
  const ancora = trashAncora === null ? -1 : ordine.indexOf(trashAncora);
  if (shiftKey && ancora >= 0) {
    const [da, a] = ancora <= indice ? [ancora, indice] : [indice, ancora];
    trashSel = new Set(ordine.slice(da, a + 1));
  } else {
    if (ctrlKey || metaKey) {
      if (trashSel.has(id)) trashSel.delete(id);
      else trashSel.add(id);
    } else if (trashSel.size === 1 && trashSel.has(id)) {
      trashSel = new Set();
    } else {
      trashSel = new Set([id]);
    }
    trashAncora = id;
  }
  sincronizzaSelezione();
}

function tastiRiga(righe, ordine, indice, evento) {
  const comando = evento.ctrlKey || evento.metaKey;
  if (evento.key === 'ArrowDown' || evento.key === 'ArrowUp') {
    evento.preventDefault();
    const prossima = indice + (evento.key === 'ArrowDown' ? 1 : -1);
    if (prossima < 0 || prossima >= righe.length) return;
    righe[prossima].focus();
    scegliRiga(ordine, prossima, { shiftKey: evento.shiftKey });
  } else if (evento.key === ' ' || evento.key === 'Enter') {
    evento.preventDefault();
    scegliRiga(ordine, indice, { ctrlKey: true });
  } else if (comando && evento.key.toLowerCase() === 'a') {
    evento.preventDefault();
    trashSelTutti();
  }
}

// One busy sequence: the command, then the bin and the disk list read again. Its result, or
// null after a failure shown in the error line.
async function trashAction(comando) {
  pulisciErrore('trash-err');
  try {
    return await withBusy(async () => {
      const esito = await comando();
      await refreshTrash();
      await loadDisks();
      return esito;
    });
  } catch (e) {
    mostraErrore('trash-err', e);
    return null;
  }
}

function showFreed(rapporto) {
  if (!rapporto) return;
  statoCestino(rapporto.chunks_removed > 0
    ? t('cestino.liberati', { n: numLoc(rapporto.chunks_removed), dimensione: fmt(rapporto.bytes_freed) })
    : t('cestino.nulla_da_liberare'));
}

async function refreshTrashCleanButton() {
  const pulisci = $('trash-clean');
  pulisci.classList.add('hidden');
  trashCleanPreview = null;
  const disco = currentTrashDisk;
  let anteprima;
  try {
    anteprima = await invoke('trash_clean_technical', { ...argomentiCestino(), dryRun: true });
  } catch {
    return;
  }
  if (currentTrashDisk !== disco || !anteprima || (anteprima.items || []).length === 0) return;
  trashCleanPreview = anteprima;
  const quanti = anteprima.items.length;
  pulisci.replaceChildren(icona('eraser'), ' ',
    quanti === 1 ? t('cestino.pulisci.n.uno') : t('cestino.pulisci.n', { n: quanti }));
  pulisci.title = t('cestino.pulisci.tip.n', { dimensione: fmt(anteprima.bytes) });
  pulisci.classList.remove('hidden');
}

const testoMotivo = (motivo) => (MOTIVO_RUMORE[motivo] ? t(MOTIVO_RUMORE[motivo] /*i18n-ok: a key of the table above*/) : motivo);

async function pulisciTecnici() {
  pulisciErrore('trash-err');
  const anteprima = trashCleanPreview;
  if (!anteprima) return;
  const voci = anteprima.items;
  let elenco = voci.slice(0, PULIZIA_VOCI_MOSTRATE)
    .map((voce) => t('cestino.pulisci.voce', { percorso: voce.original_path, motivo: testoMotivo(voce.reason) }))
    .join('\n');
  if (voci.length > PULIZIA_VOCI_MOSTRATE) {
    elenco += t('cestino.pulisci.altri', { n: voci.length - PULIZIA_VOCI_MOSTRATE });
  }
  const conferma = await confirmDialog({
    title: t('cestino.pulisci'),
    message: t('cestino.pulisci.msg', { n: voci.length, dimensione: fmt(anteprima.bytes), elenco }),
    confirmText: t('dlg.pulisci'),
    danger: true,
  });
  if (!conferma) return;
  const esito = await trashAction(() => invoke('trash_clean_technical', { ...argomentiCestino(), dryRun: false }));
  showFreed(esito && esito.freed);
}

// One command per selected entry, in the order they were chosen; a failure is counted and the
// run goes on; the bin and the disk list are read again once.
async function azioneDiGruppo(comando) {
  const ids = [...trashSel];
  const nomi = new Map(trashItems.map((voce) => [voce.id, splitPath(voce.original_path).name]));
  const falliti = [];
  await withBusy(async () => {
    for (const id of ids) {
      try {
        await comando(id);
      } catch {
        falliti.push(nomi.get(id) ?? id);
      }
    }
    await refreshTrash();
    await loadDisks().catch(() => {});
  });
  return { fatti: ids.length - falliti.length, n: ids.length, falliti: falliti.join(', '), tutti: falliti.length === 0 };
}

async function ripristinaSelezione() {
  if (trashSel.size === 0) return;
  pulisciErrore('trash-err');
  const esito = await azioneDiGruppo((id) => invoke('trash_restore', { ...argomentiCestino(), id, replace: false }));
  statoCestino(esito.tutti ? t('cestino.gruppo.esito.tutti', { n: esito.n })
    : t('cestino.gruppo.esito.parziale', esito));
}

async function eliminaSelezione() {
  if (trashSel.size === 0) return;
  const conferma = await confirmDialog({
    title: t('elimina.definitiva.conferma'),
    message: t('cestino.gruppo.elimina.msg', { n: trashSel.size }),
    confirmText: t('dlg.elimina'),
    danger: true,
  });
  if (!conferma) return;
  pulisciErrore('trash-err');
  const esito = await azioneDiGruppo((id) => invoke('trash_delete', { ...argomentiCestino(), id }));
  statoCestino(esito.tutti ? t('cestino.gruppo.esito.elim.tutti', { n: esito.n })
    : t('cestino.gruppo.esito.elim.parziale', esito));
}

async function svuotaCestino() {
  const conferma = await confirmDialog({
    title: t('cestino.svuota'),
    message: t('cestino.svuota.msg'),
    confirmText: t('dlg.svuota'),
    danger: true,
  });
  if (!conferma) return;
  showFreed(await trashAction(() => invoke('trash_empty', argomentiCestino())));
}

function deselezionaCestino() {
  trashSel = new Set();
  renderTrash();
}

function collegaCestini() {
  $('disk-trash-btn').addEventListener('click', openDiskTrash);
  $('disk-trash-close').addEventListener('click', closeDiskTrash);
  $('trash-close').addEventListener('click', closeTrash);
  $('trash-clean').addEventListener('click', pulisciTecnici);
  $('trash-empty').addEventListener('click', svuotaCestino);
  $('trash-sel-all').addEventListener('click', () => trashSelTutti());
  $('trash-sel-restore').addEventListener('click', ripristinaSelezione);
  $('trash-sel-delete').addEventListener('click', eliminaSelezione);
  $('trash-sel-clear').addEventListener('click', deselezionaCestino);
}

// ---------------------------------------------------------------------------------------------
// The kept versions of one file: view, restore, save a copy, and compare two of them as text

let currentHistDisk = null;
let currentHistPath = null;
let histVersions = [];
let cmpA = null;
let cmpB = null;

const statoVersioniFile = (testo, classi) => scriviRiga('hist-status', testo, classi);
const argomentiFile = () => ({ ...currentHistDisk, path: currentHistPath });

function openFileVersions({ space, name, path }) {
  currentHistDisk = { name, space };
  currentHistPath = path;
  cmpA = null;
  cmpB = null;
  $('hist-disk').textContent = name;
  $('hist-path').textContent = path;
  pulisciErrore('hist-err');
  statoVersioniFile('', 'small');
  $('hist-body').replaceChildren();
  $('hist-overlay').classList.remove('hidden');
  refreshHist();
}

function closeHist() {
  $('hist-overlay').classList.add('hidden');
  currentHistDisk = null;
  currentHistPath = null;
  cmpA = null;
  cmpB = null;
}

function closeDiff() {
  $('diff-overlay').classList.add('hidden');
  $('diff-body').replaceChildren();
}

async function refreshHist() {
  if (!currentHistDisk || !currentHistPath) return;
  cmpA = null;
  cmpB = null;
  pulisciErrore('hist-err');
  $('hist-body').replaceChildren();
  const chiesto = currentHistPath;
  try {
    const versioni = await invoke('live_file_versions', argomentiFile());
    if (currentHistPath !== chiesto) return;
    histVersions = versioni;
    renderHist();
  } catch (e) {
    mostraErrore('hist-err', e);
  }
}

// A version is never both sides: choosing it for one side takes it from the other.
function toggleCmp(lato, versione) {
  const scelta = { node: versione.node, when: quandoLocale(versione.at) };
  if (lato === 'A') {
    cmpA = cmpA && cmpA.node === versione.node ? null : scelta;
    if (cmpA && cmpB && cmpB.node === cmpA.node) cmpB = null;
  } else {
    cmpB = cmpB && cmpB.node === versione.node ? null : scelta;
    if (cmpA && cmpB && cmpA.node === cmpB.node) cmpA = null;
  }
  renderHist();
}

function renderHist() {
  $('hist-compare').disabled = !(cmpA && cmpB && cmpA.node !== cmpB.node);
  const corpo = $('hist-body');
  if (histVersions.length === 0) {
    corpo.replaceChildren(nodo('p', 'muted', t('versfile.vuota')));
    return;
  }
  corpo.replaceChildren(...histVersions.map(rigaVersioneFile));
}

function rigaVersioneFile(versione) {
  const quando = quandoLocale(versione.at);
  const scelta = nodo('div', 'cmp-pick');
  for (const [lato, corrente] of [['A', cmpA], ['B', cmpB]]) {
    const attivo = corrente !== null && corrente.node === versione.node;
    const b = bottone(lato, `cmp-tog ghost small${attivo ? ' active' : ''}`, () => toggleCmp(lato, versione));
    b.title = t('versfile.cmp.tip', { lato });
    b.setAttribute('aria-pressed', String(attivo));
    scelta.append(b);
  }
  const percorso = nodo('div', 'trash-path');
  percorso.append(icona('clock'), ' ', quando);
  const info = nodo('div', 'trash-info');
  info.append(percorso, nodo('div', 'muted small', fmt(versione.size)));
  const args = { ...argomentiFile(), node: versione.node };
  const fallito = (e) => {
    statoVersioniFile('', 'small');
    mostraErrore('hist-err', e);
  };
  const visualizza = bottone(t('dlg.visualizza'), 'small', async () => {
    pulisciErrore('hist-err');
    try {
      await invoke('live_file_version_view', args);
    } catch (e) {
      fallito(e);
    }
  });
  const ripristina = bottone(t('dlg.ripristina'), 'ghost small', async () => {
    const conferma = await confirmDialog({
      title: t('versioni.ripristina_file'),
      message: t('versfile.ripristina.msg', { percorso: currentHistPath, quando }),
      confirmText: t('dlg.ripristina'),
    });
    if (!conferma) return;
    pulisciErrore('hist-err');
    try {
      await invoke('live_file_version_restore', args);
      statoVersioniFile(t('versfile.ripristinata', { quando }), 'small ok-msg');
      await refreshHist();
    } catch (e) {
      fallito(e);
    }
  });
  const scarica = bottone(t('dlg.scarica'), 'ghost small', async () => {
    pulisciErrore('hist-err');
    try {
      const salvata = await invoke('live_file_version_export', args);
      if (salvata) statoVersioniFile(t('versfile.salvata', { percorso: salvata }), 'small ok-msg');
    } catch (e) {
      fallito(e);
    }
  });
  const corrente = bottone(t('versioni.confronta_corrente'), 'ghost small', () => compareWithCurrent(versione));
  corrente.title = t('versioni.confronta.tip');
  const azioni = nodo('div', 'trash-actions');
  azioni.append(visualizza, ripristina, scarica, corrente);
  const riga = nodo('div', 'trash-row');
  riga.append(scelta, info, azioni);
  return riga;
}

function compareSelected() {
  if (!cmpA || !cmpB) return Promise.resolve();
  const testo = (node) => () => invoke('live_file_version_text', { ...argomentiFile(), node });
  return openDiffWith(
    { label: `A · ${cmpA.when}`, carica: testo(cmpA.node) },
    { label: `B · ${cmpB.when}`, carica: testo(cmpB.node) });
}

function compareWithCurrent(versione) {
  const args = argomentiFile();
  return openDiffWith(
    { label: `${t('versioni.col.versione')} · ${quandoLocale(versione.at)}`,
      carica: () => invoke('live_file_version_text', { ...args, node: versione.node }) },
    { label: t('versioni.col.corrente'), carica: () => invoke('live_file_current_text', args) });
}

async function openDiffWith(sinistra, destra) {
  pulisciErrore('hist-err');
  statoVersioniFile(t('versioni.carico_contenuti'), 'muted small');
  let testoA;
  let testoB;
  try {
    testoA = await sinistra.carica();
    testoB = await destra.carica();
  } catch (e) {
    statoVersioniFile('', 'small');
    mostraErrore('hist-err', e);
    return;
  }
  statoVersioniFile('', 'small');
  const escluso = testoA.text === null ? testoA : testoB.text === null ? testoB : null;
  if (escluso) {
    scriviRiga('hist-err', escluso.reason === 'too_large' ? t('versfile.cmp.troppo_grande')
      : t('versfile.cmp.non_testo'), 'small err');
    return;
  }
  $('diff-a-label').textContent = `◀ ${sinistra.label}`;
  $('diff-b-label').textContent = `${destra.label} ▶`;
  pulisciErrore('diff-err');
  renderDiff(lineDiff(testoA.text, testoB.text));
  $('diff-overlay').classList.remove('hidden');
}

function colonnaDiff(lato, riga, numero) {
  const colonna = nodo('div', `diff-col diff-${lato}`);
  const presente = riga !== null;
  colonna.append(nodo('span', 'diff-ln', presente ? String(numero) : ''),
    nodo('span', 'diff-txt', presente ? riga : ''));
  return colonna;
}

function renderDiff(righe) {
  const corpo = $('diff-body');
  if (righe.every((riga) => riga.t === 'eq')) {
    corpo.replaceChildren(nodo('p', 'muted', t('confronto.identici')));
    return;
  }
  let numeroA = 0;
  let numeroB = 0;
  const frammento = document.createDocumentFragment();
  for (const riga of righe) {
    if (riga.a !== null) numeroA += 1;
    if (riga.b !== null) numeroB += 1;
    const blocco = nodo('div', `diff-row ${riga.t}`);
    blocco.append(colonnaDiff('left', riga.a, numeroA), colonnaDiff('right', riga.b, numeroB));
    frammento.append(blocco);
  }
  corpo.replaceChildren(frammento);
}

function collegaVersioniFile() {
  $('hist-close').addEventListener('click', closeHist);
  $('hist-compare').addEventListener('click', compareSelected);
  $('diff-close').addEventListener('click', closeDiff);
  document.addEventListener('keydown', escPannelliStoria, true);
}

// Esc on the history, bin and version panels, which stand outside the overlay stack: the one
// shown on top closes (a bin with a selection first loses the selection). Dialogs take Esc
// before this.
function escPannelliStoria(evento) {
  if (evento.key !== 'Escape' || visibile('confirm-overlay')) return;
  if (visibile('versions-overlay')) closeVersions();
  else if (visibile('diff-overlay')) closeDiff();
  else if (visibile('hist-overlay')) closeHist();
  else if (visibile('disk-trash-overlay')) closeDiskTrash();
  else if (visibile('trash-overlay')) {
    if (trashSel.size > 0) deselezionaCestino();
    else closeTrash();
  } else return;
  evento.stopPropagation();
}

// ---------------------------------------------------------------------------------------------
// Transfer dialogs: export of the files, the encrypted package out and in, moving a disk and
// freeing its old storage, the disk check and the backup. What will happen is said before the
// native dialog opens, the destination is confirmed before anything is written, and the wait
// shows on the disk's card.

const SCELTA_SPIEGA_LOCALE = Symbol('spiega-locale');
const SCELTA_COLLEGA = Symbol('collega');

const chiusoOMontato = (d) => Boolean(d.closing || d.mounted_on);

// Runs a long command with its wait on the card; the card's follower ends before the answer.
async function conSeguito(azione) {
  const fine = seguiOperazione();
  try {
    return await azione();
  } finally {
    await fine();
  }
}

function elencoFile(percorsi) {
  if (percorsi.length === 0) return null;
  return nodo('div', 'elenco-file', percorsi.join('\n'));
}

async function apriEsporta(d) {
  const gruppoFile = t('export.scelta.file');
  const scelta = await scegliDialog({
    title: t('export.scelta.titolo'),
    scelte: [
      { valore: 'cartella', icona: 'folder', label: t('export.formato.cartella'),
        desc: t('export.formato.cartella.desc'), gruppo: gruppoFile },
      { valore: 'zip', icona: 'archive', label: t('export.formato.zip'),
        desc: t('export.formato.zip.desc'), gruppo: gruppoFile },
      { valore: 'disco', icona: 'lock', label: t('export.scelta.disco'),
        desc: t('export.scelta.disco.desc'), gruppo: t('export.scelta.disco.gruppo') },
    ],
  });
  if (scelta === 'disco') await esportaDiscoCifrato(d);
  else if (scelta) await esportaDisco(d, [], scelta);
}

function righeExport(esito) {
  const righe = [t('export.fatto', { file: numLoc(esito.esportati || 0), byte: fmt(esito.byte) })];
  if (esito.interrotti > 0) righe.push(t('export.interrotto', { n: numLoc(esito.interrotti) }));
  const incompleti = comeElenco(esito.incompleti).length;
  const presenti = comeElenco(esito.gia_presenti).length;
  const falliti = comeElenco(esito.falliti).length;
  if (incompleti > 0) righe.push(t('export.incompleti', { n: numLoc(incompleti) }));
  if (presenti > 0) righe.push(t('export.gia_presenti', { n: numLoc(presenti) }));
  if (falliti > 0) righe.push(t('export.falliti', { n: numLoc(falliti) }));
  return righe;
}

async function esportaDisco(d, radici = [], formato = 'cartella') {
  const scelti = comeElenco(radici);
  const selezione = scelti.length > 0 ? `${t('export.selezione', { n: numLoc(scelti.length) })}\n\n` : '';
  const avanti = await confirmDialog({
    title: t('export.titolo'),
    message: selezione + t('export.avviso'),
    confirmText: t('export.scegli'),
  });
  if (!avanti) return;
  let dest = null;
  try {
    dest = await _rawInvoke('scegli_cartella_export', { name: d.name, formato });
  } catch {
    return;
  }
  if (!dest) return;
  const avvia = await confirmDialog({
    title: t('export.titolo'),
    message: t('export.conferma', { dest }),
    confirmText: t('export.avvia'),
  });
  if (!avvia) return;
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('esporta_in_cartella',
      { name: d.name, space: d.space, radici: scelti, dest, formato }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  const saltati = [...comeElenco(esito.incompleti), ...comeElenco(esito.gia_presenti),
    ...comeElenco(esito.falliti)];
  await infoDialog(righeExport(esito).join('\n\n'),
    { title: t('export.titolo'), nota: elencoFile(saltati) });
}

async function esportaDiscoCifrato(d) {
  const titolo = t('pacchetto.titolo');
  if (chiusoOMontato(d)) {
    await infoDialog(t('err.chiudi_prima.pacchetto'), { title: titolo });
    return;
  }
  if (!await confirmDialog({ title: titolo, message: t('pacchetto.avviso'),
    confirmText: t('pacchetto.scegli') })) return;
  let dest = null;
  try {
    dest = await _rawInvoke('scegli_file_pacchetto', { name: d.name });
  } catch {
    return;
  }
  if (!dest) return;
  if (!await confirmDialog({ title: titolo, message: t('pacchetto.conferma', { dest }),
    confirmText: t('pacchetto.avvia') })) return;
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('esporta_disco_cifrato',
      { name: d.name, space: d.space, dest }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  let testo = t('pacchetto.fatto', { n: numLoc(esito.chunk || 0), byte: fmt(esito.byte) });
  const mancanti = comeElenco(esito.mancanti).length;
  if (mancanti > 0) testo += `\n\n${t('pacchetto.mancanti', { n: numLoc(mancanti) })}`;
  await infoDialog(testo, { title: titolo });
}

// A package opened from Explorer waits in the back end until the disk view asks for it.
async function serviRichiestaImport() {
  if ($('disks').classList.contains('hidden')) return;
  let percorso = null;
  try {
    percorso = await invoke('richiesta_importazione');
  } catch {
    return;
  }
  if (percorso) await importaDiscoCifrato(percorso);
}

function etichettaSupporto(s) {
  if (s.tipo === 'local') return t('supporto.locale');
  return s.provider || t('supporto.altro');
}

function riepilogoImport(esito, dove) {
  const riepilogo = nodo('div', 'riepilogo');
  const riga = (etichetta, valore) => riepilogo.append(nodo('span', 'riepilogo-et', etichetta),
    nodo('span', '', valore));
  riga(t('pacchetto.import.riga.disco'), esito.nome);
  riga(t('pacchetto.import.riga.dove'), dove);
  riga(t('pacchetto.import.riga.blocchi'), `${numLoc(esito.chunk || 0)} (${fmt(esito.byte)})`);
  return riepilogo;
}

// The name to import under: asked again, with the name typed last, while it is taken.
async function nomeImport(sbirciata, supporto) {
  const titolo = t('pacchetto.import.titolo');
  const messaggio = t('pacchetto.import.nome',
    { nome: sbirciata.nome, dove: etichettaSupporto(supporto), byte: fmt(sbirciata.byte) });
  let nome = sbirciata.nome;
  for (;;) {
    const scritto = await promptDialog({ title: titolo, message: messaggio, valore: nome,
      confirmText: t('pacchetto.import.avvia') });
    if (scritto === null) return null;
    nome = scritto;
    let libero = true;
    try {
      libero = await invoke('nome_disco_libero', { name: nome, space: supporto.space }) !== false;
    } catch {
      libero = true;
    }
    if (libero) return nome;
    await infoDialog(t('pacchetto.import.nome_occupato', { nome }), { title: titolo, danger: true });
  }
}

async function importaDiscoCifrato(percorso) {
  let file = typeof percorso === 'string' && percorso !== '' ? percorso : null;
  if (file === null) {
    try {
      file = await _rawInvoke('scegli_pacchetto_da_importare');
    } catch {
      return;
    }
    if (!file) return;
  }
  let supporti = [];
  try {
    supporti = comeElenco(await invoke('supporti_import'));
  } catch {
    supporti = [];
  }
  if (supporti.length === 0) {
    handleError(t('pacchetto.import.nessuno'));
    return;
  }
  const titolo = t('pacchetto.import.titolo');
  const supporto = await scegliDestinazione({
    titolo,
    messaggio: `${t('pacchetto.import.conferma', { file })}\n\n${t('pacchetto.import.dove')}`,
    supporti,
  });
  if (!supporto) return;
  let sbirciata;
  try {
    sbirciata = await invoke('sbircia_pacchetto', { file, space: supporto.space });
  } catch (e) {
    handleError(e);
    return;
  }
  const nome = await nomeImport(sbirciata, supporto);
  if (nome === null) return;
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('importa_disco_cifrato',
      { file, space: supporto.space, destinazione: supporto.id, nome }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  await infoDialog(t('pacchetto.import.fatto'),
    { title: titolo, nota: riepilogoImport(esito, etichettaSupporto(supporto)) });
  await loadDisks();
}

function scelteDestinazione(supporti, permettiCollega, spiegaLocale) {
  const scelte = [];
  if (spiegaLocale && !supporti.some((s) => s.tipo === 'local')) {
    scelte.push({ valore: SCELTA_SPIEGA_LOCALE, icona: 'monitor', label: t('sposta.locale.non_disponibile'),
      desc: t('sposta.locale.non_disponibile.desc'), gruppo: t('sposta.gruppo.locale') });
  }
  for (const s of supporti) {
    const locale = s.tipo === 'local';
    scelte.push({ valore: s, icona: locale ? 'monitor' : 'cloud', label: etichettaSupporto(s),
      desc: locale ? t('sposta.locale.desc') : t('sposta.byo.desc'),
      gruppo: locale ? t('sposta.gruppo.locale') : t('sposta.gruppo.collegati') });
  }
  if (permettiCollega) {
    scelte.push({ valore: SCELTA_COLLEGA, icona: 'plus', label: t('sposta.collega'),
      desc: t('sposta.collega.desc'), gruppo: t('sposta.gruppo.altri') });
  }
  return scelte;
}

// The storage chosen, or null. Linking a provider is a step of the choice: a cancelled link
// comes back to it.
async function scegliDestinazione({ titolo, messaggio = '', supporti, permettiCollega = true,
  spiegaLocale = null }) {
  const elenco = [...comeElenco(supporti)];
  for (;;) {
    const scelte = scelteDestinazione(elenco, permettiCollega, spiegaLocale);
    if (scelte.length === 0) return null;
    const scelta = await scegliDialog({ title: titolo, message: messaggio, scelte });
    if (scelta === null) return null;
    if (scelta === SCELTA_SPIEGA_LOCALE) {
      await spiegaLocale();
      return null;
    }
    if (scelta !== SCELTA_COLLEGA) return scelta;
    const backend = await apriCollegamentoSupporto();
    if (!backend) continue;
    try {
      const nuovo = await invoke('collega_supporto', { backend });
      if (!elenco.some((s) => s.id === nuovo.id)) elenco.push(nuovo);
      return nuovo;
    } catch (e) {
      handleError(e);
    }
  }
}

async function spiegaSpostamentoLocale(d) {
  const esporta = await confirmDialog({
    title: t('sposta.locale.titolo'),
    message: t('sposta.locale.spiega'),
    confirmText: t('sposta.locale.esporta'),
  });
  if (esporta) await esportaDiscoCifrato(d);
}

async function spostaDisco(d) {
  const titolo = t('sposta.titolo');
  if (chiusoOMontato(d)) {
    await infoDialog(t('err.chiudi_prima.spostamento'), { title: titolo });
    return;
  }
  let supporti;
  try {
    supporti = comeElenco(await invoke('supporti_destinazione', { space: d.space, name: d.name }));
  } catch (e) {
    handleError(e);
    return;
  }
  // A provider disk lives under the account: only a cloud disk's blocks may go to a new link.
  const collega = d.space === 'cloud';
  if (supporti.length === 0 && !collega) {
    await infoDialog(t('sposta.solo_stesso_spazio'), { title: titolo });
    return;
  }
  const supporto = await scegliDestinazione({ titolo, messaggio: t('sposta.scelta'), supporti,
    permettiCollega: collega, spiegaLocale: () => spiegaSpostamentoLocale(d) });
  if (!supporto) return;
  if (!await confirmDialog({ title: titolo, message: t('sposta.avviso'),
    confirmText: t('sposta.avvia') })) return;
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('sposta_disco',
      { name: d.name, space: d.space, destinazione: supporto.id }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  if (esito.interrotto === true) {
    await infoDialog(t('sposta.interrotto', { n: numLoc(esito.copiati || 0) }), { title: titolo });
    return;
  }
  const mancanti = (Number(esito.non_letti) || 0) + (Number(esito.mancanti) || 0);
  if (mancanti > 0) {
    await infoDialog(t('sposta.incompleto', { n: numLoc(mancanti) }), { title: titolo, danger: true });
    return;
  }
  const sorgente = esito.sorgente_tipo === 'local' ? t('supporto.locale')
    : esito.sorgente_provider || t('supporto.altro');
  await infoDialog(t('sposta.fatto', { n: numLoc(esito.copiati || 0), byte: fmt(esito.byte), sorgente }),
    { title: t('sposta.fatto.titolo') });
  await loadDisks();
}

// Freeing the old storage deletes data: never while the disk is open, as for the move itself.
async function liberaSorgente(d) {
  const titolo = t('sposta.titolo');
  if (chiusoOMontato(d)) {
    await infoDialog(t('err.chiudi_prima.spostamento'), { title: titolo });
    return;
  }
  const sorgente = d.is_byo ? d.byo_provider || t('supporto.altro') : t('supporto.locale');
  if (!await confirmDialog({ title: titolo, message: t('sposta.libera.conferma', { sorgente }),
    confirmText: t('sposta.completa'), danger: true })) return;
  try {
    await conSeguito(() => _rawInvoke('concludi_spostamento', { name: d.name, space: d.space }));
  } catch (e) {
    handleError(e);
    return;
  }
  await infoDialog(t('sposta.liberato', { sorgente }), { title: titolo });
}

async function sbloccaDisco(d, righe, incompleti) {
  const sblocca = await confirmDialog({
    title: t('orfani.titolo'),
    message: `${righe.join('\n')}\n\n${t('sblocco.spiegazione')}`,
    confirmText: t('sblocco.azione'),
    danger: true,
    nota: elencoFile(incompleti),
  });
  if (!sblocca) return;
  try {
    const esito = await conSeguito(() => _rawInvoke('sblocca_disco', { name: d.name, space: d.space }));
    await infoDialog(t('sblocco.fatto', { file: numLoc(comeElenco(esito.file_rimossi).length),
      blocchi: numLoc(esito.blocchi || 0) }), { title: t('orfani.titolo') });
  } catch (e) {
    handleError(e);
  }
}

async function rimuoviOrfani(d, righe, orfani) {
  if (!await confirmDialog({ title: t('orfani.titolo'), message: righe.join('\n'),
    confirmText: t('orfani.rimuovi'), danger: true })) return;
  try {
    const n = await conSeguito(() => _rawInvoke('rimuovi_orfani',
      { name: d.name, space: d.space, chiavi: orfani }));
    await infoDialog(t('orfani.rimossi', { n: numLoc(n || 0) }), { title: t('orfani.titolo') });
  } catch (e) {
    handleError(e);
  }
}

// Repair first, clean up after: an orphaned block may be the only copy of one a file misses.
async function apriSpazioResiduo(d) {
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('verifica_disco', { name: d.name, space: d.space }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  const incompleti = comeElenco(esito.file_incompleti);
  const orfani = comeElenco(esito.orfani_residui);
  const righe = [];
  if (esito.recuperati > 0) righe.push(t('orfani.recuperati', { n: numLoc(esito.recuperati) }));
  if (esito.spazio_liberato > 0) righe.push(t('orfani.liberato', { spazio: fmt(esito.spazio_liberato) }));
  if (incompleti.length > 0) righe.push(t('orfani.incompleti', { n: numLoc(incompleti.length) }));
  if (esito.recuperati > 0) loadDisks(true).catch(() => {});
  if (orfani.length > 0) righe.push(t('orfani.trovati', { n: numLoc(orfani.length) }));
  if (incompleti.length > 0) await sbloccaDisco(d, righe, incompleti);
  else if (orfani.length > 0) await rimuoviOrfani(d, righe, orfani);
  else {
    await infoDialog(righe.length > 0 ? righe.join('\n') : t('orfani.nessuno'),
      { title: t('orfani.titolo') });
  }
}

async function exportBackup() {
  mostraStatoDischi('', 'err');
  try {
    const percorso = await invoke('export_backup');
    if (percorso) mostraStatoDischi(t('backup.salvato', { percorso }), 'ok-msg');
  } catch (e) {
    mostraErrore('disks-err', e);
  }
}

// ---------------------------------------------------------------------------------------------
// Disk list and disk cards

const DRIVES = ['E:', 'F:', 'G:', 'N:', 'O:', 'P:', 'W:', 'X:', 'Y:', 'Z:'];
const MENU_MARGINE = 12;
const MENU_STACCO = 6;
const MENU_ALTEZZA_MIN = 120;
const MENU_SINISTRA_MIN = 8;
// A map without prototype, so that no inherited key passes for a provider.
const PROVIDER_CONNECT_CMD = Object.assign(Object.create(null), {
  Dropbox: 'dropbox_connect', 'Google Drive': 'gdrive_connect', OneDrive: 'onedrive_connect',
});

let disksGen = 0;
let _ridisegnoRimandato = false;
let diskNames = [];
let spaceFilter = 'all';

const chiaveDisco = (space, name) => `${space}/${name}`;

// An element with its class and, optionally, its text.
function nodo(tag, classe, testo) {
  const elemento = document.createElement(tag);
  if (classe) elemento.className = classe;
  if (testo !== undefined) elemento.textContent = testo;
  return elemento;
}

function bottone(testo, classe, azione) {
  const b = nodo('button', classe, testo);
  b.type = 'button';
  if (azione) b.addEventListener('click', azione);
  return b;
}

function badge(classe, testo, nomeIcona) {
  const b = nodo('span', `badge ${classe}`.trim());
  if (nomeIcona) b.append(icona(nomeIcona, 13), ' ');
  b.append(testo);
  return b;
}

function scriviErroreDischi(e) {
  const riga = $('disks-err');
  riga.className = 'small err';
  mostraErrore(riga, e);
}

const menuAperto = () => document.querySelector('.disk-kebab .menu:not(.hidden)') !== null;

function chiudiMenuDischi() {
  for (const menu of document.querySelectorAll('.disk-kebab .menu')) {
    menu.classList.add('hidden');
    menu.classList.remove('verso-alto');
    menu.style.maxHeight = '';
    const kebab = menu.parentElement.querySelector('.kebab-btn');
    if (kebab) kebab.setAttribute('aria-expanded', 'false');
  }
  if (_ridisegnoRimandato) {
    _ridisegnoRimandato = false;
    loadDisks(true);
  }
}

// Places the open menu in window coordinates, upwards when it fits better there; the room below
// ends where the page does (above the framework's strip).
function posizionaMenu(menu, kebab) {
  const riquadro = kebab.getBoundingClientRect();
  const altezza = menu.scrollHeight;
  const finePagina = document.documentElement.getBoundingClientRect().bottom;
  const sotto = finePagina - riquadro.bottom - MENU_MARGINE;
  const sopra = riquadro.top - MENU_MARGINE;
  const versoAlto = altezza > sotto && sopra > sotto;
  const spazio = versoAlto ? sopra : sotto;
  menu.classList.toggle('verso-alto', versoAlto);
  const mostrata = altezza > spazio ? Math.max(MENU_ALTEZZA_MIN, spazio) : altezza;
  menu.style.maxHeight = altezza > spazio ? `${mostrata}px` : '';
  menu.style.position = 'fixed';
  menu.style.left = `${Math.max(MENU_SINISTRA_MIN, riquadro.right - menu.offsetWidth)}px`;
  menu.style.top = versoAlto ? `${riquadro.top - MENU_STACCO - mostrata}px`
    : `${riquadro.bottom + MENU_STACCO}px`;
  menu.style.bottom = 'auto';
}

function voceMenu(nomeIcona, testo, suggerimento, azione) {
  const voce = bottone('', '', () => {
    chiudiMenuDischi();
    azione();
  });
  voce.setAttribute('role', 'menuitem');
  voce.title = suggerimento;
  const iconaVoce = nodo('span', 'menu-icona');
  iconaVoce.append(icona(nomeIcona));
  voce.append(iconaVoce, nodo('span', 'menu-testo', testo));
  return voce;
}

function makeDiskMenu(disk, elimina) {
  const contenitore = nodo('span', 'disk-kebab');
  const kebab = bottone('⋮', 'ghost small kebab-btn');
  kebab.title = t('ui.altre_azioni');
  kebab.setAttribute('aria-label', kebab.title);
  kebab.setAttribute('aria-haspopup', 'menu');
  kebab.setAttribute('aria-expanded', 'false');
  const menu = nodo('div', 'menu hidden');
  menu.setAttribute('role', 'menu');
  menu.append(
    voceMenu('settings', t('menu.impostazioni'), t('menu.impostazioni.tip'),
      () => apriPannelloDisco(disk, elimina)),
    voceMenu('upload', t('menu.esporta'), t('menu.esporta.tip'), () => apriEsporta(disk)));
  kebab.addEventListener('click', (evento) => {
    evento.stopPropagation();
    const eraChiuso = menu.classList.contains('hidden');
    chiudiMenuDischi();
    if (!eraChiuso) return;
    menu.classList.remove('hidden');
    kebab.setAttribute('aria-expanded', 'true');
    posizionaMenu(menu, kebab);
    menu.querySelector('button').focus({ preventScroll: true });
  });
  menu.addEventListener('keydown', (evento) => {
    const voci = [...menu.querySelectorAll('button')];
    const indice = voci.indexOf(document.activeElement);
    if (evento.key === 'Escape') {
      evento.preventDefault();
      evento.stopPropagation();
      chiudiMenuDischi();
      kebab.focus();
    } else if (evento.key === 'ArrowDown' || evento.key === 'ArrowUp') {
      evento.preventDefault();
      const passo = evento.key === 'ArrowDown' ? 1 : voci.length - 1;
      voci[(indice + passo) % voci.length].focus();
    }
  });
  contenitore.append(kebab, menu);
  return contenitore;
}

const eUnoStorageProprio = (disk) => disk.space !== 'cloud' || disk.is_byo;

// The card's delete action, handed to the disk panel.
async function eliminaDisco(disk) {
  const { name, space } = disk;
  if (!eUnoStorageProprio(disk)) {
    const conferma = await confirmTypeName(name, {
      title: t('elimina.cestino.titolo'),
      message: t('elimina.cestino.msg', { nome: name }),
      confirmText: t('dlg.elimina'),
    });
    if (conferma) await act(() => invoke('delete_disk', { name, space }));
    return;
  }
  const locale = space !== 'cloud';
  let spunta = null;
  if (locale) {
    const riga = nodo('label', 'spunta small');
    spunta = document.createElement('input');
    spunta.type = 'checkbox';
    spunta.id = 'secure-del-cb';
    riga.append(spunta, ' ', t('elimina.sicura.label'));
    const nota = nodo('span', 'muted small', t('elimina.sicura.nota'));
    const blocco = nodo('div', 'elimina-sicura');
    blocco.append(riga, nota);
    $('confirm-msg').after(blocco);
  }
  let conferma;
  try {
    conferma = await confirmTypeName(name, {
      title: t('elimina.definitiva.titolo'),
      message: t('elimina.definitiva.msg', {
        tipo: locale ? t('disco.tipo.locale.nome') : t('disco.tipo.byo.nome'),
        nome: name,
        conserva: locale ? t('elimina.conserva.locale') : t('elimina.conserva.cloud'),
      }),
      confirmText: t('elimina.definitiva.conferma'),
    });
  } finally {
    if (spunta) spunta.closest('.elimina-sicura').remove();
  }
  if (!conferma) return;
  const secure = spunta ? spunta.checked : false;
  await act(() => invoke('purge_disk', { name, space, secure }));
  startReclaimPoll();
}

async function eliminaDanneggiato(disk) {
  const { name, space } = disk;
  const definitivo = eUnoStorageProprio(disk);
  const conferma = await confirmTypeName(name, {
    title: t('disco.danneggiato.titolo'),
    message: t('disco.danneggiato.msg', {
      nome: name,
      destino: definitivo ? t('disco.danneggiato.definitivo') : t('disco.danneggiato.cestino'),
    }),
    confirmText: t('dlg.elimina'),
  });
  if (!conferma) return;
  if (definitivo) {
    await act(() => invoke('purge_disk', { name, space }));
    startReclaimPoll();
  } else {
    await act(() => invoke('delete_disk', { name, space }));
  }
}

async function riconnettiProvider(disk, space, avviso) {
  mostraStatoDischi('', 'err');
  const comando = PROVIDER_CONNECT_CMD[disk.byo_provider];
  if (!comando) {
    mostraStatoDischi(t('disco.provider_senza_oauth', { provider: disk.byo_provider || '?' }),
      'small err');
    return false;
  }
  try {
    if (avviso) avviso();
    await invoke(comando);
    await invoke('reconnect_byo_disk', { name: disk.name, space });
    await loadDisks();
    return true;
  } catch (e) {
    scriviErroreDischi(e);
    return false;
  }
}

function testaCard(disk) {
  const testa = nodo('div', 'disk-head');
  testa.append(nodo('strong', 'disk-nome', disk.name));
  return testa;
}

function rigaDescrizione(disk) {
  if (!disk.description) return null;
  const riga = nodo('div', 'disk-desc small muted', disk.description);
  riga.title = disk.description;
  return riga;
}

function cardInEliminazione(card, disk) {
  card.classList.add('reclaiming');
  const testa = testaCard(disk);
  let testo = t('disco.eliminazione.badge');
  if (disk.reclaiming_total > 0) {
    testo += ' ' + t('disco.eliminazione.progresso',
      { fatti: numLoc(disk.reclaiming_done), totale: numLoc(disk.reclaiming_total) });
  }
  testa.append(badge('badge-reclaim', testo, 'eraser'));
  card.append(testa);
  const descrizione = rigaDescrizione(disk);
  if (descrizione) card.append(descrizione);
  card.append(nodo('p', 'small muted', t('disco.eliminazione.testo')));
}

function cardDanneggiata(card, disk) {
  const testa = testaCard(disk);
  testa.append(badge('badge-danneggiato', t('disco.danneggiato.badge'), 'alert-triangle'));
  const azioni = nodo('div', 'disk-actions');
  azioni.append(bottone(t('disco.elimina'), 'danger small', () => eliminaDanneggiato(disk)));
  card.append(testa, nodo('p', 'small', t('disco.danneggiato.testo')), azioni);
}

const spostamentoCompleto = (disk) => disk.spostamento && disk.spostamento.da_copiare === 0;

function etichettaProvider(disk) {
  const mossa = disk.spostamento;
  if (spostamentoCompleto(disk) && mossa.tipo !== 'local') {
    return mossa.provider || disk.byo_provider;
  }
  return disk.byo_provider;
}

function badgeTipo(disk) {
  if (disk.space === 'cloud' && !disk.is_byo) return badge('badge-velmora', t('disco.tipo.velmora'));
  if (disk.is_byo) return badge('badge-byo', t('disco.tipo.byo'));
  return badge('badge-local', t('disco.tipo.locale'));
}

function bannerCard(testo, nomeIcona, etichetta, azione) {
  const banner = nodo('div', 'disk-reauth');
  const messaggio = nodo('span', 'disk-reauth-msg small');
  if (nomeIcona) messaggio.append(icona(nomeIcona, 13), ' ');
  messaggio.append(testo);
  const b = bottone(etichetta, 'warn small', azione);
  banner.append(messaggio, b);
  return { banner, bottone: b };
}

function bannerSpostamento(disk) {
  const mossa = disk.spostamento;
  const destinazione = mossa.tipo === 'local' ? t('supporto.locale')
    : mossa.provider || t('supporto.altro');
  const sorgente = disk.is_byo ? disk.byo_provider || t('supporto.altro') : t('supporto.locale');
  if (mossa.da_copiare > 0) {
    return bannerCard(t('sposta.interrotto_stato', { n: numLoc(mossa.da_copiare), destinazione }),
      null, t('sposta.riprendi'), () => spostaDisco(disk)).banner;
  }
  const { banner, bottone: b } = bannerCard(t('sposta.sospeso', { destinazione, sorgente }), null,
    t('sposta.completa'), async () => {
      await liberaSorgente(disk);
      await loadDisks();
    });
  b.title = t('sposta.completa.tip', { sorgente, destinazione });
  return banner;
}

function bannerRiconnessione(disk) {
  const testo = t('disco.revocato', { provider: disk.byo_provider || 'cloud' });
  const { banner, bottone: b } = bannerCard(testo, 'alert-triangle', t('disco.riconnetti'),
    async () => {
      mostraStatoDischi('', 'err');
      b.disabled = true;
      b.textContent = t('disco.riconnetti.browser');
      if (!await riconnettiProvider(disk, disk.space)) {
        b.disabled = false;
        b.textContent = t('disco.riconnetti');
      }
    });
  return banner;
}

// The letter select and the mount button of a closed card, filled by free_drives.
function comandiMontaggio(disk) {
  const scelta = document.createElement('select');
  scelta.className = 'disk-lettera';
  scelta.setAttribute('aria-label', t('disco.monta'));
  const monta = bottone(t('disco.monta'), 'small', () => montaDisco(disk, scelta.value));
  monta.disabled = true;
  const riempi = (lettere) => {
    scelta.replaceChildren(...lettere.map((lettera) => new Option(lettera, lettera)));
    scelta.value = lettere.includes('Z:') ? 'Z:' : lettere[0];
  };
  invoke('free_drives').then((lettere) => {
    if (!Array.isArray(lettere) || lettere.length === 0) {
      scelta.replaceChildren(new Option('—', ''));
      monta.title = t('disco.nessuna_lettera');
      return;
    }
    riempi(lettere);
    monta.disabled = scelta.closest('.operazione') !== null;
  }).catch(() => {
    riempi(DRIVES);
    monta.disabled = scelta.closest('.operazione') !== null;
  });
  return [scelta, monta];
}

async function montaDisco(disk, drive) {
  mostraStatoDischi('', 'err');
  const fine = seguiOperazione();
  try {
    const daConvertire = await _rawInvoke('mount_disk', { name: disk.name, drive, space: disk.space });
    if (daConvertire === true) await chiediConversione(disk.name, disk.space);
  } catch (e) {
    handleError(e);
  } finally {
    await fine();
  }
}

function bottoneSincronizza(disk) {
  const b = bottone(t('disco.sincronizza'), 'ghost small hidden', async () => {
    mostraStatoDischi('', 'err');
    b.disabled = true;
    b.textContent = t('disco.sincronizza.corso');
    try {
      await invoke('sync_now', { name: disk.name });
      await infoDialog(t('disco.sincronizzato.testo'), { title: t('disco.sincronizzato') });
      b.classList.add('hidden');
    } catch (e) {
      handleError(e);
    } finally {
      b.disabled = false;
      b.textContent = t('disco.sincronizza');
    }
  });
  b.title = t('disco.sincronizza.tip');
  invoke('pending_status', { name: disk.name })
    .then((stato) => b.classList.toggle('hidden', !(stato && stato.has_pending === true)))
    .catch(() => {});
  return b;
}

function rigaAzioni(disk) {
  const azioni = nodo('div', 'disk-actions');
  const cloud = disk.space === 'cloud';
  if (disk.mounted_on) {
    azioni.append(bottone(t('disco.apri'), 'small', async () => {
      mostraStatoDischi('', 'err');
      try {
        await invoke('open_in_explorer', { name: disk.name, space: disk.space });
      } catch (e) {
        scriviErroreDischi(e);
      }
    }));
    azioni.lastChild.title = t('disco.apri.tip');
    if (cloud) azioni.append(bottoneSincronizza(disk));
    azioni.append(bottone(t('disco.chiudi'), 'ghost small', () => {
      mostraStatoDischi('', 'err');
      unmountThenMaybePublish(disk.name, disk.space).catch(handleError);
    }));
  } else {
    azioni.append(...comandiMontaggio(disk));
  }
  const cestino = bottone(t('disco.cestino'), 'ghost small', () => openTrash(disk));
  cestino.dataset.icona = 'trash';
  cestino.title = t('disco.cestino.tip');
  azioni.append(cestino);
  if (cloud) {
    const storia = bottone(t('cronologia.apri'), 'ghost small', () => apriCronologia(disk));
    storia.dataset.icona = 'history';
    azioni.append(storia);
  }
  azioni.append(makeDiskMenu(disk, () => eliminaDisco(disk)));
  applicaIcone(azioni);
  return azioni;
}

// The counts line and the usage block of a card.
function righeUso(disk) {
  const conteggi = nodo('div', 'disk-conteggi small muted',
    t('disco.conteggi', { file: numLoc(disk.files), cartelle: numLoc(disk.dirs) }));
  conteggi.title = t('disco.conteggi.tip',
    { logici: fmt(disk.logical_bytes), fisici: fmt(disk.physical_bytes) });
  const metriche = bloccoMetriche(disk);
  return metriche ? [conteggi, metriche] : [conteggi];
}

function cardCompleta(card, disk) {
  const testa = testaCard(disk);
  testa.append(badgeTipo(disk));
  const provider = disk.is_byo ? etichettaProvider(disk) : null;
  if (provider) testa.append(badge('', provider));
  testa.append(disk.mounted_on
    ? badge('ok', t('disco.montato_su', { lettera: disk.mounted_on }))
    : badge('', t('disco.non_montato')));
  card.append(testa);
  const descrizione = rigaDescrizione(disk);
  if (descrizione) card.append(descrizione);
  card.append(...righeUso(disk));
  if (disk.space === 'cloud' && (disk.size_history || []).length >= 2) {
    const spark = renderDiskSparkline(disk.size_history);
    spark.addEventListener('click', () => apriCronologia(disk));
    card.append(spark);
  }
  if (disk.spostamento) card.append(bannerSpostamento(disk));
  if (disk.formato_da_convertire) {
    card.append(bannerCard(t('disco.formato.vecchio'), null, t('disco.formato.converti'), async () => {
      await chiediConversione(disk.name, disk.space);
      await loadDisks();
    }).banner);
  }
  if (disk.needs_reauth) card.append(bannerRiconnessione(disk));
  if (disk.errore_upload) {
    testa.append(badge('badge-rifiutato', t('disco.upload.rifiutato', { errore: testoInLinea(disk.errore_upload) }),
      'alert-triangle'));
  }
  if (disk.mounted_on || disk.closing) card.append(lineaUpload(card, disk));
  card.append(rigaAzioni(disk));
  if (disk.operazione) {
    card.classList.add('operazione');
    const segnale = badgeOperazione(card);
    segnale.querySelector('.badge-testo').textContent = etichettaOperazione(
      { tipo: disk.operazione, fatti: disk.operazione_fatti, totale: disk.operazione_totale });
    for (const controllo of card.querySelectorAll('button, input, select')) controllo.disabled = true;
  }
}

function diskCard(disk) {
  const spazio = disk.space === 'cloud' ? 'cloud' : 'local';
  const card = nodo('div', `card disk disk-${spazio}`);
  card.dataset.name = disk.name.toLowerCase();
  card.dataset.space = spazio;
  if (disk.reclaiming) cardInEliminazione(card, disk);
  else if (disk.damaged) cardDanneggiata(card, disk);
  else cardCompleta(card, disk);
  return card;
}

function testaSpazio(spazio, nomeIcona, testo) {
  const testa = nodo('div', 'space-head');
  testa.dataset.space = spazio;
  const titolo = nodo('span', 'space-titolo');
  titolo.append(icona(nomeIcona), testo);
  testa.append(titolo);
  return testa;
}

function suggerimentoSpazio(spazio, testo) {
  const riga = nodo('p', 'space-hint small muted', testo);
  riga.dataset.space = spazio;
  return riga;
}

// The cards of the last list, by space and name, each with what it was drawn from: a new list
// keeps the card of a disk whose entry and surroundings did not change, as it stands (its
// polls, an open menu), and draws only the others. The surroundings: the cloud connection, the
// language, the disk's free room on its storages and, for a disk without a drive, the letters
// the others are mounted at (its card offers the rest).
let _carteDisegnate = new Map();

function firmaCarta(disk, contesto) {
  const libero = liberoSupporto(disk);
  return JSON.stringify([disk, libero === undefined ? 'ignoto' : libero, contesto.connected,
    contesto.lingua, disk.mounted_on ? null : contesto.lettere]);
}

function carteDellaLista(dischi, connected) {
  const lettere = dischi.map((disk) => disk.mounted_on).filter(Boolean).sort();
  const contesto = { connected, lingua: document.documentElement.lang, lettere };
  const disegnate = new Map();
  const carta = (disk) => {
    const chiave = chiaveDisco(disk.space, disk.name);
    const firma = firmaCarta(disk, contesto);
    const vecchia = _carteDisegnate.get(chiave);
    // Only a card still in the page (one taken out since has ended its polls) and without an
    // operation shown on it, which the operations poll may have left there when it stopped.
    const tenuta = vecchia && vecchia.firma === firma && vecchia.card.isConnected
      && !vecchia.card.classList.contains('operazione');
    const card = tenuta ? vecchia.card : diskCard(disk);
    disegnate.set(chiave, { firma, card });
    return card;
  };
  return { carta, fine: () => { _carteDisegnate = disegnate; } };
}

function sezioneLocale(dischi, connected, carta) {
  const testa = testaSpazio('local', 'monitor', ` ${t('account.questo_pc')}`);
  const azioni = nodo('span', 'space-actions');
  azioni.append(
    bottone(t('account.esporta_backup'), 'ghost small', () => exportBackup()),
    bottone(t('pacchetto.import'), 'ghost small', () => importaDiscoCifrato(null)));
  if (!connected) {
    azioni.append(
      bottone(t('pw.salva'), 'ghost small', openPasswordPanel),
      bottone(t('rk.titolo'), 'ghost small', openRecoveryPanel));
  }
  testa.append(azioni);
  const parti = [testa];
  if (dischi.length === 0) parti.push(suggerimentoSpazio('local', t('vuoto.locale')));
  else parti.push(...dischi.map(carta));
  return parti;
}

function sezioneCloud(dischi, email, carta) {
  const testo = email ? ` Velmora — ${email}` : ' Velmora';
  const parti = [testaSpazio('cloud', 'cloud', testo)];
  if (dischi.length === 0) parti.push(suggerimentoSpazio('cloud', t('vuoto.cloud')));
  else parti.push(...dischi.map(carta));
  return parti;
}

function mostraOnboarding(vuoto, connected) {
  $('onboarding').classList.toggle('hidden', !vuoto);
  $('new-name').closest('.cerca').classList.toggle('hidden', vuoto);
  $('create-btn').classList.toggle('hidden', vuoto);
  if (!vuoto) return;
  mostraStatoDischi('', 'err');
  disegnaTipiOnboarding(connected);
}

function mostraFiltroSpazio(connected) {
  $('space-filter').classList.toggle('hidden', !connected);
  if (!connected && spaceFilter !== 'all') impostaFiltroSpazio('all');
}

function impostaFiltroSpazio(valore) {
  spaceFilter = valore;
  for (const b of $('space-filter').querySelectorAll('[data-space]')) {
    b.classList.toggle('attivo', b.dataset.space === valore);
  }
  filterDisks();
}

async function statoCloud(chiama) {
  try {
    const stato = await chiama('cloud_status');
    return { connected: stato && stato.connected === true, email: (stato && stato.email) || '' };
  } catch {
    return { connected: false, email: '' };
  }
}

async function loadDisks(silent = false) {
  if (silent && menuAperto()) {
    _ridisegnoRimandato = true;
    return;
  }
  const generazione = ++disksGen;
  mostraStatoDischi('', 'err');
  const chiama = silent ? _rawInvoke : invoke;
  let dischi;
  try {
    dischi = await chiama('list_disks');
  } catch (e) {
    if (generazione === disksGen) scriviErroreDischi(e);
    return;
  }
  const { connected, email } = await statoCloud(chiama);
  if (generazione !== disksGen) return;
  if (diskEditTarget && !dischi.some((disk) => disk.name === diskEditTarget.name
    && disk.space === diskEditTarget.space)) chiudiPannelloDisco();
  aggiornaSpazioSupporti(dischi, silent).then((cambiato) => {
    if (cambiato && generazione === disksGen) loadDisks(true);
  });
  const cloud = dischi.filter((disk) => disk.space === 'cloud');
  const locali = dischi.filter((disk) => disk.space !== 'cloud');
  const vuoto = dischi.length === 0;
  const parti = [];
  const carte = carteDellaLista(dischi, connected);
  if (!vuoto && (connected || cloud.length > 0)) parti.push(...sezioneCloud(cloud, email, carte.carta));
  if (!vuoto) parti.push(...sezioneLocale(locali, connected, carte.carta));
  carte.fine();
  $('disk-list').replaceChildren(...parti);
  mostraOnboarding(vuoto, connected);
  mostraFiltroSpazio(connected);
  diskNames = dischi.map((disk) => disk.name.trim().toLowerCase());
  updateCreateBtn();
  filterDisks();
  await refreshDiskTrashBtn();
}

function filterDisks() {
  const domanda = $('new-name').value.trim().toLowerCase();
  const ammesso = (spazio) => spaceFilter === 'all' || spaceFilter === spazio;
  let visibili = 0;
  for (const elemento of $('disk-list').children) {
    const spazio = elemento.dataset.space;
    let mostra = ammesso(spazio);
    if (elemento.classList.contains('disk')) {
      mostra = mostra && elemento.dataset.name.includes(domanda);
      if (mostra) visibili += 1;
    }
    elemento.classList.toggle('hidden', !mostra);
  }
  const nessuno = visibili === 0 && domanda !== '';
  $('no-match').classList.toggle('hidden', !nessuno);
  $('no-match').textContent = nessuno ? t('dischi.nessun_match', { q: $('new-name').value.trim() }) : '';
  updateClearX();
}

function updateClearX() {
  $('clear-name').classList.toggle('hidden', $('new-name').value === '');
}

function updateCreateBtn() {
  $('create-btn').disabled = false;
}

async function refreshDiskTrashBtn() {
  const conta = async (space) => {
    try {
      return (await invoke('trashed_disks', { space })).length;
    } catch {
      return 0;
    }
  };
  let totale = await conta('local');
  if ((await statoCloud(invoke)).connected) totale += await conta('cloud');
  $('disk-trash-btn').classList.toggle('hidden', totale === 0);
}

async function openDisks() {
  show('disks');
  refreshAccountBar();
  await loadDisks();
  await serviRichiestaImport();
}

function collegaDischi() {
  $('new-name').addEventListener('input', filterDisks);
  $('clear-name').addEventListener('click', () => {
    $('new-name').value = '';
    filterDisks();
    $('new-name').focus();
  });
  for (const b of $('space-filter').querySelectorAll('[data-space]')) {
    b.addEventListener('click', () => impostaFiltroSpazio(b.dataset.space));
  }
  $('create-btn').addEventListener('click', () => openCreatePanel());
  $('disk-scroll').addEventListener('scroll', () => { if (menuAperto()) chiudiMenuDischi(); });
  document.addEventListener('click', (evento) => {
    if (menuAperto() && !evento.target.closest('.disk-kebab')) chiudiMenuDischi();
  });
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
  collegaDischi();
  collegaCreazione();
  collegaStatoSessione();
  collegaPannelloAccount();
  collegaPannelloDisco();
  collegaCronologia();
  collegaCestini();
  collegaVersioniFile();
  collegaServizi();
  collegaPromozioni();
  collegaEventi();
  collegaDebug();
  collegaPasskey();
}

collegaPagina();
boot();
