// The page's start: each embedded file's size raw and as the program carries it (Brotli,
// quality 11, window 22), then the time from navigation to the first paint and to `load`, cold
// (a fresh browser profile) and warm (the same page loaded again). It prints; it never fails on
// a time.
//   VELMORA_BINARY=build/release/src/velmora node bench/page_start.mjs
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const browserTests = join(root, 'tests', 'browser');
const { startBrowser, startProgram } = await import(join(browserTests, 'velmora_program.mjs'));

const ROUNDS = 5;

async function servedSizes(program) {
  const files = ['index.html', 'style.css', 'tema-iniziale.js', 'i18n.js', 'icone.js', 'app.js',
    'velmora.png'];
  const rows = [];
  for (const file of files) {
    const response = await fetch(`http://127.0.0.1:${program.port}/${file}`);
    const raw = Buffer.from(await response.arrayBuffer());
    const stored = brotliCompressSync(raw, { params: {
      [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 } });
    rows.push({ file, raw: raw.length, brotli: stored.length });
  }
  return rows;
}

async function timings(page, url) {
  // From a blank page, so that a load of the same address is a full navigation again.
  await page.goto('about:blank');
  await page.goto(url, { waitUntil: 'load' });
  return page.evaluate(() => {
    const paint = performance.getEntriesByName('first-paint')[0]?.startTime ?? NaN;
    const navigation = performance.getEntriesByType('navigation')[0];
    return { paint, load: navigation.loadEventEnd };
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const program = await startProgram();
try {
  const rows = await servedSizes(program);
  for (const { file, raw, brotli } of rows) {
    console.log(`${file.padEnd(18)} ${String(raw).padStart(8)} B raw ${String(brotli).padStart(8)} B brotli`);
  }
  const total = (key) => rows.reduce((sum, row) => sum + row[key], 0);
  console.log(`${'total'.padEnd(18)} ${String(total('raw')).padStart(8)} B raw ${String(total('brotli')).padStart(8)} B brotli`);

  const url = `http://127.0.0.1:${program.port}/#t=${program.token}`;
  const cold = [];
  const warm = [];
  for (let round = 0; round < ROUNDS; round++) {
    const browser = await startBrowser();
    const page = await browser.context.newPage();
    cold.push(await timings(page, url));
    warm.push(await timings(page, url));
    await browser.close();
  }
  for (const [name, runs] of [['cold', cold], ['warm', warm]]) {
    console.log(`${name}: first paint ${median(runs.map((r) => r.paint)).toFixed(1)} ms, load ${median(runs.map((r) => r.load)).toFixed(1)} ms (median of ${ROUNDS})`);
  }
} finally {
  await program.stop();
}
