// Disk history: restore points and checkpoints on one time line, read-only views, the copy guard

import { $, badge, bottone, nodo, pulisciErrore, scriviRiga } from './elements.js';
import { _rawInvoke, invoke } from './calls.js';
import { fmt, numLoc } from './numbers.js';
import { confirmDialog, infoDialog } from './dialogs.js';
import { mostraErrore } from './errors.js';
import { loadDisks } from './listed_disks.js';

const GUARDIA_COPIA_MS = 2000;
// A checkpoint this close to a restore point is the copy stored with it.
const ASSORBI_CHECKPOINT_S = 5;
const RIGHE_RIASSUNTO = 3;
const LARGHEZZA_COLONNA_MIN = 48;

let currentVersionsDisk = null;
let currentVersionsSpace = 'cloud';
let versionNumberByAt = new Map();
let _guardiaCopia = null;

export const quandoLocale = (secondi) => new Date(secondi * 1000).toLocaleString();
export const dataLocale = (secondi) => new Date(secondi * 1000).toLocaleDateString();

// A button that shows a symbol or an icon only, with its tooltip and its accessible name.
export function bottoneSimbolo(contenuto, classe, suggerimento, nome, azione) {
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
export function intestazione(testo, larghezza, classe = '') {
  const cella = nodo('th', classe, testo);
  if (larghezza) cella.style.width = larghezza;
  return cella;
}

export function tabellaScorrevole(classe, intestazioni, righe) {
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

export function apriCronologia(disk) {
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

export function closeVersions() {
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

export async function loadDebugSnapInterval() {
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

export function collegaCronologia() {
  $('versions-close').addEventListener('click', closeVersions);
  $('versions-create').addEventListener('click', creaPunto);
  $('versions-file-link').addEventListener('click',
    () => infoDialog(tConEnfasi('versioni.file.msg'), { title: t('versioni.file.titolo') }));
  $('debug-snap-int-save').addEventListener('click', salvaIntervalloSnap);
}
