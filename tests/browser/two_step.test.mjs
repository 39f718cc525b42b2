// Two-step verification in the real program, against the fake account service program: a
// passkey made by the application's own authenticator, each ceremony confirmed in the page's own
// prompt with the space password, the strictest policy set through a step-up, the next run's
// sign-in asking for that passkey, the computer it trusts then listed and revoked from the page,
// and a prompt the user cancels.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  dataFolderFor, startAccountService, startBrowser, startProgram,
} from './velmora_program.mjs';

const email = 'ada@example.com';
const password = 'una-password-lunga';

let service;
let browser;

async function openPage(program) {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${program.port}/#t=${program.token}`);
  await page.waitForFunction(() => document.querySelector('velmora-desktop')?.dataset.ponte === 'connesso');
  // The start's question of the beta conditions, when the build asks it, is accepted first: the
  // page asks one question at a time.
  await page.waitForFunction(() => !$('auth').classList.contains('hidden')
    || !$('confirm-overlay').classList.contains('hidden'));
  if (await page.locator('#confirm-overlay').isVisible()) await page.click('#confirm-ok');
  await page.locator('#auth:not(.hidden)').waitFor();
  await page.evaluate(() => scegliLingua('it'));
  return page;
}

// How many times the service printed `line`, once the count reached `count` or after 5 s.
async function printed(line, count) {
  const seen = () => service.lines.filter((printedLine) => printedLine === line).length;
  for (let waited = 0; seen() < count && waited < 5000; waited += 20) await sleep(20);
  return seen();
}

const invoke = (page, name, args) =>
  page.evaluate(([n, a]) => window.velmora.invoke(n, a), [name, args]);

const PROMPT_TITLE = 'Conferma con la passkey di questo computer';

// The call, with the passkey prompt it brings up answered: each password in turn (a wrong one
// asks again, saying so), or "Annulla" for null. Gives the call's value, or its error string.
async function withPasskey(page, name, args, passwords) {
  const answer = page.evaluate(([n, a]) => window.velmora.invoke(n, a)
    .catch((error) => ({ error: String(error) })), [name, args]);
  const site = new URL(process.env.VELMORA_PASSKEY_ORIGIN).hostname;
  for (const [turn, typed] of passwords.entries()) {
    await page.waitForFunction((title) => !$('confirm-overlay').classList.contains('hidden')
      && $('confirm-title').textContent === title, PROMPT_TITLE, { timeout: 30000 });
    const message = await page.locator('#confirm-msg').textContent();
    assert.ok(message.includes(site) && message.includes('@example.com'), message);
    assert.equal(await page.locator('#confirm-nota').isVisible(), turn > 0);
    if (typed === null) {
      await page.click('#confirm-cancel');
    } else {
      await page.fill('#confirm-input', typed);
      await page.click('#confirm-ok');
    }
  }
  return answer;
}

before(async () => {
  service = await startAccountService([
    '--relying-party', process.env.VELMORA_PASSKEY_ORIGIN, '--step-up', '--second-factor', email,
  ]);
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  service?.stop();
});

test('a passkey made here, the strictest policy, and the next sign-in asks for the passkey', async () => {
  const folder = dataFolderFor(service.url);
  let program;
  try {
    program = await startProgram({ folder });
    let page = await openPage(program);
    assert.equal(await invoke(page, 'create', { password }), null);
    assert.equal(await invoke(page, 'cloud_connect', { email, password }), false);
    assert.equal(await withPasskey(page, 'mfa_aggiungi_passkey', { nome: 'Questo PC' },
      ['non-e-questa', password]), null, 'a wrong password asks again');
    assert.equal(await withPasskey(page, 'mfa_politica', { politica: 4 }, [password]), null);
    assert.equal(await printed('POST /v1/mfa/assert/finish', 1), 1, 'the change ran a step-up');
    const state = await invoke(page, 'mfa_stato');
    assert.equal(state.disponibile, true);
    assert.equal(state.passkey.length, 1);
    assert.equal(state.passkey[0][1], 'Questo PC');
    assert.equal(state.politica, 4);
    await program.stop({ keep: true });
    program = undefined;

    program = await startProgram({ folder });
    page = await openPage(program);
    assert.equal(await withPasskey(page, 'login', { password }, [password]), false);
    assert.equal(await printed('POST /v1/mfa/assert/finish', 2), 2,
      'the sign-in asserted with the passkey kept from the last run');
    assert.equal(await printed('POST /v1/mfa/assert/finish', 3), 2);

    // The sign-in made this computer a trusted one: the account panel lists it, and revokes it.
    await page.evaluate(() => openDisks());
    await page.locator('#disks:not(.hidden)').waitFor();
    await page.evaluate(() => openCloudPanel({ sezione: 'sec-mfa' }));
    const trusted = page.locator('#mfa-dispositivi .mfa-riga');
    await trusted.first().waitFor();
    assert.equal(await trusted.count(), 1);
    assert.match(await trusted.textContent(), / — dal /);
    await trusted.getByRole('button').click();
    await page.locator('#confirm-overlay:not(.hidden)').waitFor();
    await page.click('#confirm-ok');
    await page.waitForFunction(() => $('mfa-dispositivi').children.length === 0);
    assert.equal(await page.locator('#mfa-msg').textContent(), '');
    assert.deepEqual((await invoke(page, 'mfa_stato')).dispositivi, []);
    await program.stop({ keep: true });
    program = undefined;

    // Revoked, it is asked for the passkey again.
    program = await startProgram({ folder });
    page = await openPage(program);
    assert.equal(await withPasskey(page, 'login', { password }, [password]), false);
    assert.equal(await printed('POST /v1/mfa/assert/finish', 3), 3);
  } finally {
    await program?.stop({ keep: true });
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a passkey prompt the user cancels ends the ceremony and sends the service nothing', async () => {
  const folder = dataFolderFor(service.url);
  let program;
  try {
    program = await startProgram({ folder });
    const page = await openPage(program);
    assert.equal(await invoke(page, 'create', { password }), null);
    // The fake keeps one identity for all its accounts: this link may adopt the first one's.
    await invoke(page, 'cloud_connect', { email: 'bea@example.com', password });
    const finishes = service.lines.filter((line) => line === 'POST /v1/mfa/passkey/register/finish').length;
    const cancelled = await withPasskey(page, 'mfa_aggiungi_passkey', { nome: 'Annullata' }, [null]);
    assert.deepEqual(cancelled, { error: 'operazione annullata sull\'autenticatore' });
    assert.equal(await page.locator('#confirm-overlay').isVisible(), false);
    assert.equal(service.lines.filter((line) => line === 'POST /v1/mfa/passkey/register/finish').length,
      finishes);
  } finally {
    await program?.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});

test('unlinking revokes this computer, a relink lists it once as this one, and Revoca asks', async () => {
  const mine = 'bea@example.com';
  const own = await startAccountService([
    '--relying-party', process.env.VELMORA_PASSKEY_ORIGIN, '--second-factor', mine,
  ]);
  const folder = dataFolderFor(own.url);
  let program;
  try {
    program = await startProgram({ folder });
    const page = await openPage(program);
    const devices = async () => (await invoke(page, 'mfa_stato')).dispositivi;
    const relink = async () => {
      const linked = await withPasskey(page, 'cloud_connect', { email: mine, password }, [password]);
      assert.equal(typeof linked, 'boolean', JSON.stringify(linked));
    };
    assert.equal(await invoke(page, 'create', { password }), null);
    assert.equal(await invoke(page, 'cloud_connect', { email: mine, password }), false);
    assert.equal(await withPasskey(page, 'mfa_aggiungi_passkey', { nome: 'Chiave' }, [password]), null);
    assert.equal(await invoke(page, 'cloud_disconnect'), null);
    await relink();
    assert.equal((await devices()).length, 1);

    assert.equal(await invoke(page, 'cloud_disconnect'), null);
    // The service prints each request as it takes it: its line may follow the answer.
    for (let waited = 0; !own.lines.includes('DELETE /v1/mfa/device') && waited < 5000; waited += 20) {
      await sleep(20);
    }
    assert.ok(own.lines.includes('DELETE /v1/mfa/device'), 'the unlink told the service');
    await relink();
    const listed = await devices();
    assert.equal(listed.length, 1, 'the same computer is listed once');
    assert.equal(listed[0][4], true, 'marked as this one');

    await page.evaluate(() => openDisks());
    await page.locator('#disks:not(.hidden)').waitFor();
    await page.evaluate(() => openCloudPanel({ sezione: 'sec-mfa' }));
    const row = page.locator('#mfa-dispositivi .mfa-riga');
    await row.first().waitFor();
    assert.match(await row.locator('.mfa-riga-testo').textContent(), / — dal .* \(questo computer\)$/);
    await row.getByRole('button').click();
    await page.locator('#confirm-overlay:not(.hidden)').waitFor();
    assert.equal(await page.locator('#confirm-title').textContent(), 'Revocare la fiducia al computer?');
    assert.match(await page.locator('#confirm-msg').textContent(),
      /^".+" è questo computer: dovrà di nuovo confermare l'accesso con una passkey\.$/);
    await page.click('#confirm-cancel');
    assert.equal((await devices()).length, 1, 'cancelled, nothing is revoked');

    await page.evaluate(() => scegliLingua('en'));
    await row.getByRole('button').click();
    await page.locator('#confirm-overlay:not(.hidden)').waitFor();
    assert.equal(await page.locator('#confirm-title').textContent(), 'Revoke the computer\'s trust?');
    await page.click('#confirm-ok');
    await page.waitForFunction(() => $('mfa-dispositivi').children.length === 0);
    assert.deepEqual(await devices(), []);
  } finally {
    await program?.stop({ keep: true });
    own.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
