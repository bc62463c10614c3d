// Reads a message as an independent mail reader does (Python's email package): decoded headers and
// every leaf part with its file name, type and bytes. Used to judge what the recorder received.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const READER = `
import base64, email, email.policy, json, sys
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
parts = []
for p in m.walk():
    if p.is_multipart():
        continue
    data = p.get_payload(decode=True) or b''
    parts.append({'filename': p.get_filename(), 'type': p.get_content_type(),
                  'data': base64.b64encode(data).decode()})
h = lambda k: str(m[k]) if m[k] is not None else None
print(json.dumps({'subject': h('Subject'), 'from': h('From'), 'to': h('To'), 'cc': h('Cc'),
                  'bcc': h('Bcc'), 'parts': parts}))
`;

// `raw`: the message bytes (a Buffer).
export function parseMail(raw) {
  const out = execFileSync('/usr/bin/python3', ['-c', READER], { input: raw });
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
