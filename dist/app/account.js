// The cloud account: its chip, the enrolment, the account drawer and two-step verification

import { $, bottone, nodo, scriviRiga } from './elements.js';
import { invoke } from './calls.js';
import { CAPACITA } from './capabilities.js';
import { localeUtente, numLoc } from './numbers.js';
import { confirmDialog, infoDialog } from './dialogs.js';
import { codiceErrore, handleError, mostraErrore, testoInLinea } from './errors.js';
import { apriOverlay, chiudiOverlay } from './overlays.js';
import { loadDisks } from './listed_disks.js';
import { clearPwFields } from './passwords.js';
import { openFeedbackDialog, sendDiagReport } from './service_panels.js';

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

export function erroreInRiga(id, e) {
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

export async function refreshAccountBar() {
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
export async function riallineaCloud({ dischi = false } = {}) {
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
export function mostraScheda(navId, id) {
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

export const drawerAperto = () => $('account-drawer').classList.contains('open');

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
export function closeAccountDrawer() {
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
  const righe = dispositivi.map(([id, nome, dal, fino, questo]) => {
    let testo = t('mfa.dispositivo_riga', { nome, data: dataNellaLingua(dal) });
    if (fino !== null && fino !== undefined) testo += t('mfa.dispositivo_scade', { data: dataNellaLingua(fino) });
    if (questo === true) testo += t('mfa.dispositivo_questo');
    return rigaMfa('monitor', testo, t('dlg.revoca'), () => revocaDispositivo(id, nome, questo === true));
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

async function revocaDispositivo(id, nome, questo) {
  const conferma = await confirmDialog({
    title: t('mfa.revoca.titolo'),
    message: questo ? t('mfa.revoca.questo', { nome }) : t('mfa.revoca.msg', { nome }),
    confirmText: t('dlg.revoca'),
    danger: true,
  });
  if (!conferma) return;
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
export function chiudiPannelliDellaVista() {
  if (drawerAperto()) closeAccountDrawer();
  nascondiMenuCloud();
  chiudiOverlay('disk-panel');
  chiudiOverlay('enroll-overlay');
}

export function collegaPannelloAccount() {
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

// The account panel (built with the account's own panels) opened on one of the two sections.
export const openPasswordPanel = () => openAccountDrawer({ sezione: 'sec-pw' });
export const openRecoveryPanel = () => openAccountDrawer({ sezione: 'sec-rk' });
