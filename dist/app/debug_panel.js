// The debug panel, for builds whose back end reports the capability: exact chunk and object
// counts per disk, the open handles, the trash's noise filter, the account service's address,
// the session's expiry and a switch to offline. Its labels are mostly the engine's own words.

import { $, nodo } from './elements.js';
import { comeElenco, invoke } from './calls.js';
import { CAPACITA } from './capabilities.js';
import { fmt, fmtDurata, numLoc } from './numbers.js';
import { mostraErrore } from './errors.js';
import { loadDebugSnapInterval } from './history.js';
import { riallineaCloud } from './account.js';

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

export function collegaDebug() {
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
