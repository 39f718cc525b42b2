// The passkey confirmation the program asks of this page before this computer's passkey signs:
// the space password typed again is the user's verification. Answered once, with the password
// or null for "Annulla"; the program withdraws a dialog whose time is up.

import { $, nodo } from './elements.js';
import { _rawInvoke } from './calls.js';
import { apriModale, mostraNota } from './dialogs.js';

// The confirmation on the layer, {id, risposta}, until it is answered or withdrawn.
let _passkeyAperta = null;

function passkeyDialog({ sito, account, errata }) {
  const testo = () => $('confirm-input').value;
  return apriModale({
    titolo: t('passkey.conferma.titolo'),
    messaggio: t('passkey.conferma.testo', { sito, account }),
    prepara(rispondi) {
      const ok = $('confirm-ok');
      const campo = $('confirm-input');
      ok.textContent = t('dlg.conferma');
      ok.disabled = true;
      $('confirm-cancel').textContent = t('dlg.annulla');
      campo.type = 'password';
      campo.placeholder = t('passkey.conferma.ph');
      campo.classList.remove('hidden');
      campo.oninput = () => { ok.disabled = testo() === ''; };
      ok.onclick = () => { if (testo() !== '') rispondi(testo()); };
      $('confirm-cancel').onclick = () => rispondi(null);
      if (errata) mostraNota(nodo('p', 'small err', t('passkey.conferma.errata')));
      setTimeout(() => campo.focus(), 0);
      return null;
    },
    tasti: {
      Escape: (rispondi) => rispondi(null),
      Enter: (rispondi) => { if (testo() !== '') rispondi(testo()); },
    },
    forzata: () => null,
  });
}

async function chiediPasskey({ id, sito, account, errata }) {
  const risposta = passkeyDialog({ sito, account, errata });
  _passkeyAperta = { id, risposta };
  const password = await risposta;
  if (_passkeyAperta?.id !== id) return;
  _passkeyAperta = null;
  _rawInvoke('__passkey_dialog_reply', { id, password }).catch(() => {});
}

function ritiraPasskey({ id }) {
  if (_passkeyAperta?.id !== id) return;
  const { risposta } = _passkeyAperta;
  _passkeyAperta = null;
  risposta.chiudi(null);
}

export function collegaPasskey() {
  window.velmora.listen('__passkey_dialog', chiediPasskey);
  window.velmora.listen('__passkey_dialog_close', ritiraPasskey);
}
