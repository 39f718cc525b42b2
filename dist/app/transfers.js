// Transfer dialogs: export of the files, the encrypted package out and in, moving a disk and
// freeing its old storage, the disk check and the backup. What will happen is said before the
// native dialog opens, the destination is confirmed before anything is written, and the wait
// shows on the disk's card.

import { $, nodo } from './elements.js';
import { _rawInvoke, comeElenco, invoke } from './calls.js';
import { fmt, numLoc } from './numbers.js';
import { confirmDialog, infoDialog, promptDialog, scegliDialog } from './dialogs.js';
import { handleError, mostraErrore } from './errors.js';
import { loadDisks } from './listed_disks.js';
import { seguiOperazione } from './card_progress.js';
import { mostraStatoDischi } from './open_files.js';
import { apriCollegamentoSupporto } from './wizard.js';

const SCELTA_SPIEGA_LOCALE = Symbol('spiega-locale');
const SCELTA_COLLEGA = Symbol('collega');

const chiusoOMontato = (d) => Boolean(d.closing || d.mounted_on);

// Runs a long command with its wait on the card; the card's follower ends before the answer.
async function conSeguito(azione) {
  const fine = seguiOperazione();
  try {
    return await azione();
  } finally {
    await fine();
  }
}

function elencoFile(percorsi) {
  if (percorsi.length === 0) return null;
  return nodo('div', 'elenco-file', percorsi.join('\n'));
}

export async function apriEsporta(d) {
  const gruppoFile = t('export.scelta.file');
  const scelta = await scegliDialog({
    title: t('export.scelta.titolo'),
    scelte: [
      { valore: 'cartella', icona: 'folder', label: t('export.formato.cartella'),
        desc: t('export.formato.cartella.desc'), gruppo: gruppoFile },
      { valore: 'zip', icona: 'archive', label: t('export.formato.zip'),
        desc: t('export.formato.zip.desc'), gruppo: gruppoFile },
      { valore: 'disco', icona: 'lock', label: t('export.scelta.disco'),
        desc: t('export.scelta.disco.desc'), gruppo: t('export.scelta.disco.gruppo') },
    ],
  });
  if (scelta === 'disco') await esportaDiscoCifrato(d);
  else if (scelta) await esportaDisco(d, [], scelta);
}

function righeExport(esito) {
  const righe = [t('export.fatto', { file: numLoc(esito.esportati || 0), byte: fmt(esito.byte) })];
  if (esito.interrotti > 0) righe.push(t('export.interrotto', { n: numLoc(esito.interrotti) }));
  const incompleti = comeElenco(esito.incompleti).length;
  const presenti = comeElenco(esito.gia_presenti).length;
  const falliti = comeElenco(esito.falliti).length;
  if (incompleti > 0) righe.push(t('export.incompleti', { n: numLoc(incompleti) }));
  if (presenti > 0) righe.push(t('export.gia_presenti', { n: numLoc(presenti) }));
  if (falliti > 0) righe.push(t('export.falliti', { n: numLoc(falliti) }));
  return righe;
}

export async function esportaDisco(d, radici = [], formato = 'cartella') {
  const scelti = comeElenco(radici);
  const selezione = scelti.length > 0 ? `${t('export.selezione', { n: numLoc(scelti.length) })}\n\n` : '';
  const avanti = await confirmDialog({
    title: t('export.titolo'),
    message: selezione + t('export.avviso'),
    confirmText: t('export.scegli'),
  });
  if (!avanti) return;
  let dest = null;
  try {
    dest = await _rawInvoke('scegli_cartella_export', { name: d.name, formato });
  } catch {
    return;
  }
  if (!dest) return;
  const avvia = await confirmDialog({
    title: t('export.titolo'),
    message: t('export.conferma', { dest }),
    confirmText: t('export.avvia'),
  });
  if (!avvia) return;
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('esporta_in_cartella',
      { name: d.name, space: d.space, radici: scelti, dest, formato }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  const saltati = [...comeElenco(esito.incompleti), ...comeElenco(esito.gia_presenti),
    ...comeElenco(esito.falliti)];
  await infoDialog(righeExport(esito).join('\n\n'),
    { title: t('export.titolo'), nota: elencoFile(saltati) });
}

async function esportaDiscoCifrato(d) {
  const titolo = t('pacchetto.titolo');
  if (chiusoOMontato(d)) {
    await infoDialog(t('err.chiudi_prima.pacchetto'), { title: titolo });
    return;
  }
  if (!await confirmDialog({ title: titolo, message: t('pacchetto.avviso'),
    confirmText: t('pacchetto.scegli') })) return;
  let dest = null;
  try {
    dest = await _rawInvoke('scegli_file_pacchetto', { name: d.name });
  } catch {
    return;
  }
  if (!dest) return;
  if (!await confirmDialog({ title: titolo, message: t('pacchetto.conferma', { dest }),
    confirmText: t('pacchetto.avvia') })) return;
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('esporta_disco_cifrato',
      { name: d.name, space: d.space, dest }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  let testo = t('pacchetto.fatto', { n: numLoc(esito.chunk || 0), byte: fmt(esito.byte) });
  const mancanti = comeElenco(esito.mancanti).length;
  if (mancanti > 0) testo += `\n\n${t('pacchetto.mancanti', { n: numLoc(mancanti) })}`;
  await infoDialog(testo, { title: titolo });
}

// A package opened from Explorer waits in the back end until the disk view asks for it.
export async function serviRichiestaImport() {
  if ($('disks').classList.contains('hidden')) return;
  let percorso = null;
  try {
    percorso = await invoke('richiesta_importazione');
  } catch {
    return;
  }
  if (percorso) await importaDiscoCifrato(percorso);
}

function etichettaSupporto(s) {
  if (s.tipo === 'local') return t('supporto.locale');
  return s.provider || t('supporto.altro');
}

function riepilogoImport(esito, dove) {
  const riepilogo = nodo('div', 'riepilogo');
  const riga = (etichetta, valore) => riepilogo.append(nodo('span', 'riepilogo-et', etichetta),
    nodo('span', '', valore));
  riga(t('pacchetto.import.riga.disco'), esito.nome);
  riga(t('pacchetto.import.riga.dove'), dove);
  riga(t('pacchetto.import.riga.blocchi'), `${numLoc(esito.chunk || 0)} (${fmt(esito.byte)})`);
  return riepilogo;
}

// The name to import under: asked again, with the name typed last, while it is taken.
async function nomeImport(sbirciata, supporto) {
  const titolo = t('pacchetto.import.titolo');
  const messaggio = t('pacchetto.import.nome',
    { nome: sbirciata.nome, dove: etichettaSupporto(supporto), byte: fmt(sbirciata.byte) });
  let nome = sbirciata.nome;
  for (;;) {
    const scritto = await promptDialog({ title: titolo, message: messaggio, valore: nome,
      confirmText: t('pacchetto.import.avvia') });
    if (scritto === null) return null;
    nome = scritto;
    let libero = true;
    try {
      libero = await invoke('nome_disco_libero', { name: nome, space: supporto.space }) !== false;
    } catch {
      libero = true;
    }
    if (libero) return nome;
    await infoDialog(t('pacchetto.import.nome_occupato', { nome }), { title: titolo, danger: true });
  }
}

export async function importaDiscoCifrato(percorso) {
  let file = typeof percorso === 'string' && percorso !== '' ? percorso : null;
  if (file === null) {
    try {
      file = await _rawInvoke('scegli_pacchetto_da_importare');
    } catch {
      return;
    }
    if (!file) return;
  }
  let supporti = [];
  try {
    supporti = comeElenco(await invoke('supporti_import'));
  } catch {
    supporti = [];
  }
  if (supporti.length === 0) {
    handleError(t('pacchetto.import.nessuno'));
    return;
  }
  const titolo = t('pacchetto.import.titolo');
  const supporto = await scegliDestinazione({
    titolo,
    messaggio: `${t('pacchetto.import.conferma', { file })}\n\n${t('pacchetto.import.dove')}`,
    supporti,
  });
  if (!supporto) return;
  let sbirciata;
  try {
    sbirciata = await invoke('sbircia_pacchetto', { file, space: supporto.space });
  } catch (e) {
    handleError(e);
    return;
  }
  const nome = await nomeImport(sbirciata, supporto);
  if (nome === null) return;
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('importa_disco_cifrato',
      { file, space: supporto.space, destinazione: supporto.id, nome }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  await infoDialog(t('pacchetto.import.fatto'),
    { title: titolo, nota: riepilogoImport(esito, etichettaSupporto(supporto)) });
  await loadDisks();
}

function scelteDestinazione(supporti, permettiCollega, spiegaLocale) {
  const scelte = [];
  if (spiegaLocale && !supporti.some((s) => s.tipo === 'local')) {
    scelte.push({ valore: SCELTA_SPIEGA_LOCALE, icona: 'monitor', label: t('sposta.locale.non_disponibile'),
      desc: t('sposta.locale.non_disponibile.desc'), gruppo: t('sposta.gruppo.locale') });
  }
  for (const s of supporti) {
    const locale = s.tipo === 'local';
    scelte.push({ valore: s, icona: locale ? 'monitor' : 'cloud', label: etichettaSupporto(s),
      desc: locale ? t('sposta.locale.desc') : t('sposta.byo.desc'),
      gruppo: locale ? t('sposta.gruppo.locale') : t('sposta.gruppo.collegati') });
  }
  if (permettiCollega) {
    scelte.push({ valore: SCELTA_COLLEGA, icona: 'plus', label: t('sposta.collega'),
      desc: t('sposta.collega.desc'), gruppo: t('sposta.gruppo.altri') });
  }
  return scelte;
}

// The storage chosen, or null. Linking a provider is a step of the choice: a cancelled link
// comes back to it.
async function scegliDestinazione({ titolo, messaggio = '', supporti, permettiCollega = true,
  spiegaLocale = null }) {
  const elenco = [...comeElenco(supporti)];
  for (;;) {
    const scelte = scelteDestinazione(elenco, permettiCollega, spiegaLocale);
    if (scelte.length === 0) return null;
    const scelta = await scegliDialog({ title: titolo, message: messaggio, scelte });
    if (scelta === null) return null;
    if (scelta === SCELTA_SPIEGA_LOCALE) {
      await spiegaLocale();
      return null;
    }
    if (scelta !== SCELTA_COLLEGA) return scelta;
    const backend = await apriCollegamentoSupporto();
    if (!backend) continue;
    try {
      const nuovo = await invoke('collega_supporto', { backend });
      if (!elenco.some((s) => s.id === nuovo.id)) elenco.push(nuovo);
      return nuovo;
    } catch (e) {
      handleError(e);
    }
  }
}

async function spiegaSpostamentoLocale(d) {
  const esporta = await confirmDialog({
    title: t('sposta.locale.titolo'),
    message: t('sposta.locale.spiega'),
    confirmText: t('sposta.locale.esporta'),
  });
  if (esporta) await esportaDiscoCifrato(d);
}

export async function spostaDisco(d) {
  const titolo = t('sposta.titolo');
  if (chiusoOMontato(d)) {
    await infoDialog(t('err.chiudi_prima.spostamento'), { title: titolo });
    return;
  }
  let supporti;
  try {
    supporti = comeElenco(await invoke('supporti_destinazione', { space: d.space, name: d.name }));
  } catch (e) {
    handleError(e);
    return;
  }
  // A provider disk lives under the account: only a cloud disk's blocks may go to a new link.
  const collega = d.space === 'cloud';
  if (supporti.length === 0 && !collega) {
    await infoDialog(t('sposta.solo_stesso_spazio'), { title: titolo });
    return;
  }
  const supporto = await scegliDestinazione({ titolo, messaggio: t('sposta.scelta'), supporti,
    permettiCollega: collega, spiegaLocale: () => spiegaSpostamentoLocale(d) });
  if (!supporto) return;
  if (!await confirmDialog({ title: titolo, message: t('sposta.avviso'),
    confirmText: t('sposta.avvia') })) return;
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('sposta_disco',
      { name: d.name, space: d.space, destinazione: supporto.id }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  if (esito.interrotto === true) {
    await infoDialog(t('sposta.interrotto', { n: numLoc(esito.copiati || 0) }), { title: titolo });
    return;
  }
  const mancanti = (Number(esito.non_letti) || 0) + (Number(esito.mancanti) || 0);
  if (mancanti > 0) {
    await infoDialog(t('sposta.incompleto', { n: numLoc(mancanti) }), { title: titolo, danger: true });
    return;
  }
  const sorgente = esito.sorgente_tipo === 'local' ? t('supporto.locale')
    : esito.sorgente_provider || t('supporto.altro');
  await infoDialog(t('sposta.fatto', { n: numLoc(esito.copiati || 0), byte: fmt(esito.byte), sorgente }),
    { title: t('sposta.fatto.titolo') });
  await loadDisks();
}

// Freeing the old storage deletes data: never while the disk is open, as for the move itself.
export async function liberaSorgente(d) {
  const titolo = t('sposta.titolo');
  if (chiusoOMontato(d)) {
    await infoDialog(t('err.chiudi_prima.spostamento'), { title: titolo });
    return;
  }
  const sorgente = d.is_byo ? d.byo_provider || t('supporto.altro') : t('supporto.locale');
  if (!await confirmDialog({ title: titolo, message: t('sposta.libera.conferma', { sorgente }),
    confirmText: t('sposta.completa'), danger: true })) return;
  try {
    await conSeguito(() => _rawInvoke('concludi_spostamento', { name: d.name, space: d.space }));
  } catch (e) {
    handleError(e);
    return;
  }
  await infoDialog(t('sposta.liberato', { sorgente }), { title: titolo });
}

async function sbloccaDisco(d, righe, incompleti) {
  const sblocca = await confirmDialog({
    title: t('orfani.titolo'),
    message: `${righe.join('\n')}\n\n${t('sblocco.spiegazione')}`,
    confirmText: t('sblocco.azione'),
    danger: true,
    nota: elencoFile(incompleti),
  });
  if (!sblocca) return;
  try {
    const esito = await conSeguito(() => _rawInvoke('sblocca_disco', { name: d.name, space: d.space }));
    await infoDialog(t('sblocco.fatto', { file: numLoc(comeElenco(esito.file_rimossi).length),
      blocchi: numLoc(esito.blocchi || 0) }), { title: t('orfani.titolo') });
  } catch (e) {
    handleError(e);
  }
}

async function rimuoviOrfani(d, righe, orfani) {
  if (!await confirmDialog({ title: t('orfani.titolo'), message: righe.join('\n'),
    confirmText: t('orfani.rimuovi'), danger: true })) return;
  try {
    const n = await conSeguito(() => _rawInvoke('rimuovi_orfani',
      { name: d.name, space: d.space, chiavi: orfani }));
    await infoDialog(t('orfani.rimossi', { n: numLoc(n || 0) }), { title: t('orfani.titolo') });
  } catch (e) {
    handleError(e);
  }
}

// Repair first, clean up after: an orphaned block may be the only copy of one a file misses.
export async function apriSpazioResiduo(d) {
  let esito;
  try {
    esito = await conSeguito(() => _rawInvoke('verifica_disco', { name: d.name, space: d.space }));
  } catch (e) {
    handleError(e);
    return;
  }
  if (!esito) return;
  const incompleti = comeElenco(esito.file_incompleti);
  const orfani = comeElenco(esito.orfani_residui);
  const righe = [];
  if (esito.recuperati > 0) righe.push(t('orfani.recuperati', { n: numLoc(esito.recuperati) }));
  if (esito.spazio_liberato > 0) righe.push(t('orfani.liberato', { spazio: fmt(esito.spazio_liberato) }));
  if (incompleti.length > 0) righe.push(t('orfani.incompleti', { n: numLoc(incompleti.length) }));
  if (esito.recuperati > 0) loadDisks(true).catch(() => {});
  if (orfani.length > 0) righe.push(t('orfani.trovati', { n: numLoc(orfani.length) }));
  if (incompleti.length > 0) await sbloccaDisco(d, righe, incompleti);
  else if (orfani.length > 0) await rimuoviOrfani(d, righe, orfani);
  else {
    await infoDialog(righe.length > 0 ? righe.join('\n') : t('orfani.nessuno'),
      { title: t('orfani.titolo') });
  }
}

export async function exportBackup() {
  mostraStatoDischi('', 'err');
  try {
    const percorso = await invoke('export_backup');
    if (percorso) mostraStatoDischi(t('backup.salvato', { percorso }), 'ok-msg');
  } catch (e) {
    mostraErrore('disks-err', e);
  }
}
