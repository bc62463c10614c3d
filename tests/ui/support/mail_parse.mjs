// Reads a message as an independent mail reader does (Python's email package, tests/tools/mail_read.py):
// decoded headers, the mailboxes of the address fields and every leaf part with its file name, type
// and bytes. Used to judge what the recorder received.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const READER = fileURLToPath(new URL('../../tools/mail_read.py', import.meta.url));

// `raw`: the message bytes (a Buffer).
export function parseMail(raw) {
  const out = execFileSync('/usr/bin/python3', [READER], { input: raw });
  const m = JSON.parse(out.toString('utf8'));
  for (const p of m.parts) p.data = Buffer.from(p.data, 'base64');
  return m;
}

// A GnuPG key ring of its own with one key pair: its armored public key, and decryption.
export function gpgRecipient(uid) {
  const home = mkdtempSync(join(tmpdir(), 'tavimo-gpg-'));
  const gpg = (args, input) =>
    execFileSync('gpg', ['--homedir', home, '--batch', '--no-tty', '--pinentry-mode', 'loopback', '--passphrase', '', ...args],
      { input, stdio: ['pipe', 'pipe', 'ignore'] });
  gpg(['--quick-gen-key', uid, 'default', 'default', 'never']);
  return {
    publicKey: gpg(['--armor', '--export']).toString('utf8'),
    decrypt(armored) {
      const file = join(home, 'msg.asc');
      writeFileSync(file, armored);
      return gpg(['--decrypt', file]).toString('utf8');
    },
    close() {
      try {
        execFileSync('gpgconf', ['--homedir', home, '--kill', 'all'], { stdio: 'ignore' });
      } catch {
        // no agent was started
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
