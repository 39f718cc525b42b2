// Apache httpd with mod_dav serving a fresh folder at "/dav/" on 127.0.0.1 behind Basic
// authentication with one user, for the tests of disks on a WebDAV storage. As root the server
// runs as www-data, so taking the write bits off the folder makes it refuse writes.
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const MODULES = '/usr/lib/apache2/modules';

// The lowest port the system hands out to outgoing connections.
function ephemeralLow() {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').split(/\s+/)[0]);
  } catch {
    return 32768;
  }
}

const bindable = (port) => new Promise((resolve) => {
  const server = createServer();
  server.once('error', () => resolve(false));
  server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
});

// A free port below the ephemeral range: a halted server takes its port again on resume, and a
// port in that range may meanwhile be taken by a connection of any test running beside it.
async function freePort() {
  const low = Math.max(ephemeralLow(), 2048);
  for (;;) {
    const port = 1024 + Math.floor(Math.random() * (low - 1024));
    if (await bindable(port)) return port;
  }
}

const answers = (port) => new Promise((resolve) => {
  const socket = connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
  socket.on('error', () => resolve(false));
});

function configuration(root, port) {
  const modules = ['mpm_event', 'authn_core', 'authn_file', 'auth_basic', 'authz_core',
    'authz_user', 'alias', 'dav', 'dav_fs'];
  return `ServerRoot "${root}"
ServerName 127.0.0.1
Listen 127.0.0.1:${port}
${modules.map((m) => `LoadModule ${m}_module ${MODULES}/mod_${m}.so`).join('\n')}
${process.getuid() === 0 ? 'User www-data\nGroup www-data' : ''}
PidFile "${root}/run/httpd.pid"
DefaultRuntimeDir "${root}/run"
ErrorLog "${root}/run/error.log"
DavLockDB "${root}/run/davlock"
DocumentRoot "${root}/www"
Alias /dav "${root}/dav"
<Directory "${root}/dav">
  Dav On
  AuthType Basic
  AuthName "velmora"
  AuthUserFile "${root}/users"
  Require valid-user
</Directory>
`;
}

export async function startDavServer(username, password) {
  const root = mkdtempSync(join(tmpdir(), 'velmora-dav-'));
  chmodSync(root, 0o755);
  for (const folder of ['dav', 'run', 'www']) {
    mkdirSync(join(root, folder));
    chmodSync(join(root, folder), 0o777);
  }
  spawnSync('htpasswd', ['-c', '-b', '-m', join(root, 'users'), username, password]);
  const port = await freePort();
  writeFileSync(join(root, 'httpd.conf'), configuration(root, port));
  const launch = async () => {
    const started = spawn('/usr/sbin/apache2', ['-f', join(root, 'httpd.conf'), '-DFOREGROUND'],
      { stdio: 'inherit' });
    for (let waited = 0; !await answers(port); waited += 50) {
      if (waited > 20000 || started.exitCode !== null) throw new Error('apache2 did not start');
      await sleep(50);
    }
    return started;
  };
  let child = await launch();
  const data = join(root, 'dav');
  return {
    url: `http://127.0.0.1:${port}/dav/`,
    // The folder's files refuse writes (true) or take them again (false).
    refuseWrites(refuse) {
      spawnSync('chmod', ['-R', refuse ? 'a-w' : 'a+w', data]);
    },
    // The server stops, keeping its folder, until resume() starts it again at the same address.
    async halt() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      for (let waited = 0; await answers(port); waited += 50) {
        if (waited > 20000) throw new Error('apache2 did not stop');
        await sleep(50);
      }
    },
    async resume() {
      child = await launch();
    },
    stop() {
      child.kill('SIGTERM');
      rmSync(root, { recursive: true, force: true });
    },
  };
}
