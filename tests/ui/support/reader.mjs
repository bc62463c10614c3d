// The reading pane's journeys: a vault with one Dovecot account, messages stored with doveadm,
// and a message opened as a row click opens it.
import { accountForm, addDovecotUser } from './peers.mjs';
import { fillPassphrase } from './journey.mjs';

export async function unlockWithAccount(page, hint, options = {}) {
  await fillPassphrase(page, 'lesen');
  await page.click('#ul-btn');
  await page.waitForSelector('#app', { state: 'visible' });
  const u = addDovecotUser(hint);
  const saved = await page.evaluate(async (form) => {
    const answer = await api('POST', '/api/accounts', form);
    accounts = (await api('GET', '/api/accounts')).accounts;
    for (const o of document.querySelectorAll('.overlay')) o.remove();  // the first run's account editor
    return answer;
  }, accountForm(u, options));
  return { u, id: saved.account.id };
}

// Lists the given rows as the message list would and opens row i; resolves when the pane shows
// the message or its error.
export async function openRow(page, { id, mailbox = 'INBOX', folders = [], list, i = 0 }) {
  await page.evaluate(({ id, mailbox, folders, list, i }) => {
    currentId = id;
    currentMailbox = mailbox;
    mailboxes = folders;
    rows = list;
    openMessage(i, null);
  }, { id, mailbox, folders, list, i });
  await page.waitForSelector('#read .msgactions, #read .err');
}

export function mail({ subject = 'Hallo', from = 'Anna Muster <anna@example.org>', to = 'me@example.org',
  cc, html, text = 'Text', parts = [] } = {}) {
  let head = `From: ${from}\r\nTo: ${to}\r\n${cc ? `Cc: ${cc}\r\n` : ''}Subject: ${subject}\r\n` +
    'Date: Tue, 2 Jan 2024 10:00:00 +0100\r\nMIME-Version: 1.0\r\n';
  const body = html === undefined
    ? [`Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}\r\n`]
    : [`Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${html}\r\n`];
  const all = [...body, ...parts];
  if (all.length === 1) return head + all[0];
  head += 'Content-Type: multipart/mixed; boundary="part-b"\r\n\r\n';
  return head + all.map((p) => `--part-b\r\n${p}`).join('\r\n') + '\r\n--part-b--\r\n';
}
