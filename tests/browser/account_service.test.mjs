// Signing in against the fake account service program: the real velmora, its settings pointed
// at the service, creates a local account from the page and links it to a new cloud account;
// started again on the same data, it signs in and comes online. The service prints one line
// per request, so its lines show each sign-in.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { openPage } from './page_harness.mjs';
import { dataFolderFor, startBrowser, startProgram } from './velmora_program.mjs';

const email = 'ada@example.com';
const password = 'una-password';

// The service on a free port of 127.0.0.1: its address (its first line), then the lines of the
// requests it served.
async function startAccountService() {
  const binary = process.env.VELMORA_FAKE_ACCOUNT_SERVICE;
  if (!binary) throw new Error('VELMORA_FAKE_ACCOUNT_SERVICE names no program');
  const child = spawn(binary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const lines = [];
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (lines.push(line) === 1) resolve(line);
    });
    child.on('exit', () => reject(new Error('the account service ended before its address')));
  });
  return {
    address,
    requests: () => lines.slice(1),
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

const invoke = (page, command, args) => page.evaluate(
  ({ command, args }) => window.velmora.invoke(command, args), { command, args });

const count = (lines, wanted) => lines.filter((line) => line === wanted).length;

// The service prints its requests every 50 ms: its lines once `done` holds for them, looked at
// for up to 5 s.
async function requestsOnce(done) {
  for (let waited = 0; waited < 5000 && !done(service.requests()); waited += 50) await sleep(50);
  return service.requests();
}

let service;
let browser;
let program;

before(async () => {
  service = await startAccountService();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await service?.stop();
});

test('an account created and linked on the page signs in online after a restart', async () => {
  assert.match(service.address, /^http:\/\/127\.0\.0\.1:[0-9]+$/);
  program = await startProgram({ folder: dataFolderFor(service.address) });
  let { page } = await openPage(browser, program);
  assert.equal(await invoke(page, 'create', { password }), null);
  assert.equal(await invoke(page, 'cloud_connect', { email, password }), false,
    'a new e-mail registers a new cloud account');
  await page.close();
  const linked = await requestsOnce((lines) => count(lines, 'POST /v1/login/finish') === 1);
  assert.equal(count(linked, 'POST /v1/register/start'), 1);
  assert.equal(count(linked, 'POST /v1/register/finish'), 1);
  assert.equal(count(linked, 'POST /v1/login/finish'), 1, 'the new account signs in');

  assert.equal(await program.stop({ keep: true }), 0);
  program = await startProgram({ folder: program.folder });
  ({ page } = await openPage(browser, program));
  assert.equal(await invoke(page, 'has_account'), true);
  assert.equal(await invoke(page, 'login', { password }), false);
  await page.close();

  const signedIn = (await requestsOnce((lines) => count(lines, 'POST /v1/login/finish') === 2))
    .slice(linked.length);
  assert.equal(count(signedIn, 'POST /v1/login/start'), 1);
  assert.equal(count(signedIn, 'POST /v1/login/finish'), 1);
  assert.equal(count(signedIn, 'POST /v1/register/start'), 0, 'the account exists already');
  const log = readFileSync(join(program.folder, 'data', 'Velmora', 'velmora-diag.log'), 'utf8');
  assert.match(log, /\[timing\] login\.establish ms=[0-9]+ \(riconnessione cloud, timed_out=false\)/);
  for (const line of service.requests()) assert.match(line, /^[A-Z]+ \/[a-z0-9/_]*$/);
});
