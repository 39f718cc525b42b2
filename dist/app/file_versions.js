// The kept versions of one file: view, restore, save a copy, and compare two of them as text

import { $, bottone, nodo, pulisciErrore, scriviRiga, visibile } from './elements.js';
import { invoke } from './calls.js';
import { fmt } from './numbers.js';
import { confirmDialog } from './dialogs.js';
import { mostraErrore } from './errors.js';
import { closeVersions, quandoLocale } from './history.js';
import { closeDiskTrash, closeTrash, deselezionaCestino, trashSel } from './bins.js';

let currentHistDisk = null;
let currentHistPath = null;
let histVersions = [];
let cmpA = null;
let cmpB = null;

const statoVersioniFile = (testo, classi) => scriviRiga('hist-status', testo, classi);
const argomentiFile = () => ({ ...currentHistDisk, path: currentHistPath });

export function openFileVersions({ space, name, path }) {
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

export function collegaVersioniFile() {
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
