// The test peers of the page journeys, as the CTest fixtures left them below TAVIMO_TESTENV: Dovecot
// users of their own (seeded and checked with doveadm), the recording SMTP server's mail folder,
// and the test CA that the page host trusts.
import { execFileSync } from 'node:child_process';
import { appendFileSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { limit, pollUntil } from './time.mjs';

export const TESTENV = process.env.TAVIMO_TESTENV;

function requireTestenv() {
  if (!TESTENV) throw new Error('TAVIMO_TESTENV must name the fixtures folder');
}

export function readEnv(name) {
  requireTestenv();
  const file = join(TESTENV, name, 'env');
  if (!existsSync(file)) throw new Error(`fixture not running: ${file}`);
  const env = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return env;
}

// Pass to startHost: the page host then trusts the fixtures' certificates.
export function trustArgs() {
  requireTestenv();
  return ['--trust-pem', join(TESTENV, 'ca', 'ca.crt')];
}

let counter = 0;

// The recording SMTP server takes any login name with this password: a Dovecot user with it can
// read and send with one account login, as a real account does.
export const SMTP_PASS = 'Geh\u00e9im "pw"';

// A fresh Dovecot user of its own; `instance` is "dovecot" or "dovecot-bare".
export function addDovecotUser(hint, { pass = SMTP_PASS, instance = 'dovecot' } = {}) {
  const env = readEnv(instance);
  const user = `${hint.toLowerCase()}-${process.pid}-${counter++}@example.org`;
  appendFileSync(join(TESTENV, instance, 'users'), `${user}:{PLAIN}${pass}::::::\n`);
  const u = { user, pass, conf: env.CONF, imapsPort: Number(env.IMAPS_PORT), pop3sPort: Number(env.POP3S_PORT) };
  // Dovecot re-reads its users file at most once a second: wait until the password works.
  const end = Date.now() + limit(5000);
  while (Date.now() < end) {
    try {
      execFileSync('doveadm', ['-c', u.conf, 'auth', 'test', user, pass], { stdio: 'ignore' });
      return u;
    } catch {
      execFileSync('sleep', ['0.1']);
    }
  }
  throw new Error(`Dovecot did not take user ${user}`);
}

// `command` is one word ("fetch") or the words before the options (["flags", "add"]).
export function doveadm(u, command, args = []) {
  const words = Array.isArray(command) ? command : [command];
  return execFileSync('doveadm', ['-c', u.conf, ...words, '-u', u.user, ...args], { encoding: 'utf8' });
}

// Stores a raw message (text with CRLF or LF line ends) into a folder of the user.
export function dovecotSave(u, mailbox, message) {
  execFileSync('doveadm', ['-c', u.conf, 'save', '-u', u.user, '-m', mailbox], { input: message });
}

// The account editor's form for this user's IMAP (or POP3) account; SMTP at the recording server
// when it runs (implicit TLS variant), else a port nothing listens on.
export function accountForm(u, { protocol = 'imap', label = 'Testkonto', smtpVariant = 'IMPLICIT' } = {}) {
  let smtp = { host: 'localhost', port: '1', secure: true };
  try {
    const s = readEnv('aiosmtpd');
    smtp = { host: 'localhost', port: String(s[`${smtpVariant}_PORT`]), secure: smtpVariant === 'IMPLICIT' };
  } catch {
    // no SMTP fixture for this journey
  }
  const form = {
    label, address: u.user,
    imap: { host: 'localhost', port: String(u.imapsPort), secure: true },
    smtp,
    auth: { user: u.user, pass: u.pass },
    protocol,
  };
  if (protocol === 'pop3') form.pop3 = { host: 'localhost', port: String(u.pop3sPort), secure: true };
  return form;
}

// The messages the recording SMTP server has received so far, oldest first.
export function receivedMail() {
  const dir = readEnv('aiosmtpd').MAIL_DIR;
  return readdirSync(dir).filter((f) => f.endsWith('.json')).sort()
    .map((f) => JSON.parse(readFileSync(join(dir, f), 'utf8')));
}

// The HTTP(S) double (tests/servers/http_double.py) as a child process: scripted answers in
// order, every request recorded. TLS with the test CA's certificate for localhost.
export async function startHttpDouble(answers, { tls = true } = {}) {
  const { mkdtempSync, writeFileSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { spawn } = await import('node:child_process');
  requireTestenv();
  const dir = mkdtempSync(join(tmpdir(), 'tavimo-double-'));
  writeFileSync(join(dir, 'script.json'), JSON.stringify(answers));
  const script = join(new URL('.', import.meta.url).pathname, '..', '..', 'servers', 'http_double.py');
  const args = [script, dir];
  if (tls) args.push('--tls', join(TESTENV, 'ca', 'server.crt'), join(TESTENV, 'ca', 'server.key'));
  const proc = spawn('/usr/bin/python3', args, { stdio: 'ignore' });
  const portFile = join(dir, 'port');
  const port = (await pollUntil(() => existsSync(portFile), 5000, 50)) && readFileSync(portFile, 'utf8').trim();
  if (!port) throw new Error('HTTP double did not start');
  return {
    url: (path = '') => `${tls ? 'https://localhost' : 'http://127.0.0.1'}:${port}${path}`,
    requests: () => readFileSync(join(dir, 'requests.jsonl'), 'utf8').split('\n').filter(Boolean)
      .map((l) => JSON.parse(l)),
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

// The identity service double: keeps what connects upload, answers logins from it.
export function startIdentityService() {
  return startHttpDouble([{ identity_service: true, repeat: true }]);
}
