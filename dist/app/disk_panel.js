// The disk panel: name, description and capacity, space, the offline cache, storage and the
// danger zone

import { $, nodo, scriviRiga } from './elements.js';
import { invoke } from './calls.js';
import { fmt, numLoc } from './numbers.js';
import { infoDialog } from './dialogs.js';
import { apriOverlay, chiudiOverlay, overlayChiudibileDaSfondo } from './overlays.js';
import { loadDisks } from './listed_disks.js';
import { bloccoMetriche, dimensioneInserita, rigaMetriche, scriviDimensione } from './usage.js';
import { mostraStatoDischi, scriviErroreDischi } from './open_files.js';
import { erroreInRiga, mostraScheda } from './account.js';
import { apriSpazioResiduo, spostaDisco } from './transfers.js';

const DISK_DESC_MAX = 200;
const DESC_VICINO = 20;
export let diskEditTarget = null;
let occupatoDisco = null;
let currentCacheDisk = null;
// The card's record and delete action, for the actions that leave the panel.
let _discoPannello = null;
// Drops the capacity answers of an earlier opening.
let _aperturaPannello = 0;

// Lengths in code points, as the back end counts characters.
const puntiCodice = (testo) => [...testo];

// A map without prototype, so that no inherited key passes for a provider.
const PROVIDER_CONNECT_CMD = Object.assign(Object.create(null), {
  Dropbox: 'dropbox_connect', 'Google Drive': 'gdrive_connect', OneDrive: 'onedrive_connect',
});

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

export function chiudiPannelloDisco() {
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

export function apriPannelloDisco(disk, elimina, scheda = 'dt-generale') {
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

export function collegaPannelloDisco() {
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

export async function riconnettiProvider(disk, space, avviso) {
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
