// The real velmora program for the browser tests: started in a fresh folder (its data folder and
// runtime folder inside, no browser of its own), and headless Debian Chromium on a fresh profile.
import { spawn, spawnSync } from 'node:child_process';
import {
  closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const chromiumFlags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// `folder` starts the program again on the data of an earlier start (stopped with keep); `env`
// adds to its environment.
export async function startProgram({
  folder = mkdtempSync(join(tmpdir(), 'velmora-browser-')), env: extraEnv = {},
} = {}) {
  const binary = process.env.VELMORA_BINARY;
  if (!binary) throw new Error('VELMORA_BINARY names no program');
  const launchFile = join(folder, 'run', 'velmora', 'velmora.html');
  const env = {
    ...process.env,
    LOCALAPPDATA: join(folder, 'data'),
    XDG_RUNTIME_DIR: join(folder, 'run'),
    VELMORA_NO_BROWSER: '1',
    ...extraEnv,
  };
  const child = spawn(binary, [], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  for (let waited = 0; !existsSync(launchFile); waited += 50) {
    if (waited > 60000 || child.exitCode !== null) throw new Error('velmora did not start');
    await sleep(50);
  }
  const address = readFileSync(launchFile, 'utf8').match(/url=(http:[^"]+)"/)[1];
  const url = new URL(address);
  return {
    folder,
    launchFile,
    port: Number(url.port),
    token: new URLSearchParams(url.hash.slice(1)).get('t'),
    exited,
    // A second start of the program with these arguments (in the folder `cwd`, when given),
    // while this one runs: its exit code.
    startAgain(args, { cwd } = {}) {
      const second = spawn(binary, args, { env, cwd, stdio: ['ignore', 'inherit', 'inherit'] });
      return new Promise((resolve) => second.on('exit', (code) => resolve(code)));
    },
    // `keep` leaves the folder for a later start.
    async stop({ keep = false } = {}) {
      if (child.exitCode === null) child.kill('SIGTERM');
      const code = await exited;
      if (!keep) rmSync(folder, { recursive: true, force: true });
      return code;
    },
  };
}

// A fresh folder for `startProgram` whose settings send the account service's requests to
// `address`.
export function dataFolderFor(address) {
  const folder = mkdtempSync(join(tmpdir(), 'velmora-browser-'));
  const dataDir = join(folder, 'data', 'Velmora');
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dataDir, 'config.json'), JSON.stringify({
    space_dir: join(dataDir, 'space'),
    cp_url_override: address,
  }), { mode: 0o600 });
  return folder;
}

// Whether drives can be mounted here.
export function fuseOpens() {
  try {
    closeSync(openSync('/dev/fuse', 'r+'));
    return true;
  } catch {
    return false;
  }
}

// The folder of the program's drive `letter` ("Z").
export const driveFolder = (program, letter) => join(program.folder, 'run', 'velmora-drives', letter);

// A drive a failed run left mounted is let go, so that the program's folder can be removed.
export function releaseDrives(program) {
  if (!existsSync(join(program.folder, 'run', 'velmora-drives'))) return;
  for (const letter of 'EFGNOPWXYZ') spawnSync('fusermount3', ['-u', '-z', driveFolder(program, letter)]);
}

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'velmora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumFlags,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The fake account service program as a child, started with `args`: its address, and the
// requests it printed so far (one line each).
export async function startAccountService(args) {
  const child = spawn(process.env.VELMORA_FAKE_ACCOUNT_SERVICE, args,
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const complete = pending.split('\n');
    pending = complete.pop();
    lines.push(...complete);
  });
  for (let waited = 0; lines.length === 0; waited += 20) {
    if (waited > 20000) throw new Error('the fake account service did not start');
    await sleep(20);
  }
  return { url: lines[0], lines, stop: () => child.kill('SIGTERM') };
}

// The program and a browser that a test file's tests share: started before its first test and
// stopped after its last. Given `serviceArguments`, the fake account service starts first with
// them, and the program's settings send it the account requests. The bindings are live: they
// hold what was started once `before` has run.
export let program;
export let browser;
export let service;

export function shareProgramAndBrowser(serviceArguments) {
  before(async () => {
    if (serviceArguments) service = await startAccountService(serviceArguments);
    program = await startProgram(service ? { folder: dataFolderFor(service.url) } : {});
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    service?.stop();
  });
}
