// What the back end asks from outside the page: a quit or a lock with work at stake, Explorer's
// verbs, and the notice of a cloud disk gone offline

import { nodo } from './elements.js';
import { _rawInvoke, comeElenco, invoke } from './calls.js';
import { numLoc } from './numbers.js';
import { _chiudiModaleCorrente, confirmDialog, infoDialog } from './dialogs.js';
import { handleError, testoInLinea } from './errors.js';
import { loadDisks } from './listed_disks.js';
import { seguiOperazione } from './card_progress.js';
import {
  accettaFileAperti, attendiRilascio, elencoFileApertiDialog, nonAccettati,
} from './open_files.js';
import { openFileVersions } from './file_versions.js';
import { esportaDisco, serviRichiestaImport } from './transfers.js';

const POLL_AVVISO_OFFLINE_MS = 5000;
const CONTO_BLOCCO_S = 30;
let _codaExport = Promise.resolve();
const _exportInAttesa = new Map();
let _offlineNoticePending = false;
// The lock warning while it is open or waits its turn: the back end's time running out
// withdraws it.
let _avvisoBlocco = null;

async function quitCopiaInCorso(payload) {
  const conta = Number(payload);
  const n = Number.isFinite(conta) && conta > 0 ? conta : 1;
  const esci = await confirmDialog({
    title: t('quit.copia.titolo'),
    message: n === 1 ? tConEnfasi('quit.copia.msg.uno') : tConEnfasi('quit.copia.msg.molte', { n: numLoc(n) }),
    confirmText: t('dlg.esci_comunque'),
    cancelText: t('dlg.aspetta'),
    danger: true,
  });
  if (esci) invoke('quit_force').catch(handleError);
}

// The note under the lock warning: the seconds left, and the line shown while a save pauses them.
function notaContoBlocco(secondi) {
  const numero = nodo('strong', '', String(secondi));
  const pausa = nodo('div', 'confirm-pausa hidden', t('blocco.conto.pausa'));
  const nota = nodo('div', 'small');
  nota.append(t('blocco.conto.prima'), numero, t('blocco.conto.dopo'), pausa);
  return { nota, numero, pausa };
}

async function lockFileAperti(payload) {
  const aperti = nonAccettati(comeElenco(payload && payload.file));
  if (aperti.length === 0) {
    invoke('conferma_blocco_finestra').catch(handleError);
    return;
  }
  let resto = Number(payload.secondi) > 0 ? Number(payload.secondi) : CONTO_BLOCCO_S;
  const { nota, numero, pausa } = notaContoBlocco(resto);
  let scrivendo = false;
  const conto = setInterval(() => {
    if (scrivendo) return;
    resto = Math.max(0, resto - 1);
    numero.textContent = String(resto);
  }, 1000);
  const avviso = elencoFileApertiDialog(aperti, t('azione.bloccare'), nota);
  _avvisoBlocco = avviso;
  try {
    const risposta = await attendiRilascio(avviso, {}, (stato) => {
      scrivendo = stato.scrivendo === true;
      pausa.classList.toggle('hidden', !scrivendo);
    });
    // Withdrawn: the back end's time ran out and it is locking already.
    if (risposta === null) return;
    if (risposta === true) {
      accettaFileAperti(aperti);
      invoke('conferma_blocco_finestra').catch(handleError);
    } else {
      invoke('annulla_blocco_finestra').catch(handleError);
    }
  } finally {
    clearInterval(conto);
    if (_avvisoBlocco === avviso) _avvisoBlocco = null;
  }
}

async function quitNonSalvato(payload) {
  const dischi = comeElenco(payload);
  const elenco = dischi
    .map((d) => t('quit.non_salvato.disco', { disco: d.disco, errore: testoInLinea(d.errore) }))
    .join('; ');
  const esci = await confirmDialog({
    title: t('disco.non_salvato.titolo'),
    message: dischi.some((d) => d.persi)
      ? t('quit.non_salvato.msg.persi', { dischi: elenco })
      : t('quit.non_salvato.msg', { dischi: elenco }),
    confirmText: t('dlg.esci_comunque'),
    cancelText: t('dlg.aspetta'),
    danger: true,
  });
  if (esci) invoke('quit_force').catch(handleError);
}

async function quitFileAperti(payload) {
  const aperti = nonAccettati(comeElenco(payload));
  if (aperti.length > 0) {
    const risposta = await attendiRilascio(elencoFileApertiDialog(aperti, t('azione.uscire')), {});
    if (risposta !== true) return;
  }
  invoke('quit_force').catch(handleError);
}

async function richiestaOffline({ name, path, pinned }) {
  const rendi = pinned === true;
  const fine = rendi ? seguiOperazione() : null;
  try {
    const n = await _rawInvoke('set_offline', { name, path, pinned: rendi });
    await infoDialog(rendi ? t('offline.reso_disponibile', { n: numLoc(n) })
      : t('offline.rimosso', { n: numLoc(n) }), { title: t('dlg.fatto') });
  } catch (e) {
    await infoDialog(testoInLinea(e), { title: t('dlg.non_riuscita'), danger: true });
  }
  if (fine) await fine();
  else loadDisks(true).catch(() => {});
}

// Explorer starts one process per selected item, so one selection may come as several requests:
// those for a disk whose export has not started yet join it.
function richiestaExport(payload) {
  if (!payload) return;
  const d = { space: payload.space, name: payload.name };
  const chiave = `${d.space}/${d.name}`;
  const radici = comeElenco(payload.radici);
  const inAttesa = _exportInAttesa.get(chiave);
  if (inAttesa) {
    inAttesa.push(...radici);
    return;
  }
  const gruppo = [...radici];
  _exportInAttesa.set(chiave, gruppo);
  _codaExport = _codaExport.then(() => {
    _exportInAttesa.delete(chiave);
    return esportaDisco(d, gruppo);
  }).catch(() => {});
}

// The back end clears its flag when asked: while a dialog is open the poll does not ask, so the
// notice comes once the user has answered.
async function controllaAvvisoOffline() {
  if (_offlineNoticePending || _chiudiModaleCorrente) return;
  let giu = false;
  try {
    giu = await invoke('offline_notice') === true;
  } catch {
    giu = false;
  }
  if (!giu || _offlineNoticePending) return;
  _offlineNoticePending = true;
  try {
    await infoDialog(t('backend.non_raggiungibile.msg'), { title: t('backend.non_raggiungibile') });
  } finally {
    _offlineNoticePending = false;
  }
}

const avvisoEvento = (titolo) => (testo) => infoDialog(String(testo ?? ''), { title: titolo() });

export function collegaEventi() {
  const ascolta = window.velmora.listen;
  ascolta('quit-copia-in-corso', quitCopiaInCorso);
  ascolta('lock-file-aperti', lockFileAperti);
  ascolta('lock-avviso-scaduto', () => { if (_avvisoBlocco) _avvisoBlocco.chiudi(null); });
  ascolta('quit-file-aperti', quitFileAperti);
  ascolta('quit-non-salvato', quitNonSalvato);
  ascolta('open-file-versions', (payload) => openFileVersions(payload));
  ascolta('open-file-versions-error', avvisoEvento(() => t('dlg.avviso')));
  ascolta('offline-pin-request', richiestaOffline);
  ascolta('offline-pin-error', avvisoEvento(() => t('offline.titolo')));
  ascolta('export-request', richiestaExport);
  ascolta('export-error', avvisoEvento(() => t('export.titolo')));
  ascolta('import-request', () => serviRichiestaImport());
  setInterval(controllaAvvisoOffline, POLL_AVVISO_OFFLINE_MS);
}
