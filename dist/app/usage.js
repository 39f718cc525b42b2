// Disk usage, declared size and size history on the card

import { $, nodo } from './elements.js';
import { _rawInvoke, invoke } from './calls.js';
import { fmt, localeUtente, numLoc } from './numbers.js';
import { handleError } from './errors.js';

const SOGLIA_PIENO = 0.9;
const DIM_DEFAULT_BYTE = 1073741824;
const UNITA_DIMENSIONE = [1099511627776, 1073741824, 1048576];
// Every whole number of bytes up to 2^53 travels exactly as a page number; beyond it the field
// would send a different size, or one the back end cannot read.
export const DIM_MASSIMA_BYTE = 2 ** 53;
const SPARK_L = 100;
const SPARK_H = 30;
const SPARK_MARGINE = 3;
const SPARK_FUSIONE = 3;
let spazioSupporti = new Map();
const supportiDelDisco = new Map();

export function rigaMetriche() {
  const el = nodo('div', 'disk-metriche');
  const metrica = (etichetta, valore) => {
    const box = nodo('div', 'm-box');
    box.append(nodo('div', 'm-lbl', etichetta), nodo('div', 'm-val', valore));
    el.append(box);
    return box;
  };
  return { el, metrica };
}

const firmaSupporti = () => JSON.stringify([[...spazioSupporti], [...supportiDelDisco]]);

export async function aggiornaSpazioSupporti(dischi, silent) {
  const chiama = silent ? _rawInvoke : invoke;
  const prima = firmaSupporti();
  try {
    const righe = await chiama('spazio_supporti');
    spazioSupporti = new Map((righe || []).map((riga) => [riga.id, riga.libero]));
  } catch {
    return false;
  }
  for (const disk of dischi) {
    const chiave = chiaveDisco(disk.space, disk.name);
    if (supportiDelDisco.has(chiave)) continue;
    try {
      supportiDelDisco.set(chiave, await chiama('supporti_del_disco', { name: disk.name, space: disk.space }));
    } catch {
      // Tried again at the next load.
    }
  }
  return firmaSupporti() !== prima;
}

export function liberoSupporto(disk) {
  const ids = supportiDelDisco.get(chiaveDisco(disk.space, disk.name));
  if (!ids || ids.length === 0 || ids.some((id) => !spazioSupporti.has(id))) return undefined;
  const liberi = ids.map((id) => spazioSupporti.get(id));
  if (liberi.some((libero) => libero === null)) return null;
  return Math.min(...liberi);
}

export function bloccoMetriche(disk) {
  if (disk.dimensione === null || disk.dimensione === undefined) return null;
  const usato = disk.physical_bytes;
  const quota = Math.min(1, usato / disk.dimensione);
  const percento = Math.round(quota * 100);
  const blocco = nodo('div', 'disk-uso-blocco');
  const barra = nodo('div', 'disk-uso-barra');
  barra.classList.toggle('pieno', quota >= SOGLIA_PIENO);
  const riempimento = nodo('div', 'disk-uso-riempimento');
  riempimento.style.width = `${Math.max(2, percento)}%`;
  barra.append(riempimento);
  const uso = nodo('div', 'disk-uso');
  uso.append(barra);
  const { el, metrica } = rigaMetriche();
  metrica(t('disco.metrica.utilizzato'), `${fmt(usato)} · ${percento}%`);
  metrica(t('disco.metrica.capacita'), fmt(disk.dimensione));
  const libero = liberoSupporto(disk);
  let valore = fmt(libero);
  if (libero === undefined) valore = t('ui.caricamento');
  else if (libero === null) valore = t('disco.metrica.non_comunicato');
  const terza = metrica(t('disco.metrica.disponibile'), valore);
  terza.classList.toggle('m-ignoto', libero === undefined || libero === null);
  if (libero === null) terza.title = t('disco.metrica.non_comunicato.tip');
  blocco.append(uso, el);
  if (typeof libero === 'number' && libero < Math.max(0, disk.dimensione - usato)) {
    terza.classList.add('allarme');
    blocco.append(nodo('p', 'disk-supporto allarme small',
      t('disco.supporto.insufficiente', { libero: fmt(libero), dichiarata: fmt(disk.dimensione) })));
  }
  return blocco;
}

function leggiDimensione(idNumero, idUnita) {
  const numero = Number($(idNumero).value);
  const unita = Number($(idUnita).value) || 1;
  if ($(idNumero).value.trim() === '' || !Number.isFinite(numero) || numero <= 0) return null;
  return Math.round(numero * unita);
}

export function scriviDimensione(byte, idNumero, idUnita) {
  if (!byte) {
    $(idNumero).value = '';
    $(idUnita).value = String(DIM_DEFAULT_BYTE);
    return;
  }
  const unita = UNITA_DIMENSIONE.find((u) => byte % u === 0) || UNITA_DIMENSIONE.at(-1);
  $(idUnita).value = String(unita);
  $(idNumero).value = String(Math.round(byte / unita));
}

// A typed capacity: bytes; null for an empty field; undefined for what is no capacity at all
// (zero, negative, not a number, beyond what can be sent), which must not be taken as "none".
export function dimensioneInserita(idNumero, idUnita) {
  const campo = $(idNumero);
  if (campo.value.trim() === '' && !campo.validity.badInput) return null;
  const byte = leggiDimensione(idNumero, idUnita);
  return byte !== null && byte >= 1 && byte <= DIM_MASSIMA_BYTE ? byte : undefined;
}

export async function applicaDimensioneCreazione(name, space, idNumero = 'create-size',
  idUnita = 'create-size-unit') {
  const byte = dimensioneInserita(idNumero, idUnita);
  if (typeof byte !== 'number') return;
  try {
    await invoke('imposta_dimensione_disco', { name, space, byte });
  } catch (e) {
    handleError(e);
  }
}

function posizioniSpark(punti) {
  const n = punti.length;
  if (n === 1) return [SPARK_L / 2];
  const ultimo = punti[n - 1].at;
  const arco = ultimo - punti[0].at;
  return punti.map((punto, i) => (arco === 0 ? ((n - 1 - i) / (n - 1)) * SPARK_L
    : ((ultimo - punto.at) / arco) * SPARK_L));
}

function gruppiSpark(punti, xs, distanza) {
  const gruppi = [];
  punti.forEach((punto, i) => {
    const corrente = gruppi.at(-1);
    if (corrente && Math.abs(xs[i] - corrente.xs.at(-1)) <= distanza) {
      corrente.membri.push(punto);
      corrente.xs.push(xs[i]);
    } else {
      gruppi.push({ membri: [punto], xs: [xs[i]] });
    }
  });
  return gruppi;
}

function etichettaPunto(punto) {
  const numero = punto.seq > 0 ? `#${punto.seq} ` : '';
  if (punto.kind === 'manual') return `${numero}${punto.title || 'punto'}`;
  if (punto.kind === 'sync') return `${numero}Sincronizzato`;
  return `${numero}automatico`;
}

const dataPunto = (at) => new Date(at * 1000);
const oraBreve = (d) => d.toLocaleTimeString(localeUtente(), { hour: '2-digit', minute: '2-digit' });

function suggerimentoGruppo(gruppo) {
  const membri = gruppo.membri;
  if (membri.length === 1) {
    const punto = membri[0];
    return [etichettaPunto(punto), dataPunto(punto.at).toLocaleString(localeUtente()), fmt(punto.bytes)]
      .join('\n');
  }
  const primo = dataPunto(membri[0].at).toLocaleString(localeUtente());
  const ultimo = dataPunto(membri.at(-1).at).toLocaleString(localeUtente());
  const righe = [`${membri.length} punti ravvicinati`, primo === ultimo ? primo : `${primo} – ${ultimo}`];
  for (const punto of membri) righe.push(`• ${etichettaPunto(punto)} — ${fmt(punto.bytes)}`);
  return righe.join('\n');
}

function giornoAsse(at, stessoGiorno) {
  const d = dataPunto(at);
  const oggi = new Date();
  const ieri = new Date(oggi.getFullYear(), oggi.getMonth(), oggi.getDate() - 1);
  const uguale = (a, b) => a.toDateString() === b.toDateString();
  let testo = d.toLocaleDateString(localeUtente());
  if (uguale(d, oggi)) testo = 'oggi';
  else if (uguale(d, ieri)) testo = 'ieri';
  return stessoGiorno ? `${testo} ${oraBreve(d)}` : testo;
}

function elementoSvg(tag, attributi) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [nome, valore] of Object.entries(attributi)) el.setAttribute(nome, valore);
  return el;
}

export function renderDiskSparkline(punti) {
  const xs = posizioniSpark(punti);
  let gruppi = gruppiSpark(punti, xs, SPARK_FUSIONE);
  if (gruppi.length < 2) gruppi = gruppiSpark(punti, xs, 0);
  const valori = gruppi.map((g) => g.membri.at(-1).bytes);
  const minimo = Math.min(...valori);
  const massimo = Math.max(...valori);
  const yDi = (b) => (massimo === minimo ? SPARK_H / 2
    : SPARK_H - SPARK_MARGINE - ((b - minimo) / (massimo - minimo)) * (SPARK_H - 2 * SPARK_MARGINE));
  const coordinate = gruppi.map((g, i) => ({
    x: g.xs.reduce((a, b) => a + b, 0) / g.xs.length, y: yDi(valori[i]), gruppo: g,
  }));
  const c2 = (v) => v.toFixed(2);
  const linea = coordinate.map((p, i) => `${i === 0 ? 'M' : 'L'}${c2(p.x)} ${c2(p.y)}`).join(' ');
  const esterno = nodo('div', 'disk-spark-outer');
  const dal = dataPunto(punti[0].at).toLocaleDateString(localeUtente());
  const al = dataPunto(punti.at(-1).at).toLocaleDateString(localeUtente());
  const byte = punti.map((p) => p.bytes);
  const descrizione = `Spazio del disco ai checkpoint: ${punti.length} punti, dal ${dal} al ${al} `
    + `(da ${fmt(Math.min(...byte))} a ${fmt(Math.max(...byte))}). Clicca per la cronologia.`;
  esterno.setAttribute('role', 'img');
  esterno.setAttribute('aria-label', descrizione);
  esterno.tabIndex = 0;
  const svg = elementoSvg('svg', {
    viewBox: `0 0 ${SPARK_L} ${SPARK_H}`, preserveAspectRatio: 'none', class: 'disk-spark',
  });
  const titolo = elementoSvg('title', {});
  titolo.textContent = descrizione;
  svg.append(titolo);
  if (massimo !== minimo) {
    const primo = coordinate[0];
    const ultimo = coordinate.at(-1);
    const area = `M${c2(primo.x)} ${SPARK_H} ${coordinate.map((p) => `L${c2(p.x)} ${c2(p.y)}`).join(' ')}`
      + ` L${c2(ultimo.x)} ${SPARK_H} Z`;
    svg.append(elementoSvg('path', { d: area, class: 'disk-spark-area' }));
  }
  svg.append(elementoSvg('path', { d: linea, class: 'disk-spark-line', 'vector-effect': 'non-scaling-stroke' }));
  const area = nodo('div', 'disk-spark-area-punti');
  area.append(svg);
  for (const p of coordinate) {
    const punto = nodo('span', 'disk-spark-dot');
    if (p.gruppo.membri.length > 1) punto.classList.add('disk-spark-dot-multi');
    punto.style.left = `${p.x}%`;
    punto.style.top = `${(p.y / SPARK_H) * 100}%`;
    punto.title = suggerimentoGruppo(p.gruppo);
    area.append(punto);
  }
  const stessoGiorno = dataPunto(punti[0].at).toDateString() === dataPunto(punti.at(-1).at).toDateString();
  const asse = nodo('div', 'disk-spark-asse small muted');
  asse.append(nodo('span', '', giornoAsse(punti.at(-1).at, stessoGiorno)),
    nodo('span', '', giornoAsse(punti[0].at, stessoGiorno)));
  esterno.append(area, asse);
  esterno.addEventListener('keydown', (evento) => {
    if (evento.key === 'Enter' || evento.key === ' ') {
      evento.preventDefault();
      esterno.click();
    }
  });
  return esterno;
}

export const chiaveDisco = (space, name) => `${space}/${name}`;

// The counts line and the usage block of a card.
export function righeUso(disk) {
  const conteggi = nodo('div', 'disk-conteggi small muted',
    t('disco.conteggi', { file: numLoc(disk.files), cartelle: numLoc(disk.dirs) }));
  conteggi.title = t('disco.conteggi.tip',
    { logici: fmt(disk.logical_bytes), fisici: fmt(disk.physical_bytes) });
  const metriche = bloccoMetriche(disk);
  return metriche ? [conteggi, metriche] : [conteggi];
}
