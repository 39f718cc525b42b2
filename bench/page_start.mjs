// The page's start: each embedded file's size raw and as the program carries it (Brotli,
// quality 11, window 22), then the time from navigation to the first paint and to `load`, cold
// (a fresh browser profile) and warm (the same page loaded again); the time to the end of the
// start sequence (the sign-in card shown), and the disk list's rebuild for 10, 50 and 200 disks
// answered by the bench; in Node, the line comparison of two versions of a file; the licences
// viewer's filter per keystroke on the program's own text; and, with the account service
// stalling every answer 5 s, the time until the disk view is ready and whether the busy spinner
// covered it. It prints; it never fails on a time.
//   VELMORA_BINARY=build/release/src/velmora \
//   VELMORA_FAKE_ACCOUNT_SERVICE=build/release/velmora-cp-client/velmora-fake-account-service \
//   node bench/page_start.mjs
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const browserTests = join(root, 'tests', 'browser');
const {
  dataFolderFor, startAccountService, startBrowser, startProgram,
} = await import(join(browserTests, 'velmora_program.mjs'));
const { openPage } = await import(join(browserTests, 'page_harness.mjs'));
const { scriptFunctions } = await import(join(browserTests, 'page_scripts.mjs'));

const ROUNDS = 5;

async function servedSizes(program) {
  const files = ['index.html', 'style.css', 'tema-iniziale.js', 'i18n.js', 'icone.js',
    'confronto.js', 'app.js', 'velmora.png'];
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

// A listed disk as list_disks answers it, with a size history for the cloud ones.
function disk(index, space) {
  const history = Array.from({ length: 12 }, (_, i) => ({
    at: 1772400000 + i * 86400, bytes: (i + 1) * 1048576, seq: i + 1, kind: 'auto', title: '' }));
  return {
    id: String(index).padStart(32, '0'), name: `Disco ${index}`, description: 'Archivio', files: 120,
    dirs: 12, logical_bytes: 5e8, physical_bytes: 3e8, dimensione: 1073741824, mounted_on: null,
    closing: false, needs_reauth: false, formato_da_convertire: false, is_byo: false, byo_provider: null,
    space, size_history: space === 'cloud' ? history : [], damaged: false, reclaiming: false,
    reclaiming_done: 0, reclaiming_total: 0, spostamento: null, operazione: null,
    operazione_fatti: 0, operazione_totale: 0,
  };
}

// Milliseconds from the page's own start to the card, and the list's rebuild per disk count.
async function pageFigures(program) {
  const browser = await startBrowser();
  try {
    const rows = [];
    for (const count of [10, 50, 200]) {
      const disks = Array.from({ length: count }, (_, i) => disk(i, i % 2 ? 'local' : 'cloud'));
      const { page } = await openPage(browser, program, { answers: {
        list_disks: () => disks, cloud_status: () => ({ connected: true, online: true, email: 'a@example.com' }),
        free_drives: () => ['Z:'], spazio_supporti: () => [], supporti_del_disco: () => [],
        pending_status: () => ({ has_pending: false }), upload_status: () => null,
        trashed_disks: () => [], has_account: () => true,
      } });
      const boot = await page.evaluate(() => performance.now());
      const rebuilds = await page.evaluate(async () => {
        show('disks');
        const times = [];
        for (let round = 0; round < 5; round++) {
          const start = performance.now();
          await loadDisks(true);
          times.push(performance.now() - start);
        }
        return times;
      });
      rows.push({ count, boot, rebuild: median(rebuilds) });
      await page.close();
    }
    return rows;
  } finally {
    await browser.close();
  }
}

// Milliseconds of lineDiff: 1,000 changed lines against 1,000 (the largest middle aligned line by
// line), and a 2 MiB text against itself with one line changed.
function lineDiffFigures() {
  const { lineDiff } = scriptFunctions('dist/confronto.js', ['lineDiff']);
  const timed = (a, b) => {
    const times = [];
    for (let round = 0; round < ROUNDS; round++) {
      const start = performance.now();
      lineDiff(a, b);
      times.push(performance.now() - start);
    }
    return median(times);
  };
  const lines = (count, prefix) => Array.from({ length: count }, (_, i) => `${prefix} ${i}`).join('\n');
  const big = lines(Math.ceil((2 * 1048576) / 16), 'riga di testo').slice(0, 2 * 1048576);
  const middle = big.length >> 1;
  const changed = `${big.slice(0, middle)}X${big.slice(middle + 1)}`;
  return [['1,000 x 1,000 changed lines', timed(lines(1000, 'a'), lines(1000, 'b'))],
    ['2 MiB text, one change', timed(big, changed)]];
}

for (const [name, ms] of lineDiffFigures()) {
  console.log(`lineDiff ${name}: ${ms.toFixed(1)} ms (median of ${ROUNDS})`);
}

// Milliseconds of filtraLicenze, layout included, for each keystroke of a typed query.
async function licencesFilter(program) {
  const browser = await startBrowser();
  try {
    const { page } = await openPage(browser, program);
    return await page.evaluate(async () => {
      await apriLicenze();
      const field = $('licenze-cerca');
      const times = [];
      for (const query of ['apache license', 'zzz-nessuno']) {
        field.value = '';
        for (const letter of query) {
          field.value += letter;
          const start = performance.now();
          filtraLicenze();
          void $('licenze-corpo').offsetHeight;
          times.push(performance.now() - start);
        }
      }
      return { bytes: licenzeTesto.length, blocks: licenzeBlocchi.length, times };
    });
  } finally {
    await browser.close();
  }
}

// With every answer of the account service 5 s late: from the unlock to the disk list drawn, and
// whether the spinner showed meanwhile.
async function stalledServiceReadiness() {
  const service = await startAccountService(['--latency', '5000']);
  const program = await startProgram({ folder: dataFolderFor(service.url) });
  const browser = await startBrowser();
  try {
    const { page } = await openPage(browser, program);
    return await page.evaluate(async () => {
      await window.velmora.invoke('create', { password: 'Banco-di-Prova-2026' });
      let spinner = false;
      new MutationObserver(() => { if (!$('busy').classList.contains('hidden')) spinner = true; })
        .observe($('busy'), { attributes: true });
      const start = performance.now();
      await entraNeiDischi(false);
      const ready = performance.now() - start;
      await new Promise((resolve) => { setTimeout(resolve, 6000); });
      return { ready, spinner };
    });
  } finally {
    await browser.close();
    await program.stop();
    service.stop();
  }
}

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
    const aim = name === 'cold' ? ' (aim <= 250 ms)' : '';
    console.log(`${name}: first paint ${median(runs.map((r) => r.paint)).toFixed(1)} ms${aim}, load ${median(runs.map((r) => r.load)).toFixed(1)} ms (median of ${ROUNDS})`);
  }
  for (const { count, boot, rebuild } of await pageFigures(program)) {
    console.log(`${String(count).padStart(3)} disks: start sequence ended by ${boot.toFixed(1)} ms, list rebuilt in ${rebuild.toFixed(1)} ms (median of 5${count === 200 ? '; aim <= 100 ms' : ''})`);
  }
  const licences = await licencesFilter(program);
  console.log(`licences: ${licences.bytes} characters in ${licences.blocks} blocks, filter per keystroke `
    + `${median(licences.times).toFixed(2)} ms median, ${Math.max(...licences.times).toFixed(2)} ms worst `
    + `(${licences.times.length} keystrokes)`);
  if (process.env.VELMORA_FAKE_ACCOUNT_SERVICE) {
    const { ready, spinner } = await stalledServiceReadiness();
    console.log(`account service stalling 5 s: disk view ready in ${ready.toFixed(1)} ms, `
      + `busy spinner ${spinner ? 'shown' : 'not shown'} within 6 s after`);
  }
} finally {
  await program.stop();
}
