// Start and sign-in screen

import { $, visibile } from './elements.js';
import { invoke, modaleAperta, modaleChiusa } from './calls.js';
import { leggiCapacita } from './capabilities.js';
import { confirmDialog, infoDialog, scegliDialog } from './dialogs.js';
import { handleError, mostraErrore, testoInLinea } from './errors.js';
import { loadDisks } from './listed_disks.js';
import { aggiornaUiLingua, avviaLingua, impostaLingua } from './language.js';
import { valutaPasswordNuova } from './passwords.js';
import { confermaFileAperti, dimenticaFileAccettati } from './open_files.js';
import { adsStart, adsStop } from './promotions.js';
import {
  COPIATO_MS, avviaTema, controllaAggiornamento, maybeFeedbackPrompt, mostraInfoApp,
  openFeedbackDialog, refreshLogVerboso, sendDiagReport,
} from './service_panels.js';
import { chiudiPannelliDellaVista, refreshAccountBar } from './account.js';
import {
  aggiornaBannerSessione, cpInvitoRitirato, cpPromptNascondi, cpStateTick, startReclaimPoll,
} from './session_status.js';
import { dimenticaProvider, disegnaStepperCreazione } from './wizard.js';
import { serviRichiestaImport } from './transfers.js';

let creating = false;
let passoAvvio = 1;
let inRecupero = false;

// Once the password passes the rules in create mode, the notice and the button stay for the
// rest of the visit.
let _bloccoBMostrato = false;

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
    if (!cartella) return;
    await boot();
    scriviMessaggioAccesso(t('backup.ripristinato', { percorso: cartella }), 'ok-msg');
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

export async function boot() {
  dimenticaFileAccettati();
  dimenticaProvider();
  $('recovery-value').textContent = '';
  await avviaLingua();
  avviaTema();
  controllaAggiornamento();
  refreshLogVerboso();
  await leggiCapacita();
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

export function collegaAccesso() {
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
  $('cp-state-action').addEventListener('click', () => cpRiconnetti().catch(handleError));
  window.velmora.listen('sessione-bloccata', () => boot());
}

export async function scegliLingua(lingua) {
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
  cpInvitoRitirato();
  try {
    await invoke('logout');
  } catch (e) {
    handleError(e);
    return;
  }
  await boot();
}

async function openDisks() {
  show('disks');
  refreshAccountBar();
  await loadDisks();
  await serviRichiestaImport();
}
