// Two-step verification in the real program, against the fake account service program: a
// passkey made by the application's own authenticator, the strictest policy set through a
// step-up, and the next run's sign-in asking for that passkey.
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
    assert.equal(await invoke(page, 'mfa_aggiungi_passkey', { nome: 'Questo PC' }), null);
    assert.equal(await invoke(page, 'mfa_politica', { politica: 4 }), null);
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
    assert.equal(await invoke(page, 'login', { password }), false);
    assert.equal(await printed('POST /v1/mfa/assert/finish', 2), 2,
      'the sign-in asserted with the passkey kept from the last run');
    assert.equal(await printed('POST /v1/mfa/assert/finish', 3), 2);
  } finally {
    await program?.stop({ keep: true });
    rmSync(folder, { recursive: true, force: true });
  }
});
