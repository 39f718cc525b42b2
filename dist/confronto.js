'use strict';
// The line comparison of two texts, for the side-by-side view of two file versions. It touches
// no page element, so Node loads this file on its own for the tests and the bench.

// Above this many cells (32-bit each, about 4 MB) the middle of two texts is not aligned line by
// line but shown as one replacement block.
const CELLE_CONFRONTO_MAX = 1000000;

// CR LF and a lone CR both end a line; a text ending with a line break has a last empty line.
const righeDi = (testo) => String(testo).replace(/\r\n/g, '\n').replace(/\r/g, '\n').split('\n');

// Rows of the longest common subsequence of `sinistra` and `destra`; a deletion comes first on a
// tie.
function alignMiddle(sinistra, destra) {
  const n = sinistra.length;
  const m = destra.length;
  const righe = [];
  if (n === 0 && m === 0) return righe;
  if (n * m > CELLE_CONFRONTO_MAX) {
    for (const a of sinistra) righe.push({ t: 'del', a, b: null });
    for (const b of destra) righe.push({ t: 'add', a: null, b });
    return righe;
  }
  // Lines as numbers, so the table compares integers.
  const numeri = new Map();
  const numera = (righeTesto) => Int32Array.from(righeTesto, (riga) => {
    if (!numeri.has(riga)) numeri.set(riga, numeri.size);
    return numeri.get(riga);
  });
  const na = numera(sinistra);
  const nb = numera(destra);
  const larghezza = m + 1;
  const tabella = new Int32Array((n + 1) * larghezza);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      const cella = i * larghezza + j;
      tabella[cella] = na[i] === nb[j] ? tabella[cella + larghezza + 1] + 1
        : Math.max(tabella[cella + larghezza], tabella[cella + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (na[i] === nb[j]) {
      righe.push({ t: 'eq', a: sinistra[i], b: destra[j] });
      i++;
      j++;
    } else if (tabella[(i + 1) * larghezza + j] >= tabella[i * larghezza + j + 1]) {
      righe.push({ t: 'del', a: sinistra[i], b: null });
      i++;
    } else {
      righe.push({ t: 'add', a: null, b: destra[j] });
      j++;
    }
  }
  for (; i < n; i++) righe.push({ t: 'del', a: sinistra[i], b: null });
  for (; j < m; j++) righe.push({ t: 'add', a: null, b: destra[j] });
  return righe;
}

// Rows {t: "eq" | "del" | "add", a: left line or null, b: right line or null}; the common
// prefix and suffix are cut off before the middle is aligned.
function lineDiff(testoA, testoB) {
  const a = righeDi(testoA);
  const b = righeDi(testoB);
  let inizio = 0;
  while (inizio < a.length && inizio < b.length && a[inizio] === b[inizio]) inizio++;
  let fineA = a.length;
  let fineB = b.length;
  while (fineA > inizio && fineB > inizio && a[fineA - 1] === b[fineB - 1]) {
    fineA--;
    fineB--;
  }
  const righe = [];
  for (let i = 0; i < inizio; i++) righe.push({ t: 'eq', a: a[i], b: b[i] });
  for (const riga of alignMiddle(a.slice(inizio, fineA), b.slice(inizio, fineB))) righe.push(riga);
  for (let i = fineA, j = fineB; i < a.length; i++, j++) righe.push({ t: 'eq', a: a[i], b: b[j] });
  return righe;
}
