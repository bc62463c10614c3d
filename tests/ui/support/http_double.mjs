// The HTTP(S) double (tests/servers/http_double.py) for the page's journeys: iCal feeds and the
// writable calendar service on loopback. HTTPS serves the test CA's leaf for localhost, which the
// page host trusts through trustArgs().
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { TESTENV } from './peers.mjs';
import { pollUntil } from './time.mjs';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'servers', 'http_double.py');

// `answers` as http_double.py reads them; resolves once the double listens.
export async function startHttpDouble(answers, { tls = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tavimo-http-'));
  writeFileSync(join(dir, 'script.json'), JSON.stringify(answers));
  const args = [SCRIPT, dir];
  if (tls) args.push('--tls', join(TESTENV, 'ca', 'server.crt'), join(TESTENV, 'ca', 'server.key'));
  const proc = spawn('/usr/bin/python3', args, { stdio: ['ignore', 'ignore', 'inherit'] });
  const portFile = join(dir, 'port');
  if (!(await pollUntil(() => existsSync(portFile), 5000, 10))) {
    proc.kill('SIGKILL');
    throw new Error('the HTTP double did not start');
  }
  const port = Number(readFileSync(portFile, 'utf8'));
  const base = tls ? `https://localhost:${port}` : `http://127.0.0.1:${port}`;
  return {
    url: (path) => base + path,
    // Every request so far: {method, path, body (text)}.
    requests() {
      const file = join(dir, 'requests.jsonl');
      if (!existsSync(file)) return [];
      return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => {
        const r = JSON.parse(l);
        return { method: r.method, path: r.path, body: Buffer.from(r.body_b64, 'base64').toString('utf8') };
      });
    },
    async stop() {
      if (proc.exitCode === null) {
        const gone = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await gone;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
