// Session expiry, the account service's status and the deletions still running

import { $, scriviRiga } from './elements.js';
import { _rawInvoke, invoke } from './calls.js';
import { numLoc } from './numbers.js';
import { apriOverlay, chiudiOverlay } from './overlays.js';
import { loadDisks } from './listed_disks.js';
import { erroreInRiga, riallineaCloud } from './account.js';

const CP_POLL_MS = 45000;
const CP_LATER_MS = 600000;
const RECLAIM_POLL_MS = 3000;
const RECLAIM_INATTIVI_FINE = 2;
let cpInvitoMostrato = false;
let cpSospesoFino = 0;
let reclaimPolling = false;

const vistaDischiAperta = () => !$('disks').classList.contains('hidden');

// Recomputed from the back end's state: it never outlives the session it speaks of.
export async function aggiornaBannerSessione() {
  let scaduta = false;
  try {
    const stato = await invoke('sessione_stato');
    scaduta = Boolean(stato && stato.scaduta === true);
  } catch {
    // A warning that can no longer be read is not left on.
  }
  $('sessione-banner-testo').textContent = t('sessione.scaduta.avviso');
  $('sessione-banner').classList.toggle('hidden', !scaduta);
}

// The status line, with its two buttons when there is something to do.
function cpPromptMostra(testo, azione) {
  $('cp-state-text').textContent = testo;
  const conAzione = Boolean(azione);
  $('cp-state-action').textContent = conAzione ? azione : '';
  $('cp-state-action').classList.toggle('hidden', !conAzione);
  $('cp-state-later').classList.toggle('hidden', !conAzione);
  $('cp-state-prompt').classList.remove('hidden');
}

export function cpPromptNascondi() {
  $('cp-state-prompt').classList.add('hidden');
  $('cp-state-text').textContent = '';
}

async function cpTickConToken() {
  cpInvitoMostrato = false;
  let raggiungibile = true;
  try {
    raggiungibile = await invoke('cloud_probe') !== false;
  } catch {
    // No false alarm: a probe that fails counts as reachable.
  }
  if (!vistaDischiAperta()) return;
  if (raggiungibile) cpPromptNascondi();
  else cpPromptMostra(t('cloud.non_raggiungibile'));
}

async function cpTickDallaCache() {
  if (cpInvitoMostrato || Date.now() < cpSospesoFino) return;
  let tornato = false;
  try {
    tornato = await invoke('cloud_server_reachable') === true;
  } catch {
    // Not back until it says so.
  }
  if (!tornato || !vistaDischiAperta() || cpInvitoMostrato) return;
  cpInvitoMostrato = true;
  cpPromptMostra(t('cloud.di_nuovo_raggiungibile'), t('cloud.blocca_riconnetti'));
}

// Only in the disks view: during the sign-in the bottom bar is no place to propose a lock.
export async function cpStateTick() {
  if (!vistaDischiAperta()) return;
  let stato;
  try {
    stato = await _rawInvoke('cloud_status');
  } catch {
    return;
  }
  if (!vistaDischiAperta()) return;
  if (!stato || stato.connected !== true) cpPromptNascondi();
  else if (stato.online === true) await cpTickConToken();
  else await cpTickDallaCache();
}

async function dischiCloudMontati() {
  try {
    const dischi = await invoke('list_disks');
    return dischi.filter((disk) => disk.mounted_on && disk.space === 'cloud')
      .map((disk) => `${disk.name} (${disk.mounted_on})`);
  } catch {
    return [];
  }
}

// A new sign-in to the account alone: the local space stays unlocked and its drives mounted.
async function apriRiaccesso() {
  const montati = await dischiCloudMontati();
  $('reconnect-testo').textContent = montati.length > 0
    ? t('riaccesso.testo.montati', { dischi: montati.join(', ') })
    : t('riaccesso.testo');
  $('reconnect-pw').value = '';
  scriviRiga('reconnect-msg', '');
  if ($('reconnect-overlay').classList.contains('hidden')) {
    apriOverlay('reconnect-overlay', () => { $('reconnect-pw').value = ''; });
  }
  $('reconnect-pw').focus();
}

async function confermaRiaccesso() {
  const password = $('reconnect-pw').value;
  if (password === '') return;
  scriviRiga('reconnect-msg', '');
  $('reconnect-ok').disabled = true;
  try {
    await invoke('cloud_reconnect', { password });
  } catch (e) {
    erroreInRiga('reconnect-msg', e);
    return;
  } finally {
    $('reconnect-ok').disabled = false;
  }
  chiudiOverlay('reconnect-overlay');
  await aggiornaBannerSessione();
  await riallineaCloud({ dischi: true });
}

// The status line closed; the service's next return is proposed again.
export function cpInvitoRitirato() {
  cpPromptNascondi();
  cpInvitoMostrato = false;
}

function cpPiuTardi() {
  cpInvitoRitirato();
  cpSospesoFino = Date.now() + CP_LATER_MS;
}

function updateReclaimChip(n) {
  const chip = $('reclaim-chip');
  if (n > 0) {
    chip.replaceChildren(icona('eraser'), ' ', t('reclaim.chip', { n: numLoc(n) }));
    chip.classList.remove('hidden');
  } else {
    chip.replaceChildren();
    chip.classList.add('hidden');
  }
}

// Follows the deletions until two ticks in a row find none: the back end may resume some
// shortly after a sign-in. Every tick reloads the list, so finished deletions leave it.
export function startReclaimPoll() {
  if (reclaimPolling) return;
  reclaimPolling = true;
  let inattivi = 0;
  const tick = async () => {
    let n = 0;
    try {
      n = Number(await invoke('reclaim_active')) || 0;
    } catch {
      // Counted as none for this tick.
    }
    updateReclaimChip(n);
    await loadDisks(true);
    inattivi = n > 0 ? 0 : inattivi + 1;
    if (inattivi < RECLAIM_INATTIVI_FINE) setTimeout(tick, RECLAIM_POLL_MS);
    else reclaimPolling = false;
  };
  tick();
}

export function collegaStatoSessione() {
  $('sessione-banner-btn').addEventListener('click', apriRiaccesso);
  $('reconnect-chiudi').addEventListener('click', () => chiudiOverlay('reconnect-overlay'));
  $('reconnect-ok').addEventListener('click', confermaRiaccesso);
  $('reconnect-pw').addEventListener('keydown', (evento) => {
    if (evento.key === 'Enter') confermaRiaccesso();
  });
  $('cp-state-later').addEventListener('click', cpPiuTardi);
  setInterval(cpStateTick, CP_POLL_MS);
  window.velmora.listen('sessione-scaduta', () => aggiornaBannerSessione());
}
