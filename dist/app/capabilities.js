// The build's capabilities as the back end reports them, read again at every start.

import { invoke } from './calls.js';

export let CAPACITA = { cloud_velmora: true, beta: false, diagnostica: false };

export async function leggiCapacita() {
  try {
    CAPACITA = await invoke('capacita');
  } catch {
    // The build's capabilities stay as they were.
  }
}
