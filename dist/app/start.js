// The page's program. Every call to the back end goes through `invoke`; errors are shown in the
// interface language; questions are asked in the page's own dialogs. Texts from the user or the
// back end are always set as text, never as markup.
//
// Start: every part of the page wired, then the start sequence.

import { $ } from './elements.js';
import { collegaPasskey } from './passkey.js';
import {
  CAMPI_PASSWORD, attachCapsWarn, attachPwToggle, collegaSezioniCredenziali,
} from './passwords.js';
import { collegaCronologia } from './history.js';
import { collegaCestini } from './bins.js';
import { collegaVersioniFile } from './file_versions.js';
import { collegaPromozioni } from './promotions.js';
import { collegaServizi } from './service_panels.js';
import { collegaPannelloAccount } from './account.js';
import { collegaStatoSessione } from './session_status.js';
import { collegaDebug } from './debug_panel.js';
import { collegaCreazione } from './wizard.js';
import { collegaPannelloDisco } from './disk_panel.js';
import { collegaEventi } from './outside_requests.js';
import { collegaDischi } from './disk_list.js';
import { collegaTestiDialoghi } from './language.js';
import { boot, collegaAccesso, scegliLingua } from './start_screen.js';

function collegaPagina() {
  for (const bottone of $('lang-switch').querySelectorAll('[data-lang]')) {
    bottone.addEventListener('click', () => scegliLingua(bottone.dataset.lang));
  }
  // All show buttons first: they make the containers the warnings go after.
  for (const id of CAMPI_PASSWORD) attachPwToggle(id);
  for (const id of CAMPI_PASSWORD) attachCapsWarn(id);
  collegaSezioniCredenziali();
  collegaAccesso();
  collegaDischi();
  collegaCreazione();
  collegaStatoSessione();
  collegaPannelloAccount();
  collegaPannelloDisco();
  collegaCronologia();
  collegaCestini();
  collegaVersioniFile();
  collegaServizi();
  collegaPromozioni();
  collegaEventi();
  collegaDebug();
  collegaPasskey();
  collegaTestiDialoghi();
}

collegaPagina();
boot();
