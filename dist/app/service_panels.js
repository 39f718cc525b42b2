// Service panels: the update banner, About, the licences, the appearance, the detailed log's
// banner, the diagnostic reports and the rating

import { $, bottone } from './elements.js';
import { _rawInvoke, invoke, modaleAperta, modaleChiusa } from './calls.js';
import { fmt, numLoc } from './numbers.js';
import { confirmDialog, infoDialog } from './dialogs.js';
import { handleError, mostraErrore, testoInLinea } from './errors.js';
import { apriOverlay, chiudiOverlay, overlayChiudibileDaSfondo } from './overlays.js';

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

let infoApp = null;
export const COPIATO_MS = 1500;

export async function controllaAggiornamento() {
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

export async function avviaTema() {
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

export async function refreshLogVerboso() {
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
export async function sendDiagReport(withFeedback = true) {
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

export function openFeedbackDialog() {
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

export async function maybeFeedbackPrompt() {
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

export function collegaServizi() {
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

export function mostraInfoApp(info) {
  infoApp = info;
  const bottone = $('version-btn');
  bottone.textContent = testoVersione();
  bottone.classList.toggle('badge-beta', info.beta === true);
}
