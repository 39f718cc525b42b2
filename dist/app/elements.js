// The page's elements: found by id, made with their class and text, and a message line written.

export const $ = (id) => document.getElementById(id);

export const visibile = (id) => $(id).getClientRects().length > 0;

export function scriviRiga(id, testo, classi = 'small err') {
  const riga = $(id);
  riga.className = classi;
  riga.removeAttribute('data-errore-grezzo');
  riga.textContent = testo;
}

export const pulisciErrore = (id) => scriviRiga(id, '', 'small err');

// An element with its class and, optionally, its text.
export function nodo(tag, classe, testo) {
  const elemento = document.createElement(tag);
  if (classe) elemento.className = classe;
  if (testo !== undefined) elemento.textContent = testo;
  return elemento;
}

export function bottone(testo, classe, azione) {
  const b = nodo('button', classe, testo);
  b.type = 'button';
  if (azione) b.addEventListener('click', azione);
  return b;
}

export function badge(classe, testo, nomeIcona) {
  const b = nodo('span', `badge ${classe}`.trim());
  if (nomeIcona) b.append(icona(nomeIcona, 13), ' ');
  b.append(testo);
  return b;
}
