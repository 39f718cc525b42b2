// The page's icons: stroke drawings on a 24 x 24 grid, coloured by the text colour of what
// holds them, always made with the SVG namespace functions.
const SVG_NS = 'http://www.w3.org/2000/svg';

// A new SVG element for the icon `nome`; an unknown name gives an empty one of the same size.
function icona(nome, dimensione = 16) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  const lato = String(dimensione);
  const attributi = {
    viewBox: '0 0 24 24', width: lato, height: lato, fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.8', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    'aria-hidden': 'true', class: 'icona',
  };
  for (const [nomeAttributo, valore] of Object.entries(attributi)) {
    svg.setAttribute(nomeAttributo, valore);
  }
  const figli = Object.hasOwn(ICONE, nome) ? ICONE[nome] : [];
  for (const [tag, valori] of figli) {
    const figlio = document.createElementNS(SVG_NS, tag);
    for (const [nomeAttributo, valore] of Object.entries(valori)) {
      figlio.setAttribute(nomeAttributo, valore);
    }
    svg.appendChild(figlio);
  }
  return svg;
}

// Puts the icon named by `data-icona` in front of each marked element's content, once.
function applicaIcone(root = document) {
  for (const elemento of root.querySelectorAll('[data-icona]')) {
    const vecchia = [...elemento.children].find(
      (figlio) => figlio.tagName.toLowerCase() === 'svg' && figlio.classList.contains('icona'));
    if (vecchia) {
      const spazio = vecchia.nextSibling;
      if (spazio && spazio.nodeType === Node.TEXT_NODE && spazio.data === ' ') spazio.remove();
      vecchia.remove();
    }
    elemento.prepend(icona(elemento.dataset.icona), ' ');
  }
}
