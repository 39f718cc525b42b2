// Disk list and disk cards

import { $, badge, bottone, nodo } from './elements.js';
import { _rawInvoke, invoke } from './calls.js';
import { numLoc } from './numbers.js';
import { confirmTypeName, infoDialog } from './dialogs.js';
import { handleError } from './errors.js';
import { affidaCaricamentoDischi, loadDisks, ricordaDischi } from './listed_disks.js';
import {
  aggiornaSpazioSupporti, chiaveDisco, liberoSupporto, renderDiskSparkline, righeUso,
} from './usage.js';
import {
  badgeOperazione, etichettaOperazione, lineaUpload, segnaRifiuto, seguiOperazione,
} from './card_progress.js';
import {
  act, chiediConversione, mostraStatoDischi, scriviErroreDischi, unmountThenMaybePublish,
} from './open_files.js';
import { apriCronologia } from './history.js';
import { openTrash } from './bins.js';
import { openPasswordPanel, openRecoveryPanel } from './account.js';
import { startReclaimPoll } from './session_status.js';
import { disegnaTipiOnboarding, openCreatePanel } from './wizard.js';
import {
  apriEsporta, exportBackup, importaDiscoCifrato, liberaSorgente, spostaDisco,
} from './transfers.js';
import {
  apriPannelloDisco, chiudiPannelloDisco, diskEditTarget, riconnettiProvider,
} from './disk_panel.js';

const DRIVES = ['E:', 'F:', 'G:', 'N:', 'O:', 'P:', 'W:', 'X:', 'Y:', 'Z:'];
const MENU_MARGINE = 12;
const MENU_STACCO = 6;
const MENU_ALTEZZA_MIN = 120;
const MENU_SINISTRA_MIN = 8;

let disksGen = 0;
let _ridisegnoRimandato = false;
let spaceFilter = 'all';

const menuAperto = () => document.querySelector('.disk-kebab .menu:not(.hidden)') !== null;

function chiudiMenuDischi() {
  for (const menu of document.querySelectorAll('.disk-kebab .menu')) {
    menu.classList.add('hidden');
    menu.classList.remove('verso-alto');
    menu.style.maxHeight = '';
    const kebab = menu.parentElement.querySelector('.kebab-btn');
    if (kebab) kebab.setAttribute('aria-expanded', 'false');
  }
  if (_ridisegnoRimandato) {
    _ridisegnoRimandato = false;
    loadDisks(true);
  }
}

// Places the open menu in window coordinates, upwards when it fits better there; the room below
// ends where the page does (above the framework's strip).
function posizionaMenu(menu, kebab) {
  const riquadro = kebab.getBoundingClientRect();
  const altezza = menu.scrollHeight;
  const finePagina = document.documentElement.getBoundingClientRect().bottom;
  const sotto = finePagina - riquadro.bottom - MENU_MARGINE;
  const sopra = riquadro.top - MENU_MARGINE;
  const versoAlto = altezza > sotto && sopra > sotto;
  const spazio = versoAlto ? sopra : sotto;
  menu.classList.toggle('verso-alto', versoAlto);
  const mostrata = altezza > spazio ? Math.max(MENU_ALTEZZA_MIN, spazio) : altezza;
  menu.style.maxHeight = altezza > spazio ? `${mostrata}px` : '';
  menu.style.position = 'fixed';
  menu.style.left = `${Math.max(MENU_SINISTRA_MIN, riquadro.right - menu.offsetWidth)}px`;
  menu.style.top = versoAlto ? `${riquadro.top - MENU_STACCO - mostrata}px`
    : `${riquadro.bottom + MENU_STACCO}px`;
  menu.style.bottom = 'auto';
}

function voceMenu(nomeIcona, testo, suggerimento, azione) {
  const voce = bottone('', '', () => {
    chiudiMenuDischi();
    azione();
  });
  voce.setAttribute('role', 'menuitem');
  voce.title = suggerimento;
  const iconaVoce = nodo('span', 'menu-icona');
  iconaVoce.append(icona(nomeIcona));
  voce.append(iconaVoce, nodo('span', 'menu-testo', testo));
  return voce;
}

function makeDiskMenu(disk, elimina) {
  const contenitore = nodo('span', 'disk-kebab');
  const kebab = bottone('⋮', 'ghost small kebab-btn');
  kebab.title = t('ui.altre_azioni');
  kebab.setAttribute('aria-label', kebab.title);
  kebab.setAttribute('aria-haspopup', 'menu');
  kebab.setAttribute('aria-expanded', 'false');
  const menu = nodo('div', 'menu hidden');
  menu.setAttribute('role', 'menu');
  menu.append(
    voceMenu('settings', t('menu.impostazioni'), t('menu.impostazioni.tip'),
      () => apriPannelloDisco(disk, elimina)),
    voceMenu('upload', t('menu.esporta'), t('menu.esporta.tip'), () => apriEsporta(disk)));
  kebab.addEventListener('click', (evento) => {
    evento.stopPropagation();
    const eraChiuso = menu.classList.contains('hidden');
    chiudiMenuDischi();
    if (!eraChiuso) return;
    menu.classList.remove('hidden');
    kebab.setAttribute('aria-expanded', 'true');
    posizionaMenu(menu, kebab);
    menu.querySelector('button').focus({ preventScroll: true });
  });
  menu.addEventListener('keydown', (evento) => {
    const voci = [...menu.querySelectorAll('button')];
    const indice = voci.indexOf(document.activeElement);
    if (evento.key === 'Escape') {
      evento.preventDefault();
      evento.stopPropagation();
      chiudiMenuDischi();
      kebab.focus();
    } else if (evento.key === 'ArrowDown' || evento.key === 'ArrowUp') {
      evento.preventDefault();
      const passo = evento.key === 'ArrowDown' ? 1 : voci.length - 1;
      voci[(indice + passo) % voci.length].focus();
    }
  });
  contenitore.append(kebab, menu);
  return contenitore;
}

const eUnoStorageProprio = (disk) => disk.space !== 'cloud' || disk.is_byo;

// The card's delete action, handed to the disk panel.
async function eliminaDisco(disk) {
  const { name, space } = disk;
  if (!eUnoStorageProprio(disk)) {
    const conferma = await confirmTypeName(name, {
      title: t('elimina.cestino.titolo'),
      message: t('elimina.cestino.msg', { nome: name }),
      confirmText: t('dlg.elimina'),
    });
    if (conferma) await act(() => invoke('delete_disk', { name, space }));
    return;
  }
  const locale = space !== 'cloud';
  let spunta = null;
  if (locale) {
    const riga = nodo('label', 'spunta small');
    spunta = document.createElement('input');
    spunta.type = 'checkbox';
    spunta.id = 'secure-del-cb';
    riga.append(spunta, ' ', t('elimina.sicura.label'));
    const nota = nodo('span', 'muted small', t('elimina.sicura.nota'));
    const blocco = nodo('div', 'elimina-sicura');
    blocco.append(riga, nota);
    $('confirm-msg').after(blocco);
  }
  let conferma;
  try {
    conferma = await confirmTypeName(name, {
      title: t('elimina.definitiva.titolo'),
      message: t('elimina.definitiva.msg', {
        tipo: locale ? t('disco.tipo.locale.nome') : t('disco.tipo.byo.nome'),
        nome: name,
        conserva: locale ? t('elimina.conserva.locale') : t('elimina.conserva.cloud'),
      }),
      confirmText: t('elimina.definitiva.conferma'),
    });
  } finally {
    if (spunta) spunta.closest('.elimina-sicura').remove();
  }
  if (!conferma) return;
  const secure = spunta ? spunta.checked : false;
  await act(() => invoke('purge_disk', { name, space, secure }));
  startReclaimPoll();
}

async function eliminaDanneggiato(disk) {
  const { name, space } = disk;
  const definitivo = eUnoStorageProprio(disk);
  const conferma = await confirmTypeName(name, {
    title: t('disco.danneggiato.titolo'),
    message: t('disco.danneggiato.msg', {
      nome: name,
      destino: definitivo ? t('disco.danneggiato.definitivo') : t('disco.danneggiato.cestino'),
    }),
    confirmText: t('dlg.elimina'),
  });
  if (!conferma) return;
  if (definitivo) {
    await act(() => invoke('purge_disk', { name, space }));
    startReclaimPoll();
  } else {
    await act(() => invoke('delete_disk', { name, space }));
  }
}

function testaCard(disk) {
  const testa = nodo('div', 'disk-head');
  testa.append(nodo('strong', 'disk-nome', disk.name));
  return testa;
}

function rigaDescrizione(disk) {
  if (!disk.description) return null;
  const riga = nodo('div', 'disk-desc small muted', disk.description);
  riga.title = disk.description;
  return riga;
}

function cardInEliminazione(card, disk) {
  card.classList.add('reclaiming');
  const testa = testaCard(disk);
  let testo = t('disco.eliminazione.badge');
  if (disk.reclaiming_total > 0) {
    testo += ' ' + t('disco.eliminazione.progresso',
      { fatti: numLoc(disk.reclaiming_done), totale: numLoc(disk.reclaiming_total) });
  }
  testa.append(badge('badge-reclaim', testo, 'eraser'));
  card.append(testa);
  const descrizione = rigaDescrizione(disk);
  if (descrizione) card.append(descrizione);
  card.append(nodo('p', 'small muted', t('disco.eliminazione.testo')));
}

function cardDanneggiata(card, disk) {
  const testa = testaCard(disk);
  testa.append(badge('badge-danneggiato', t('disco.danneggiato.badge'), 'alert-triangle'));
  const azioni = nodo('div', 'disk-actions');
  azioni.append(bottone(t('disco.elimina'), 'danger small', () => eliminaDanneggiato(disk)));
  card.append(testa, nodo('p', 'small', t('disco.danneggiato.testo')), azioni);
}

const spostamentoCompleto = (disk) => disk.spostamento && disk.spostamento.da_copiare === 0;

function etichettaProvider(disk) {
  const mossa = disk.spostamento;
  if (spostamentoCompleto(disk) && mossa.tipo !== 'local') {
    return mossa.provider || disk.byo_provider;
  }
  return disk.byo_provider;
}

function badgeTipo(disk) {
  if (disk.space === 'cloud' && !disk.is_byo) return badge('badge-velmora', t('disco.tipo.velmora'));
  if (disk.is_byo) return badge('badge-byo', t('disco.tipo.byo'));
  return badge('badge-local', t('disco.tipo.locale'));
}

function bannerCard(testo, nomeIcona, etichetta, azione) {
  const banner = nodo('div', 'disk-reauth');
  const messaggio = nodo('span', 'disk-reauth-msg small');
  if (nomeIcona) messaggio.append(icona(nomeIcona, 13), ' ');
  messaggio.append(testo);
  const b = bottone(etichetta, 'warn small', azione);
  banner.append(messaggio, b);
  return { banner, bottone: b };
}

function bannerSpostamento(disk) {
  const mossa = disk.spostamento;
  const destinazione = mossa.tipo === 'local' ? t('supporto.locale')
    : mossa.provider || t('supporto.altro');
  const sorgente = disk.is_byo ? disk.byo_provider || t('supporto.altro') : t('supporto.locale');
  if (mossa.da_copiare > 0) {
    return bannerCard(t('sposta.interrotto_stato', { n: numLoc(mossa.da_copiare), destinazione }),
      null, t('sposta.riprendi'), () => spostaDisco(disk)).banner;
  }
  const { banner, bottone: b } = bannerCard(t('sposta.sospeso', { destinazione, sorgente }), null,
    t('sposta.completa'), async () => {
      await liberaSorgente(disk);
      await loadDisks();
    });
  b.title = t('sposta.completa.tip', { sorgente, destinazione });
  return banner;
}

function bannerRiconnessione(disk) {
  const testo = t('disco.revocato', { provider: disk.byo_provider || 'cloud' });
  const { banner, bottone: b } = bannerCard(testo, 'alert-triangle', t('disco.riconnetti'),
    async () => {
      mostraStatoDischi('', 'err');
      b.disabled = true;
      b.textContent = t('disco.riconnetti.browser');
      if (!await riconnettiProvider(disk, disk.space)) {
        b.disabled = false;
        b.textContent = t('disco.riconnetti');
      }
    });
  return banner;
}

// The letter select and the mount button of a closed card, filled by free_drives.
function comandiMontaggio(disk) {
  const scelta = document.createElement('select');
  scelta.className = 'disk-lettera';
  scelta.setAttribute('aria-label', t('disco.monta'));
  const monta = bottone(t('disco.monta'), 'small', () => montaDisco(disk, scelta.value));
  monta.disabled = true;
  const riempi = (lettere) => {
    scelta.replaceChildren(...lettere.map((lettera) => new Option(lettera, lettera)));
    scelta.value = lettere.includes('Z:') ? 'Z:' : lettere[0];
  };
  invoke('free_drives').then((lettere) => {
    if (!Array.isArray(lettere) || lettere.length === 0) {
      scelta.replaceChildren(new Option('—', ''));
      monta.title = t('disco.nessuna_lettera');
      return;
    }
    riempi(lettere);
    monta.disabled = scelta.closest('.operazione') !== null;
  }).catch(() => {
    riempi(DRIVES);
    monta.disabled = scelta.closest('.operazione') !== null;
  });
  return [scelta, monta];
}

async function montaDisco(disk, drive) {
  mostraStatoDischi('', 'err');
  const fine = seguiOperazione();
  try {
    const daConvertire = await _rawInvoke('mount_disk', { name: disk.name, drive, space: disk.space });
    if (daConvertire === true) await chiediConversione(disk.name, disk.space);
  } catch (e) {
    handleError(e);
  } finally {
    await fine();
  }
}

function bottoneSincronizza(disk) {
  const b = bottone(t('disco.sincronizza'), 'ghost small hidden', async () => {
    mostraStatoDischi('', 'err');
    b.disabled = true;
    b.textContent = t('disco.sincronizza.corso');
    try {
      await invoke('sync_now', { name: disk.name });
      await infoDialog(t('disco.sincronizzato.testo'), { title: t('disco.sincronizzato') });
      b.classList.add('hidden');
    } catch (e) {
      handleError(e);
    } finally {
      b.disabled = false;
      b.textContent = t('disco.sincronizza');
    }
  });
  b.title = t('disco.sincronizza.tip');
  invoke('pending_status', { name: disk.name })
    .then((stato) => b.classList.toggle('hidden', !(stato && stato.has_pending === true)))
    .catch(() => {});
  return b;
}

function rigaAzioni(disk) {
  const azioni = nodo('div', 'disk-actions');
  const cloud = disk.space === 'cloud';
  if (disk.mounted_on) {
    azioni.append(bottone(t('disco.apri'), 'small', async () => {
      mostraStatoDischi('', 'err');
      try {
        await invoke('open_in_explorer', { name: disk.name, space: disk.space });
      } catch (e) {
        scriviErroreDischi(e);
      }
    }));
    azioni.lastChild.title = t('disco.apri.tip');
    if (cloud) azioni.append(bottoneSincronizza(disk));
    azioni.append(bottone(t('disco.chiudi'), 'ghost small', () => {
      mostraStatoDischi('', 'err');
      unmountThenMaybePublish(disk.name, disk.space).catch(handleError);
    }));
  } else {
    azioni.append(...comandiMontaggio(disk));
  }
  const cestino = bottone(t('disco.cestino'), 'ghost small', () => openTrash(disk));
  cestino.dataset.icona = 'trash';
  cestino.title = t('disco.cestino.tip');
  azioni.append(cestino);
  if (cloud) {
    const storia = bottone(t('cronologia.apri'), 'ghost small', () => apriCronologia(disk));
    storia.dataset.icona = 'history';
    azioni.append(storia);
  }
  azioni.append(makeDiskMenu(disk, () => eliminaDisco(disk)));
  applicaIcone(azioni);
  return azioni;
}

function cardCompleta(card, disk) {
  const testa = testaCard(disk);
  testa.append(badgeTipo(disk));
  const provider = disk.is_byo ? etichettaProvider(disk) : null;
  if (provider) testa.append(badge('', provider));
  testa.append(disk.mounted_on
    ? badge('ok', t('disco.montato_su', { lettera: disk.mounted_on }))
    : badge('', t('disco.non_montato')));
  card.append(testa);
  const descrizione = rigaDescrizione(disk);
  if (descrizione) card.append(descrizione);
  card.append(...righeUso(disk));
  if (disk.space === 'cloud' && (disk.size_history || []).length >= 2) {
    const spark = renderDiskSparkline(disk.size_history);
    spark.addEventListener('click', () => apriCronologia(disk));
    card.append(spark);
  }
  if (disk.spostamento) card.append(bannerSpostamento(disk));
  if (disk.formato_da_convertire) {
    card.append(bannerCard(t('disco.formato.vecchio'), null, t('disco.formato.converti'), async () => {
      await chiediConversione(disk.name, disk.space);
      await loadDisks();
    }).banner);
  }
  if (disk.needs_reauth) card.append(bannerRiconnessione(disk));
  segnaRifiuto(card, disk.errore_upload);
  if (disk.mounted_on || disk.closing) card.append(lineaUpload(card, disk));
  card.append(rigaAzioni(disk));
  if (disk.operazione) {
    card.classList.add('operazione');
    const segnale = badgeOperazione(card);
    segnale.querySelector('.badge-testo').textContent = etichettaOperazione(
      { tipo: disk.operazione, fatti: disk.operazione_fatti, totale: disk.operazione_totale });
    for (const controllo of card.querySelectorAll('button, input, select')) controllo.disabled = true;
  }
}

function diskCard(disk) {
  const spazio = disk.space === 'cloud' ? 'cloud' : 'local';
  const card = nodo('div', `card disk disk-${spazio}`);
  card.dataset.name = disk.name.toLowerCase();
  card.dataset.space = spazio;
  if (disk.reclaiming) cardInEliminazione(card, disk);
  else if (disk.damaged) cardDanneggiata(card, disk);
  else cardCompleta(card, disk);
  return card;
}

function testaSpazio(spazio, nomeIcona, testo) {
  const testa = nodo('div', 'space-head');
  testa.dataset.space = spazio;
  const titolo = nodo('span', 'space-titolo');
  titolo.append(icona(nomeIcona), testo);
  testa.append(titolo);
  return testa;
}

function suggerimentoSpazio(spazio, testo) {
  const riga = nodo('p', 'space-hint small muted', testo);
  riga.dataset.space = spazio;
  return riga;
}

// The cards of the last list, by space and name, each with what it was drawn from: a new list
// keeps the card of a disk whose entry and surroundings did not change, as it stands (its
// polls, an open menu), and draws only the others. The surroundings: the cloud connection, the
// language, the disk's free room on its storages and, for a disk without a drive, the letters
// the others are mounted at (its card offers the rest).
let _carteDisegnate = new Map();

function firmaCarta(disk, contesto) {
  const libero = liberoSupporto(disk);
  return JSON.stringify([disk, libero === undefined ? 'ignoto' : libero, contesto.connected,
    contesto.lingua, disk.mounted_on ? null : contesto.lettere]);
}

function carteDellaLista(dischi, connected) {
  const lettere = dischi.map((disk) => disk.mounted_on).filter(Boolean).sort();
  const contesto = { connected, lingua: document.documentElement.lang, lettere };
  const disegnate = new Map();
  const carta = (disk) => {
    const chiave = chiaveDisco(disk.space, disk.name);
    const firma = firmaCarta(disk, contesto);
    const vecchia = _carteDisegnate.get(chiave);
    // Only a card still in the page (one taken out since has ended its polls) and without an
    // operation shown on it, which the operations poll may have left there when it stopped.
    const tenuta = vecchia && vecchia.firma === firma && vecchia.card.isConnected
      && !vecchia.card.classList.contains('operazione');
    const card = tenuta ? vecchia.card : diskCard(disk);
    disegnate.set(chiave, { firma, card });
    return card;
  };
  return { carta, fine: () => { _carteDisegnate = disegnate; } };
}

function sezioneLocale(dischi, connected, carta) {
  const testa = testaSpazio('local', 'monitor', ` ${t('account.questo_pc')}`);
  const azioni = nodo('span', 'space-actions');
  azioni.append(
    bottone(t('account.esporta_backup'), 'ghost small', () => exportBackup()),
    bottone(t('pacchetto.import'), 'ghost small', () => importaDiscoCifrato(null)));
  if (!connected) {
    azioni.append(
      bottone(t('pw.salva'), 'ghost small', openPasswordPanel),
      bottone(t('rk.titolo'), 'ghost small', openRecoveryPanel));
  }
  testa.append(azioni);
  const parti = [testa];
  if (dischi.length === 0) parti.push(suggerimentoSpazio('local', t('vuoto.locale')));
  else parti.push(...dischi.map(carta));
  return parti;
}

function sezioneCloud(dischi, email, carta) {
  const testo = email ? ` Velmora — ${email}` : ' Velmora';
  const parti = [testaSpazio('cloud', 'cloud', testo)];
  if (dischi.length === 0) parti.push(suggerimentoSpazio('cloud', t('vuoto.cloud')));
  else parti.push(...dischi.map(carta));
  return parti;
}

function mostraOnboarding(vuoto, connected) {
  $('onboarding').classList.toggle('hidden', !vuoto);
  $('new-name').closest('.cerca').classList.toggle('hidden', vuoto);
  $('create-btn').classList.toggle('hidden', vuoto);
  if (!vuoto) return;
  mostraStatoDischi('', 'err');
  disegnaTipiOnboarding(connected);
}

function mostraFiltroSpazio(connected) {
  $('space-filter').classList.toggle('hidden', !connected);
  if (!connected && spaceFilter !== 'all') impostaFiltroSpazio('all');
}

function impostaFiltroSpazio(valore) {
  spaceFilter = valore;
  for (const b of $('space-filter').querySelectorAll('[data-space]')) {
    b.classList.toggle('attivo', b.dataset.space === valore);
  }
  filterDisks();
}

async function statoCloud(chiama) {
  try {
    const stato = await chiama('cloud_status');
    return { connected: stato && stato.connected === true, email: (stato && stato.email) || '' };
  } catch {
    return { connected: false, email: '' };
  }
}

// The list's nodes made those of `parti`, in order, moving only the ones out of place: the
// kept cards stay attached, so the browser neither styles nor lays out the whole list again.
function mettiInOrdine(lista, parti) {
  const volute = new Set(parti);
  for (const nodo of [...lista.childNodes]) if (!volute.has(nodo)) nodo.remove();
  parti.forEach((parte, i) => {
    const presente = lista.childNodes[i] ?? null;
    if (presente !== parte) lista.insertBefore(parte, presente);
  });
}

async function caricaDischi(silent = false) {
  if (silent && menuAperto()) {
    _ridisegnoRimandato = true;
    return;
  }
  const generazione = ++disksGen;
  mostraStatoDischi('', 'err');
  const chiama = silent ? _rawInvoke : invoke;
  let dischi;
  try {
    dischi = await chiama('list_disks');
  } catch (e) {
    if (generazione === disksGen) scriviErroreDischi(e);
    return;
  }
  const { connected, email } = await statoCloud(chiama);
  if (generazione !== disksGen) return;
  if (diskEditTarget && !dischi.some((disk) => disk.name === diskEditTarget.name
    && disk.space === diskEditTarget.space)) chiudiPannelloDisco();
  aggiornaSpazioSupporti(dischi, silent).then((cambiato) => {
    if (cambiato && generazione === disksGen) loadDisks(true);
  });
  const cloud = dischi.filter((disk) => disk.space === 'cloud');
  const locali = dischi.filter((disk) => disk.space !== 'cloud');
  const vuoto = dischi.length === 0;
  const parti = [];
  const carte = carteDellaLista(dischi, connected);
  if (!vuoto && (connected || cloud.length > 0)) parti.push(...sezioneCloud(cloud, email, carte.carta));
  if (!vuoto) parti.push(...sezioneLocale(locali, connected, carte.carta));
  carte.fine();
  mettiInOrdine($('disk-list'), parti);
  mostraOnboarding(vuoto, connected);
  mostraFiltroSpazio(connected);
  ricordaDischi(dischi);
  updateCreateBtn();
  filterDisks();
  await refreshDiskTrashBtn();
}

function filterDisks() {
  const domanda = $('new-name').value.trim().toLowerCase();
  const ammesso = (spazio) => spaceFilter === 'all' || spaceFilter === spazio;
  let visibili = 0;
  for (const elemento of $('disk-list').children) {
    const spazio = elemento.dataset.space;
    let mostra = ammesso(spazio);
    if (elemento.classList.contains('disk')) {
      mostra = mostra && elemento.dataset.name.includes(domanda);
      if (mostra) visibili += 1;
    }
    elemento.classList.toggle('hidden', !mostra);
  }
  const nessuno = visibili === 0 && domanda !== '';
  $('no-match').classList.toggle('hidden', !nessuno);
  $('no-match').textContent = nessuno ? t('dischi.nessun_match', { q: $('new-name').value.trim() }) : '';
  updateClearX();
}

function updateClearX() {
  $('clear-name').classList.toggle('hidden', $('new-name').value === '');
}

function updateCreateBtn() {
  $('create-btn').disabled = false;
}

async function refreshDiskTrashBtn() {
  const conta = async (space) => {
    try {
      return (await invoke('trashed_disks', { space })).length;
    } catch {
      return 0;
    }
  };
  let totale = await conta('local');
  if ((await statoCloud(invoke)).connected) totale += await conta('cloud');
  $('disk-trash-btn').classList.toggle('hidden', totale === 0);
}

export function collegaDischi() {
  affidaCaricamentoDischi(caricaDischi);
  $('new-name').addEventListener('input', filterDisks);
  $('clear-name').addEventListener('click', () => {
    $('new-name').value = '';
    filterDisks();
    $('new-name').focus();
  });
  for (const b of $('space-filter').querySelectorAll('[data-space]')) {
    b.addEventListener('click', () => impostaFiltroSpazio(b.dataset.space));
  }
  $('create-btn').addEventListener('click', () => openCreatePanel());
  $('disk-scroll').addEventListener('scroll', () => { if (menuAperto()) chiudiMenuDischi(); });
  document.addEventListener('click', (evento) => {
    if (menuAperto() && !evento.target.closest('.disk-kebab')) chiudiMenuDischi();
  });
}
