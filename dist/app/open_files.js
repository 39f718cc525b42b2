// Open files before closing a disk, locking or quitting

import { $ } from './elements.js';
import { _rawInvoke, invoke, withBusy } from './calls.js';
import { fmtDurata } from './numbers.js';
import { confirmDialog } from './dialogs.js';
import { codiceErrore, handleError, mostraErrore, testoInLinea } from './errors.js';
import { loadDisks } from './listed_disks.js';
import { seguiOperazione } from './card_progress.js';

const ATTESA_ASSESTAMENTO_MS = 30000;
const RIPROVA_ASSESTAMENTO_MS = 500;
const FILE_APERTI_MOSTRATI = 5;
const _fileApertiAccettati = new Set();

function indizioFileAperto(file) {
  const parti = [];
  if (file.fermo_da_secondi === null || file.fermo_da_secondi === undefined) {
    parti.push(t('fileaperti.indizio.mai_salvato'));
  } else if (file.fermo_da_secondi >= 60) {
    parti.push(t('fileaperti.indizio.fermo', { durata: fmtDurata(file.fermo_da_secondi) }));
  } else {
    parti.push(t('fileaperti.indizio.recente'));
  }
  if (file.nato_in_sessione) parti.push(t('fileaperti.indizio.nato'));
  return parti.join(', ');
}

function elencoFileAperti(aperti) {
  const righe = aperti.slice(0, FILE_APERTI_MOSTRATI)
    .map((file) => `• ${file.nome} — ${indizioFileAperto(file)}`);
  let elenco = righe.join('\n');
  if (aperti.length > FILE_APERTI_MOSTRATI) {
    elenco += `\n${t('fileaperti.altri', { n: aperti.length - FILE_APERTI_MOSTRATI })}`;
  }
  return elenco;
}

export function elencoFileApertiDialog(aperti, azione, nodo) {
  const uno = aperti.length === 1;
  const params = { elenco: elencoFileAperti(aperti), azione };
  return confirmDialog({
    title: uno ? t('fileaperti.titolo.uno') : t('fileaperti.titolo.molti'),
    message: uno ? t('fileaperti.testo.uno', params) : t('fileaperti.testo.molti', params),
    confirmText: t('dlg.procedi_comunque'),
    cancelText: t('dlg.annulla'),
    nota: nodo || null,
  });
}

export const nonAccettati = (aperti) => aperti.filter((file) => !_fileApertiAccettati.has(file.nome));

export function accettaFileAperti(aperti) {
  for (const file of aperti) _fileApertiAccettati.add(file.nome);
}

export function dimenticaFileAccettati() {
  _fileApertiAccettati.clear();
}

// Keeps asking while the dialog is open; once nothing is open and nothing is being written, the
// dialog closes as if confirmed. Resolves with the dialog's answer (null when withdrawn).
export function attendiRilascio(risposta, args, suStato, intervallo = 1000) {
  let aperta = true;
  const controlla = async () => {
    try {
      const stato = await invoke('file_aperti_in_modifica', args || {});
      if (!aperta) return;
      if (suStato) suStato(stato);
      if (nonAccettati(stato.aperti || []).length === 0 && !stato.scrivendo) risposta.chiudi(true);
    } catch {
      // The disk may have been closed meanwhile: the dialog stays with the user.
    }
  };
  const timer = setInterval(controlla, intervallo);
  return risposta.finally(() => {
    aperta = false;
    clearInterval(timer);
  });
}

export async function confermaFileAperti(azione, args) {
  let stato;
  try {
    stato = await invoke('file_aperti_in_modifica', args || {});
  } catch {
    return true;
  }
  const aperti = nonAccettati(stato.aperti || []);
  if (aperti.length === 0) return true;
  const risposta = await attendiRilascio(elencoFileApertiDialog(aperti, azione), args);
  if (risposta === true) accettaFileAperti(aperti);
  return risposta === true;
}

const attesa = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

export function mostraStatoDischi(testo, classi) {
  const riga = $('disks-err');
  riga.className = classi;
  riga.removeAttribute('data-errore-grezzo');
  riga.textContent = testo;
}

// Closes a disk, the wait shown on its card; while a copy is settling between two files the
// close is retried for up to 30 s, as forcing it would cut the file in transit.
// A disk whose storage refuses its changes is closed only when the user says so: its changes
// wait on this computer for the next mount, unless they could not be kept there either.
async function confermaNonSalvato(name, space) {
  let stato;
  try {
    stato = await invoke('upload_status', { name, space });
  } catch {
    return true;
  }
  if (!stato || !stato.errore) return true;
  const valori = { disco: name, errore: testoInLinea(stato.errore) };
  return confirmDialog({
    title: t('disco.non_salvato.titolo'),
    message: stato.non_salvati > 0 ? t('disco.non_salvato.msg.persi', valori) : t('disco.non_salvato.msg', valori),
    confirmText: t('disco.non_salvato.chiudi'),
    cancelText: t('dlg.aspetta'),
    danger: true,
  });
}

export async function unmountThenMaybePublish(name, space) {
  if (!await confermaFileAperti(t('azione.chiudere_disco'), { name, space })) return;
  if (!await confermaNonSalvato(name, space)) return;
  const fine = seguiOperazione();
  try {
    const scadenza = Date.now() + ATTESA_ASSESTAMENTO_MS;
    for (;;) {
      try {
        await _rawInvoke('unmount_disk', { name, space });
        mostraStatoDischi('', 'err');
        return;
      } catch (e) {
        if (!codiceErrore(e, 'err.disco.assestamento') || Date.now() >= scadenza) throw e;
        mostraStatoDischi(t('disco.chiusura.attesa'), 'muted small');
        await attesa(RIPROVA_ASSESTAMENTO_MS);
      }
    }
  } finally {
    await fine();
  }
}

// Always asked: a converted disk no longer opens in older versions on other computers, and the
// conversion cannot be undone.
export async function chiediConversione(name, space) {
  const converti = await confirmDialog({
    title: t('formato.titolo'),
    message: t('formato.msg', { disco: name }),
    confirmText: t('formato.converti'),
    cancelText: t('dlg.non_ora'),
  });
  if (!converti) return false;
  const fine = seguiOperazione();
  try {
    await _rawInvoke('convert_disk_format', { name, space });
    return true;
  } catch (e) {
    handleError(e);
    return false;
  } finally {
    await fine();
  }
}

// A disk-card action: one busy sequence of the action and the list's reload.
export async function act(azione) {
  mostraStatoDischi('', 'err');
  try {
    await withBusy(async () => {
      await azione();
      await loadDisks();
    });
  } catch (e) {
    handleError(e);
  }
}

export function scriviErroreDischi(e) {
  const riga = $('disks-err');
  riga.className = 'small err';
  mostraErrore(riga, e);
}
