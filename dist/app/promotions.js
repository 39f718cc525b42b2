// Promotions: the footer banner and the interstitial, by the rules of the manifest the back end
// hands over; every failure leaves them hidden

import { $ } from './elements.js';
import { _rawInvoke } from './calls.js';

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

export async function adsStart() {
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

export function adsStop() {
  _adsAvvio += 1;
  clearInterval(ADS.tick);
  ADS.tick = null;
  ADS.manifesto = null;
  ADS.inAttesa = false;
  adsChiudiInterstiziale();
  adsNascondiBanner();
}

export function collegaPromozioni() {
  $('ad-footer-close').addEventListener('click', adsChiudiBanner);
  $('ad-full-skip').addEventListener('click', () => {
    if (!$('ad-full-skip').disabled) adsChiudiInterstiziale();
  });
}
