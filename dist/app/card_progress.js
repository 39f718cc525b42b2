// Progress on disk cards: the operations poll, the operation badge and the upload line

import { $, badge, bottone, nodo } from './elements.js';
import { _rawInvoke, invoke } from './calls.js';
import { localeUtente, numLoc } from './numbers.js';
import { confirmDialog } from './dialogs.js';
import { showUserError, testoInLinea } from './errors.js';
import { loadDisks } from './listed_disks.js';
import { righeUso } from './usage.js';

const POLL_OPERAZIONI_MS = 700;
const POLL_UPLOAD_ATTIVO_MS = 600;
const POLL_UPLOAD_MS = 1000;
const FINESTRA_SINCRONIZZATO_MS = 4000;
let _pollOperazioni = null;
let _pollRichiedenti = 0;

const TESTI_OPERAZIONE = {
  verifica: () => t('orfani.corso'),
  conversione: () => t('disco.conversione.corso'),
  chiusura: () => t('disco.chiusura.operazione'),
  apertura: () => t('disco.apertura.operazione'),
  offline: () => t('disco.offline.operazione'),
  export: () => t('disco.export.operazione'),
  pacchetto: () => t('disco.pacchetto.operazione'),
  spostamento: () => t('disco.spostamento.operazione'),
  liberazione: () => t('disco.liberazione.operazione'),
  importazione: () => t('disco.importazione.operazione'),
};

function fmtRate(kbps) {
  const ritmo = Number(kbps);
  if (!Number.isFinite(ritmo) || ritmo <= 0) return '';
  if (ritmo >= 1024) {
    const mb = (ritmo / 1024).toLocaleString(localeUtente(),
      { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    return ` · ${mb} MB/s`;
  }
  return ` · ${numLoc(ritmo)} KB/s`;
}

export function etichettaOperazione(op) {
  let prefisso = '';
  if (op.ruolo === 'destinazione') prefisso = `${t('sposta.lato.destinazione')} · `;
  else if (op.ruolo === 'sorgente' && op.tipo === 'spostamento') prefisso = `${t('sposta.lato.sorgente')} · `;
  const tipo = Object.hasOwn(TESTI_OPERAZIONE, op.tipo) ? TESTI_OPERAZIONE[op.tipo]()
    : t('disco.operazione.generica');
  const progresso = op.totale > 0
    ? ` ${t('disco.operazione.progresso', { fatti: numLoc(op.fatti), totale: numLoc(op.totale) })}` : '';
  return `${prefisso}${tipo}${progresso}`;
}

export function badgeOperazione(card) {
  let segnale = card.querySelector('.badge-operazione');
  if (segnale) return segnale;
  segnale = nodo('span', 'badge badge-operazione');
  segnale.append(icona('hourglass', 13), ' ', nodo('span', 'badge-testo'));
  card.querySelector('.disk-head').append(segnale);
  return segnale;
}

function bottoneInterrompi(segnale, op) {
  const esistente = segnale.querySelector('.badge-stop');
  if (!op.interrompibile) {
    if (esistente) esistente.remove();
    return;
  }
  if (esistente) return;
  const stop = bottone('✕', 'badge-stop');
  stop.title = t('operazione.interrompi');
  stop.setAttribute('aria-label', stop.title);
  // By the entry's whole key: an import's name is its package's stem, which a disk may bear.
  const comanda = (azione) => _rawInvoke('comando_operazione',
    { name: op.chiave || op.name, space: op.space, azione }).catch(() => {});
  stop.addEventListener('click', async (evento) => {
    evento.stopPropagation();
    comanda('pausa');
    const ferma = await confirmDialog({
      title: t('operazione.interrompi.titolo'),
      message: t('operazione.interrompi.msg'),
      confirmText: t('operazione.interrompi'),
      cancelText: t('operazione.continua'),
      danger: true,
    });
    if (ferma) {
      stop.disabled = true;
      stop.title = t('operazione.interruzione');
      stop.setAttribute('aria-label', stop.title);
    }
    comanda(ferma ? 'ferma' : 'riprendi');
  });
  segnale.append(stop);
}

function mostraOperazione(card, op) {
  const segnale = badgeOperazione(card);
  segnale.querySelector('.badge-testo').textContent = etichettaOperazione(op);
  bottoneInterrompi(segnale, op);
}

const chiaveOperazione = (op) => `${op.space}/${op.chiave || op.name}`.toLowerCase();

function cardProvvisoria(op, chiave) {
  const card = nodo('div', 'card disk provvisoria operazione');
  card.dataset.chiave = chiave;
  card.dataset.space = op.space === 'cloud' ? 'cloud' : 'local';
  card.dataset.name = op.name.toLowerCase();
  const testa = nodo('div', 'disk-head');
  testa.append(nodo('strong', 'disk-nome', op.name), op.provider
    ? badge('badge-byo', `${t('disco.tipo.byo')} · ${op.provider}`)
    : badge('badge-local', t('disco.tipo.locale')));
  card.append(testa);
  const testaLocale = $('disk-list').querySelector('.space-head[data-space="local"]');
  if (card.dataset.space === 'cloud' && testaLocale) testaLocale.before(card);
  else $('disk-list').append(card);
  return card;
}

const cardProvvisorie = () => [...$('disk-list').querySelectorAll('.provvisoria')];

async function tickOperazioni() {
  let voci;
  try {
    voci = await _rawInvoke('stato_operazioni');
  } catch {
    return;
  }
  const perChiave = new Map((voci || []).map((op) => [chiaveOperazione(op), op]));
  const viste = new Set();
  for (const card of $('disk-list').querySelectorAll('.disk:not(.provvisoria)')) {
    const chiave = `${card.dataset.space}/${card.dataset.name}`;
    const op = perChiave.get(chiave);
    card.classList.toggle('operazione', op !== undefined);
    if (op) {
      viste.add(chiave);
      mostraOperazione(card, op);
    } else {
      const segnale = card.querySelector('.badge-operazione');
      if (segnale) segnale.remove();
    }
  }
  for (const [chiave, op] of perChiave) {
    if (viste.has(chiave)) continue;
    const card = cardProvvisorie().find((c) => c.dataset.chiave === chiave) || cardProvvisoria(op, chiave);
    mostraOperazione(card, op);
  }
  for (const card of cardProvvisorie()) {
    if (!perChiave.has(card.dataset.chiave)) card.remove();
  }
}

export function seguiOperazione() {
  _pollRichiedenti += 1;
  if (_pollOperazioni === null) _pollOperazioni = setInterval(tickOperazioni, POLL_OPERAZIONI_MS);
  tickOperazioni();
  let finito = false;
  return async () => {
    if (finito) return;
    finito = true;
    _pollRichiedenti = Math.max(0, _pollRichiedenti - 1);
    if (_pollRichiedenti === 0 && _pollOperazioni !== null) {
      clearInterval(_pollOperazioni);
      _pollOperazioni = null;
    }
    for (const card of cardProvvisorie()) card.remove();
    try {
      await loadDisks(true);
    } catch {
      // The list stays as it was.
    }
  };
}

function scriviLineaUpload(linea, classe, nomeIcona, testo) {
  linea.className = `disk-upload small ${classe}`;
  linea.replaceChildren();
  if (nomeIcona) linea.append(icona(nomeIcona, 13), ' ');
  linea.append(testo);
}

const CAMPI_USO = ['files', 'dirs', 'logical_bytes', 'physical_bytes'];

// The live figures of a mounted disk, drawn on its card when they changed.
function seguiUso(card, disk, stato) {
  if (CAMPI_USO.every((campo) => typeof stato[campo] !== 'number' || stato[campo] === disk[campo])) return;
  for (const campo of CAMPI_USO) {
    if (typeof stato[campo] === 'number') disk[campo] = stato[campo];
  }
  const vecchie = [...card.querySelectorAll(':scope > .disk-conteggi, :scope > .disk-uso-blocco')];
  if (vecchie.length === 0) return;
  vecchie[0].replaceWith(...righeUso(disk));
  for (const vecchia of vecchie.slice(1)) vecchia.remove();
}

// The card's notice of changes its storage refused, drawn as the disk tells it: there while the
// failure stands, gone once what waited is stored.
export function segnaRifiuto(card, errore) {
  const vecchio = card.querySelector('.disk-head > .badge-rifiutato');
  if (vecchio && vecchio.dataset.errore === errore) return;
  vecchio?.remove();
  if (!errore) return;
  const segnale = badge('badge-rifiutato', t('disco.upload.rifiutato', { errore: testoInLinea(errore) }),
    'alert-triangle');
  segnale.dataset.errore = errore;
  card.querySelector('.disk-head').append(segnale);
}

// The upload line of a mounted card (shown on cloud cards), with its own poll for as long as
// the line is in the page; the poll also keeps the card's figures and its storage notice those
// of the live disk.
export function lineaUpload(card, disk) {
  const linea = nodo('div', 'disk-upload small hidden');
  let wasBusy = false;
  let syncedUntil = 0;
  let sawActive = false;
  const chiusuraIncompleta = async () => {
    try {
      const stato = await invoke('pending_status', { name: disk.name });
      if (stato && stato.has_pending === true) {
        showUserError(t('disco.chiusura.incompleta', { n: numLoc(stato.chunks) }));
      }
    } catch {
      // Nothing to tell.
    }
    loadDisks(true);
  };
  const mostra = (stato) => {
    if (stato === null || stato === undefined) {
      linea.className = 'disk-upload small hidden';
      wasBusy = false;
      syncedUntil = 0;
      if (sawActive) {
        sawActive = false;
        chiusuraIncompleta();
      }
      return;
    }
    const ritmo = fmtRate(stato.kbps);
    if (stato.errore) {
      scriviLineaUpload(linea, 'rifiutato', 'alert-triangle',
        t('disco.upload.rifiutato', { errore: testoInLinea(stato.errore) }));
      wasBusy = stato.pending > 0;
      sawActive = true;
    } else if (stato.closing) {
      scriviLineaUpload(linea, 'closing', 'hourglass', stato.pending > 0
        ? t('disco.chiusura.corso', { n: numLoc(stato.pending), ritmo })
        : t('disco.chiusura.finale'));
      wasBusy = stato.pending > 0;
      sawActive = true;
    } else if (stato.pending > 0) {
      scriviLineaUpload(linea, 'uploading', 'arrow-up',
        t('disco.upload.corso', { n: numLoc(stato.pending), ritmo }));
      wasBusy = true;
      sawActive = true;
    } else {
      if (wasBusy) {
        syncedUntil = Date.now() + FINESTRA_SINCRONIZZATO_MS;
        wasBusy = false;
      }
      if (Date.now() < syncedUntil) scriviLineaUpload(linea, 'synced', null, t('disco.upload.completo'));
      else linea.className = 'disk-upload small hidden';
    }
  };
  const giro = async () => {
    try {
      const stato = await invoke('upload_status', { name: disk.name, space: disk.space });
      if (stato) seguiUso(card, disk, stato);
      segnaRifiuto(card, stato?.errore);
      if (disk.space === 'cloud') mostra(stato);
    } catch {
      // The next round asks again.
    }
    const attivo = linea.classList.contains('uploading') || linea.classList.contains('closing');
    setTimeout(() => { if (linea.isConnected) giro(); }, attivo ? POLL_UPLOAD_ATTIVO_MS : POLL_UPLOAD_MS);
  };
  giro();
  return linea;
}
