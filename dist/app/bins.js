// The disk bin and the file bin: restoring, deleting for good, the selection and the clean-up

import { $, bottone, nodo, pulisciErrore, scriviRiga } from './elements.js';
import { invoke, withBusy } from './calls.js';
import { fmt, numLoc } from './numbers.js';
import { confirmDialog, confirmTypeName } from './dialogs.js';
import { mostraErrore } from './errors.js';
import { loadDisks } from './listed_disks.js';
import {
  bottoneSimbolo, dataLocale, intestazione, quandoLocale, tabellaScorrevole,
} from './history.js';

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
export let trashSel = new Set();
let trashAncora = null;
let trashSelTutti = () => {};

function openDiskTrash() {
  pulisciErrore('disk-trash-err');
  $('disk-trash-body').replaceChildren();
  $('disk-trash-overlay').classList.remove('hidden');
  return refreshDiskTrash();
}

export function closeDiskTrash() {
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

export function openTrash(disk) {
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

export function closeTrash() {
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

export function deselezionaCestino() {
  trashSel = new Set();
  renderTrash();
}

export function collegaCestini() {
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
