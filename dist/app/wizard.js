// Disk creation wizard and the provider chooser it shares with the storage modal

import { $, bottone, nodo } from './elements.js';
import { invoke } from './calls.js';
import { CAPACITA } from './capabilities.js';
import { fmt } from './numbers.js';
import { mostraErrore } from './errors.js';
import { chiudiOverlay, segnaChiusura } from './overlays.js';
import { diskNames, loadDisks } from './listed_disks.js';
import {
  DIM_MASSIMA_BYTE, applicaDimensioneCreazione, dimensioneInserita, rigaMetriche,
} from './usage.js';
import { closeAccountDrawer, drawerAperto } from './account.js';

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

export function dimenticaProvider() {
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

export function disegnaTipiOnboarding(connected) {
  const condizioni = { collegato: connected, autenticato: connected, raggiungibile: connected };
  renderTypes(condizioni, $('onboarding-tipi'), apriCreazioneDalTipo);
  aggiornaTipiOnboarding();
}

async function aggiornaTipiOnboarding() {
  const condizioni = await statoTipiCloud();
  if ($('onboarding').classList.contains('hidden')) return;
  renderTypes(condizioni, $('onboarding-tipi'), apriCreazioneDalTipo);
}

export function disegnaStepperCreazione() {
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

export async function openCreatePanel() {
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

export function apriCollegamentoSupporto() {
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

export function collegaCreazione() {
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
