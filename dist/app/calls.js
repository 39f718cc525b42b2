// Command calls and the busy indicator

import { $ } from './elements.js';

// The framework's bridge; a failed call rejects with the command's error string.
export const _rawInvoke = (cmd, args = {}) => window.velmora.invoke(cmd, args);

// Commands that never show the spinner: native dialogs, silent polls and probes, and waits for
// the user's consent in the browser.
const NO_BUSY = new Set([
  'pick_space_dir', 'export_backup', 'import_backup', 'live_file_version_export',
  'offline_notice', 'upload_status', 'reclaim_active', 'pending_status',
  'file_aperti_in_modifica', 'oauth_linked', 'cloud_probe', 'cloud_server_reachable',
  'spazio_destinazione', 'dropbox_connect', 'dropbox_connect_cancel', 'gdrive_connect',
  'gdrive_connect_cancel', 'onedrive_connect', 'onedrive_connect_cancel',
  'controlla_aggiornamento', 'rimanda_aggiornamento', 'log_verboso_stato', 'feedback_should_prompt',
  'feedback_dismiss', 'diag_consent_set', 'richiesta_importazione',
]);

const RITARDO_SPINNER_MS = 250;
let _busyN = 0;
let _busyTimer = null;
let _modaliAperte = 0;

function _busyStart() {
  _busyN += 1;
  if (_busyN !== 1 || _busyTimer !== null) return;
  _busyTimer = setTimeout(() => {
    _busyTimer = null;
    if (_busyN > 0 && _modaliAperte === 0) $('busy').classList.remove('hidden');
  }, RITARDO_SPINNER_MS);
}

function _busyEnd() {
  if (_busyN > 0) _busyN -= 1;
  if (_busyN !== 0) return;
  if (_busyTimer !== null) clearTimeout(_busyTimer);
  _busyTimer = null;
  $('busy').classList.add('hidden');
}

export function modaleAperta() {
  _modaliAperte += 1;
  $('busy').classList.add('hidden');
}

export function modaleChiusa() {
  if (_modaliAperte > 0) _modaliAperte -= 1;
  if (_busyN > 0 && _modaliAperte === 0) $('busy').classList.remove('hidden');
}

export async function withBusy(fn) {
  _busyStart();
  try {
    return await fn();
  } finally {
    _busyEnd();
  }
}

export function invoke(cmd, args = {}) {
  if (NO_BUSY.has(cmd)) return _rawInvoke(cmd, args);
  return withBusy(() => _rawInvoke(cmd, args));
}

// A command's answer that should be a list, read as one: anything else lists nothing.
export const comeElenco = (valore) => (Array.isArray(valore) ? valore : []);
