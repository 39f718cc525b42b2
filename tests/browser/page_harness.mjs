// Opens the real program's page in the tests' browser, with its WebSocket routed through the
// test: calls go on to the program unless the test answers that command itself (for commands
// the program does not have yet), and the test can inject events. Every timer of the page runs
// on Playwright's clock when asked.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

export const VIEWPORTS = { normale: { width: 980, height: 660 }, minima: { width: 720, height: 480 } };

// The start's question of the beta conditions, answered as already accepted unless a test
// answers it itself.
const startAnswers = { beta_da_accettare: () => null };

// Until the page's bridge is connected and its start has run its language pass, then, unless
// `started` is false, until the start has shown a view (or written its failure).
async function untilStarted(page, started) {
  await page.waitForFunction(() => document.querySelector('velmora-desktop')?.dataset.ponte === 'connesso');
  // The start's language pass has run once the current language's button is marked.
  await page.waitForFunction(() => document.querySelector('#lang-switch .attivo') !== null);
  if (started) {
    await page.waitForFunction(() => !$('auth').classList.contains('hidden')
      || !$('disks').classList.contains('hidden') || $('status').textContent !== '');
  }
}

// answers: { command: (args) => value | { error } }, called for every call of that command;
// `real` leaves even the start's question to the program. The page is handed over once its
// start has shown a view (or written its failure), unless `started` is false. `reload` loads
// it afresh, with the same answers and viewport, and hands it back the same way.
export async function openPage(browser, program, {
  answers: testAnswers = {}, viewport = VIEWPORTS.normale, clock = false, before, started = true,
  real = false,
} = {}) {
  const answers = real ? testAnswers : { ...startAnswers, ...testAnswers };
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  const calls = [];
  let toPage = null;
  await page.routeWebSocket(/\/ws\?/, (ws) => {
    const server = ws.connectToServer();
    toPage = (frame) => ws.send(JSON.stringify(frame));
    ws.onMessage((message) => {
      const frame = JSON.parse(message);
      calls.push({ cmd: frame.cmd, args: frame.args });
      const answer = answers[frame.cmd];
      if (!answer) {
        server.send(message);
        return;
      }
      Promise.resolve(answer(frame.args)).then((value) => {
        if (value && typeof value === 'object' && 'error' in value) {
          toPage({ id: frame.id, ok: false, error: value.error });
        } else {
          toPage({ id: frame.id, ok: true, value: value ?? null });
        }
      });
    });
  });
  if (clock) await page.clock.install({ time: new Date('2026-03-02T10:00:00Z') });
  if (before) await before(page);
  const address = `http://127.0.0.1:${program.port}/#t=${program.token}`;
  await page.goto(address);
  await untilStarted(page, started);
  return {
    page,
    async reload() {
      // The page takes the token out of its address at the start: the reload gets it back.
      await page.evaluate((again) => history.replaceState(null, '', again), address);
      await page.reload();
      await untilStarted(page, started);
    },
    calls,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd),
    emit: (event, payload) => toPage({ event, payload }),
  };
}

// A picture of the page for the people reading the run, never compared.
export async function screenshot(page, name) {
  const folder = process.env.VELMORA_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

// On the real program's first start: the beta question, when the build asks it, then the three
// steps of a new local space without a cloud link, up to the disk view.
export async function createLocalSpace(page, password) {
  await page.waitForFunction(() => !$('auth').classList.contains('hidden')
    || !$('confirm-overlay').classList.contains('hidden'));
  if (await page.locator('#confirm-overlay').isVisible()) await page.click('#confirm-ok');
  await page.locator('#auth:not(.hidden)').waitFor();
  await page.evaluate(() => scegliLingua('it'));
  await page.fill('#pw', password);
  await page.fill('#pw2', password);
  await page.check('#ack');
  await page.click('#auth-btn');
  await page.locator('#auth-passo2').waitFor();
  await finishLocalSpace(page);
}

// From the recovery key's step of a new local space (the key acknowledged, no cloud link) to
// the disk view.
export async function finishLocalSpace(page) {
  await page.check('#recovery-ack');
  await page.click('#recovery-done');
  await page.click('#cloudstep-later');
  await page.click('#confirm-ok');
  await page.locator('#disks:not(.hidden)').waitFor();
  // Answered up front: the back end asks about error reports after the first error, and the
  // question would otherwise come up in the middle of a flow that meets one.
  await page.evaluate(() => window.velmora.invoke('diag_consent_set', { mode: 'manual' }));
}

// Links the cloud account from the chip, up to the closed sign-in panel.
export async function linkAccount(page, email, password) {
  await page.click('#cloud-chip');
  await page.locator('#enroll-overlay:not(.hidden)').waitFor();
  await page.fill('#cloud-email', email);
  await page.fill('#cloud-pw', password);
  await page.click('#cloud-connect');
  await page.locator('#enroll-overlay.hidden').waitFor({ state: 'attached' });
}

// An error string as the back end builds a user error.
export const userError = (key, parameters, sentence) =>
  ['\u0001I18N\u0001' + key, ...Object.entries(parameters).map(([n, v]) => `${n}=${v}`), sentence]
    .join('\u0001');

// Recording stand-ins for the page functions the disk list, its cards and the account panel
// bring (loadDisks, seguiOperazione, openAccountDrawer): what the flows here called, in order,
// lands in window.seguiti.
export const standInsForLaterPanels = (page) => page.evaluate(() => {
  window.seguiti = [];
  window.loadDisks = async () => { window.seguiti.push('loadDisks'); };
  window.seguiOperazione = () => {
    window.seguiti.push('segui');
    return async () => { window.seguiti.push('fine'); };
  };
  window.openAccountDrawer = (opzioni) => { window.seguiti.push(`drawer ${opzioni.sezione}`); };
});
