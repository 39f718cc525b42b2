// The fake account service program for the browser tests and the bench: started on a free port
// of 127.0.0.1 with the given arguments, its address (its first line), then the lines of the
// requests it served; and a data folder whose settings send velmora's requests to it.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export async function startAccountService(args = []) {
  const binary = process.env.VELMORA_FAKE_ACCOUNT_SERVICE;
  if (!binary) throw new Error('VELMORA_FAKE_ACCOUNT_SERVICE names no program');
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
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

// A data folder whose settings send the account service's requests to `address`.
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
