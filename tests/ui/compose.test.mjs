// fixtures: test_ca dovecot aiosmtpd
// The compose dialog in headless Chromium against the real router: new mail, reply, forward with
// attachments, draft and encrypted send go out through the recording SMTP server (a copy and the
// drafts land at Dovecot), the dialog's own errors, closing with text, and hostile texts as text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiCalls, holdAnswers } from './support/host.mjs';
import { fillPassphrase, withPage } from './support/journey.mjs';
import { gpgRecipient, parseMail } from './support/mail_parse.mjs';
import { accountForm, addDovecotUser, doveadm, dovecotSave, receivedMail, trustArgs } from './support/peers.mjs';
import { limit, pollUntil } from './support/time.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const NO_KEY = 'Verschlüsselt senden: kein öffentlicher Empfänger-Schlüssel vorhanden';

let rcptCounter = 0;
const rcpt = (tag) => `${tag}-${process.pid}-${Date.now()}-${rcptCounter++}@example.org`;

async function unlock(page) {
  await fillPassphrase(page, 'pw');
  await page.press('#ul-pass', 'Enter');
  await page.waitForSelector('#app', { state: 'visible' });
}

// A page whose vault holds one IMAP account per form (sending through the recorder), unlocked,
// with nothing open above the main screen.
async function withAccounts(forms, fn) {
  await withPage(trustArgs(), async (ctx) => {
    const { page } = ctx;
    await unlock(page);
    const ids = [];
    for (const form of forms) {
      const answer = await page.evaluate((body) =>
        window.tavimo.invoke('api_call', { method: 'POST', path: '/api/accounts', body }), form);
      ids.push(answer.account.id);
    }
    await page.reload();
    await unlock(page);
    await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));
    await fn({ ...ctx, ids });
  });
}

async function toastText(page) {
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  const text = await page.textContent('#toast');
  await page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
  return text;
}

// The one message the recorder got for `to`, read back.
async function arrived(to) {
  const end = Date.now() + limit(10000);
  while (Date.now() < end) {
    const got = receivedMail().filter((m) => m.rcpt_tos.includes(to));
    if (got.length > 0) {
      assert.equal(got.length, 1, 'sent once');
      const raw = Buffer.from(got[0].content, 'base64');
      return { record: got[0], raw: raw.toString('latin1'), mail: parseMail(raw) };
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('nothing arrived for ' + to);
}

function inFolder(u, folder) {
  return doveadm(u, 'search', ['mailbox', folder, 'ALL']).split('\n').filter(Boolean).length;
}

const lastCall = (messages, path) => apiCalls(messages).filter((c) => c.path === path).at(-1);
const pwned = (page) => page.evaluate(() => window.__pwned === 1 || document.querySelector('.modal img') !== null);
const openCompose = (page, prefill) => page.evaluate((p) => openCompose(p), prefill);

test('new mail with CC, BCC and attachments: sent, arrives, a copy in Sent that names no BCC', async () => {
  const u = addDovecotUser('compose-new');
  await withAccounts([accountForm(u, { label: 'Jörg' })], async ({ page, messages }) => {
    await page.click('#btn-compose');
    await page.waitForSelector('#c-to');
    assert.equal(await page.textContent('.modal h3'), `Verfassen — ${u.user}`);

    // The dialog's own check runs before any request (the suggestions' request may be recorded
    // late: it went out when the dialog opened).
    const sent = () => apiCalls(messages).filter((c) => c.path !== '/api/contacts').length;
    const before = sent();
    await page.fill('#c-to', '   ');
    await page.click('#c-send');
    assert.equal(await page.textContent('#c-err'), 'Empfänger fehlt.');
    assert.equal(sent(), before);

    const to = rcpt('to'), cc = rcpt('cc'), bcc = rcpt('bcc');
    await page.fill('#c-to', ` Zoë <${to}> `);
    await page.fill('#c-cc', `${cc}, , `);
    await page.fill('#c-bcc', bcc);
    await page.fill('#c-subj', `Grüße ${HOSTILE}`);
    await page.fill('#c-body', 'Hallo Zoë,\nanbei.');
    const pdf = Buffer.from(Array.from({ length: 50000 }, (_, i) => (i * 7) & 255));
    await page.setInputFiles('#c-att', [
      { name: 'Bericht für Jörg.pdf', mimeType: 'application/pdf', buffer: pdf },
      { name: 'notiz.txt', mimeType: 'text/plain', buffer: Buffer.from('a\nb') },
    ]);
    await page.waitForFunction(() => document.getElementById('c-attlist').textContent !== '');
    assert.equal(await page.textContent('#c-attlist'), '📎 Bericht für Jörg.pdf, notiz.txt');
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    assert.equal(await page.$('#c-to'), null, 'the dialog closed');

    const body = lastCall(messages, '/api/send').body;
    assert.equal(body.to, `Zoë <${to}>`);
    assert.equal(body.cc, `${cc}, , `);
    assert.equal(body.encrypt, false);
    assert.equal(body.recipientPublicKeyArmored, null);
    assert.ok(body.attachments[0].base64.startsWith('data:application/pdf;base64,'));
    assert.ok(!('linkPassword' in body));

    const { record, raw, mail } = await arrived(to);
    assert.deepEqual(record.rcpt_tos, [to, cc, bcc]);
    assert.equal(raw.includes(bcc), false, 'no written byte names the BCC');
    assert.equal(mail.subject, `Grüße ${HOSTILE}`);
    assert.equal(mail.from, `Jörg <${u.user}>`);
    assert.deepEqual(mail.parts.map((p) => [p.filename, p.type]),
      [[null, 'text/plain'], ['Bericht für Jörg.pdf', 'application/pdf'], ['notiz.txt', 'text/plain']]);
    assert.equal(mail.parts[0].data.toString('utf8').replace(/\r\n/g, '\n').replace(/\n$/, ''), 'Hallo Zoë,\nanbei.');
    assert.deepEqual(mail.parts[1].data, pdf);
    assert.equal(inFolder(u, 'Sent'), 1);
    assert.equal(doveadm(u, 'fetch', ['text', 'mailbox', 'Sent', 'ALL']).includes(bcc), false);
    assert.equal(await pwned(page), false);
  });
});

test('reply and forward: prefixes, the quote, a sender with a comma, files chosen in turns, draft', async () => {
  const u = addDovecotUser('compose-reply');
  await withAccounts([accountForm(u)], async ({ page, messages }) => {
    const zoe = rcpt('zoe');
    await openCompose(page, { to: `Müller, Zoë <${zoe}>`, subject: 'Termin', quote: 'Kommst du?\n\nZoë', from: `Müller, Zoë <${zoe}>` });
    assert.equal(await page.inputValue('#c-to'), `"Müller, Zoë" <${zoe}>`);
    assert.equal(await page.inputValue('#c-subj'), 'Re: Termin');
    const quoted = await page.inputValue('#c-body');
    assert.match(quoted, /^\n\n----- Am \d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d schrieb Müller, Zoë <[^>]+>: -----\n> Kommst du\?\n> \n> Zoë$/);
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    const reply = await arrived(zoe);
    assert.equal(reply.mail.to, `"Müller, Zoë" <${zoe}>`);
    assert.equal(reply.mail.subject, 'Re: Termin');

    // A forward of "Fw: x" with three selections: each adds its files, one of them is removed
    // again, the same file chosen twice travels twice.
    await openCompose(page, { forward: true, subject: 'Fw: Bericht', quote: 'Der Bericht.', from: 'Carl <carl@example.org>' });
    assert.equal(await page.inputValue('#c-to'), '');
    assert.equal(await page.inputValue('#c-subj'), 'Fwd: Fw: Bericht');
    assert.equal(await page.inputValue('#c-body'),
      '\n\n---------- Weitergeleitete Nachricht ----------\nVon: Carl <carl@example.org>\nBetreff: Fw: Bericht\n\nDer Bericht.');
    const first = { name: 'erst.txt', mimeType: 'text/plain', buffer: Buffer.from('1') };
    const binary = { name: 'Résumé ✓.bin', mimeType: '', buffer: Buffer.from([0, 255, 13, 10]) };
    const dropped = { name: 'weg.txt', mimeType: 'text/plain', buffer: Buffer.from('weg') };
    const choices = [
      [[first], '📎 erst.txt'],
      [[binary, dropped], '📎 erst.txt, Résumé ✓.bin, weg.txt'],
      [[first], '📎 erst.txt, Résumé ✓.bin, weg.txt, erst.txt'],
    ];
    for (const [files, listed] of choices) {
      await page.setInputFiles('#c-att', files);
      await page.waitForFunction((t) => document.getElementById('c-attlist').textContent === t, listed);
    }
    await page.click('#c-attlist .c-attdel >> nth=2');
    assert.equal(await page.textContent('#c-attlist'), '📎 erst.txt, Résumé ✓.bin, erst.txt');
    const fwd = rcpt('fwd');
    await page.fill('#c-to', fwd);
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    assert.deepEqual(lastCall(messages, '/api/send').body.attachments.map((a) => [a.name, a.contentType]),
      [['erst.txt', 'text/plain'], ['Résumé ✓.bin', 'application/octet-stream'], ['erst.txt', 'text/plain']]);
    const forwarded = await arrived(fwd);
    assert.deepEqual(forwarded.mail.parts.slice(1).map((p) => [p.filename, [...p.data]]),
      [['erst.txt', [49]], ['Résumé ✓.bin', [0, 255, 13, 10]], ['erst.txt', [49]]]);

    // A draft keeps what was written: BCC and the attachment; it lands in Drafts as a \\Draft.
    await page.click('#btn-compose');
    await page.fill('#c-to', '  carl@example.org ');
    await page.fill('#c-bcc', '"Geheim, G." <geheim@example.org>');
    await page.fill('#c-subj', 'Entwurf ✓');
    await page.fill('#c-body', 'Noch nicht fertig');
    await page.setInputFiles('#c-att', [{ name: 'Rechnung.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') }]);
    await page.waitForFunction(() => document.getElementById('c-attlist').textContent === '📎 Rechnung.pdf');
    await page.click('#c-draft');
    assert.equal(await toastText(page), 'Als Entwurf gespeichert');
    assert.equal(await page.$('#c-to'), null);
    assert.deepEqual(lastCall(messages, '/api/draft/save').body, {
      id: (await page.evaluate(() => accounts[0].id)), to: 'carl@example.org', cc: '', bcc: '"Geheim, G." <geheim@example.org>',
      subject: 'Entwurf ✓', body: 'Noch nicht fertig', inReplyTo: '', references: '',
      attachments: [{ name: 'Rechnung.pdf', contentType: 'application/pdf', base64: 'data:application/pdf;base64,JVBERi0xLjQ=' }],
    });
    assert.equal(inFolder(u, 'Drafts'), 1);
    assert.match(doveadm(u, 'fetch', ['hdr', 'mailbox', 'Drafts', 'ALL']), /Subject: =\?UTF-8\?/i);
    assert.match(doveadm(u, 'fetch', ['flags', 'mailbox', 'Drafts', 'ALL']), /\\Draft/);
    const draft = parseMail(Buffer.from(doveadm(u, 'fetch', ['text', 'mailbox', 'Drafts', 'ALL']).replace(/^text:\n/, '')));
    assert.deepEqual(draft.mailboxes.Bcc, [['Geheim, G.', 'geheim@example.org']]);
    assert.deepEqual(draft.parts.map((p) => [p.filename, p.data.toString('latin1')]),
      [[null, 'Noch nicht fertig'], ['Rechnung.pdf', '%PDF-1.4']]);
  });
});

test('encrypted send: a key is needed, GnuPG opens what arrived, a cleared box sends plain', async () => {
  const u = addDovecotUser('compose-pgp');
  const zoe = gpgRecipient('Zoë <zoe@example.org>');
  try {
    await withAccounts([accountForm(u)], async ({ page, messages }) => {
      await page.click('#btn-compose');
      assert.equal(await page.isVisible('#c-key'), false);
      assert.equal(await page.textContent('#c-note'), '');
      await page.check('#c-enc');
      assert.equal(await page.isVisible('#c-key'), true);
      assert.equal(await page.textContent('#c-keylbl'), 'Öffentlicher PGP-Schlüssel des Empfängers');
      assert.match(await page.textContent('#c-note'), /Betreff und Anhänge bleiben unverschlüsselt\.$/);
      const secret = rcpt('secret');
      await page.fill('#c-to', secret);
      await page.fill('#c-subj', 'Vertraulich');
      await page.fill('#c-body', 'Geheim: Ümläute.');
      await page.click('#c-send');
      await page.waitForFunction(() => document.getElementById('c-err').textContent !== '');
      assert.equal(await page.textContent('#c-err'), 'Senden fehlgeschlagen: ' + NO_KEY);
      assert.equal(await page.textContent('#c-send'), 'Senden');
      assert.equal(await page.isEnabled('#c-send'), true);
      assert.equal(receivedMail().some((m) => m.rcpt_tos.includes(secret)), false);

      await page.fill('#c-key', `\n${zoe.publicKey}\n`);
      await page.click('#c-send');
      assert.equal(await toastText(page), '🔒 Verschlüsselt gesendet (PGP)');
      assert.equal(lastCall(messages, '/api/send').body.recipientPublicKeyArmored, zoe.publicKey.trim());
      const { raw, mail } = await arrived(secret);
      assert.equal(raw.includes('Geheim'), false);
      const armored = mail.parts[0].data.toString('utf8');
      assert.match(armored, /^-----BEGIN PGP MESSAGE-----/);
      assert.equal(zoe.decrypt(armored), 'Geheim: Ümläute.');

      // Key pasted, box cleared again: the key travels, the mail does not get encrypted.
      await page.click('#btn-compose');
      await page.check('#c-enc');
      await page.fill('#c-key', zoe.publicKey);
      await page.uncheck('#c-enc');
      assert.equal(await page.isVisible('#c-key'), false);
      assert.equal(await page.textContent('#c-note'), '');
      const plain = rcpt('plain');
      await page.fill('#c-to', plain);
      await page.fill('#c-body', 'offen');
      await page.click('#c-send');
      assert.equal(await toastText(page), 'Gesendet');
      const body = lastCall(messages, '/api/send').body;
      assert.equal(body.encrypt, false);
      assert.equal(body.recipientPublicKeyArmored, zoe.publicKey.trim());
      assert.equal((await arrived(plain)).mail.parts[0].data.toString('utf8').trim(), 'offen');
    });
  } finally {
    zoe.close();
  }
});

test('the message’s own account sends; engine refusals, an unreadable file and closing with text', async () => {
  const u1 = addDovecotUser('compose-first'), u2 = addDovecotUser('compose-second');
  const forms = [accountForm(u1, { label: 'Erstes' }), accountForm(u2, { label: 'Zweites' }),
    accountForm(u2, { label: 'POP3', protocol: 'pop3' })];
  await withAccounts(forms, async ({ page, messages, ids }) => {
    // Opened from a message of the second account while the unified view is shown.
    await page.evaluate(() => { currentId = '__all__'; });
    await openCompose(page, { acct: ids[1], to: rcpt('x'), subject: 'x', quote: '', from: 'x' });
    assert.equal(await page.textContent('.modal h3'), `Verfassen — ${u2.user}`);
    assert.equal(await page.inputValue('#c-body'), '', 'an empty quote gives an empty body');
    const own = rcpt('own');
    await page.fill('#c-to', own);
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    assert.equal(lastCall(messages, '/api/send').body.id, ids[1]);
    assert.equal((await arrived(own)).record.mail_from, u2.user);
    assert.equal(inFolder(u2, 'Sent'), 1);
    assert.equal(inFolder(u1, 'Sent'), 0);

    // Unified view without a message's account: the first account.
    await page.click('#btn-compose');
    assert.equal(await page.textContent('.modal h3'), `Verfassen — ${u1.user}`);
    await page.fill('#c-to', 'refused@example.org');
    await page.click('#c-send');
    await page.waitForFunction(() => document.getElementById('c-err').textContent !== '');
    assert.equal(await page.textContent('#c-err'),
      'Senden fehlgeschlagen: permanent error (550): 5.1.1 <refused@example.org>: Recipient address rejected');
    assert.equal(await page.inputValue('#c-to'), 'refused@example.org', 'the fields stay');

    // A file the web view cannot read (more than it can hold as one text): said in the dialog,
    // and Send refuses until another selection has been read.
    const dir = mkdtempSync(join(tmpdir(), 'tavimo-att-'));
    try {
      const huge = join(dir, 'riesig.iso');
      execFileSync('truncate', ['-s', '5G', huge]);  // sparse: takes no disk space
      await page.setInputFiles('#c-att', huge);
      await page.waitForFunction(() => document.getElementById('c-err').textContent !== 'Senden fehlgeschlagen: ' +
        'permanent error (550): 5.1.1 <refused@example.org>: Recipient address rejected');
      assert.equal(await page.textContent('#c-err'), 'Datei konnte nicht gelesen werden: riesig.iso');
      assert.equal(await page.textContent('#c-attlist'), '');
      const sends = apiCalls(messages).filter((c) => c.path === '/api/send').length;
      await page.fill('#c-to', rcpt('never'));
      await page.click('#c-send');
      await page.waitForFunction(() => document.getElementById('c-send').textContent === 'Senden');
      assert.equal(await page.textContent('#c-err'), 'Datei konnte nicht gelesen werden: riesig.iso');
      assert.equal(apiCalls(messages).filter((c) => c.path === '/api/send').length, sends);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }

    // Closing a dialog with text asks first; "Abbrechen" in the question keeps everything.
    await page.mouse.click(5, 5);
    await page.waitForSelector('#cd-yes');
    await page.click('#cd-no');
    assert.equal(await page.inputValue('#c-to') !== '', true);
    await page.click('#c-cancel');
    await page.click('#cd-yes');
    assert.equal(await page.$('.overlay'), null);
    // An untouched dialog closes at once, the prefilled one too.
    await page.click('#btn-compose');
    await page.mouse.click(5, 5);
    assert.equal(await page.$('.overlay'), null);
    await openCompose(page, { to: 'a@example.org', subject: 'Termin', quote: 'Text', from: 'a@example.org' });
    await page.click('#c-cancel');
    assert.equal(await page.$('.overlay'), null);

    // Drafts are an IMAP folder's: compose for the POP3 account offers none.
    for (const [acct, buttons] of [[ids[0], ['c-cancel', 'c-draft', 'c-send']], [ids[2], ['c-cancel', 'c-send']]]) {
      await openCompose(page, { acct, to: 'a@example.org', subject: 'x', from: 'x' });
      assert.deepEqual(await page.$$eval('.modal .rowbtns button', (bs) => bs.map((b) => b.id)), buttons);
      await page.evaluate(() => document.querySelector('.overlay').remove());
    }
  });
});

test('a double click stores once: Entwurf and Senden are busy until their answer', async () => {
  const u = addDovecotUser('compose-double');
  await withAccounts([accountForm(u)], async ({ page, messages }) => {
    const answers = await holdAnswers(page);
    const cases = [
      { button: '#c-draft', path: '/api/draft/save', toast: 'Als Entwurf gespeichert', stored: () => inFolder(u, 'Drafts') },
      { button: '#c-send', path: '/api/send', toast: 'Gesendet', stored: (to) => arrived(to).then(() => 1) },
    ];
    for (const c of cases) {
      const to = rcpt('double');
      await page.click('#btn-compose');
      await page.fill('#c-to', to);
      await page.fill('#c-subj', 'Doppelt');
      answers.hold(c.path);
      await page.dblclick(c.button);
      assert.ok(await pollUntil(() => answers.count() === 1, 10000), c.button);
      assert.equal(await page.isDisabled(c.button), true, c.button + ' busy while its request runs');
      await page.click(c.button, { force: true });
      await answers.release();
      assert.equal(await toastText(page), c.toast);
      assert.equal(await page.$('.overlay'), null);
      assert.equal(apiCalls(messages).filter((m) => m.path === c.path).length, 1, c.button);
      assert.equal(await c.stored(to), 1, c.button);
    }
  });
});

test('hostile texts in prefill and contacts stay text; no account gives the toast', async () => {
  const u = addDovecotUser('compose-hostile');
  await withAccounts([accountForm(u)], async ({ page }) => {
    await page.evaluate((name) => window.tavimo.invoke('api_call',
      { method: 'POST', path: '/api/contacts', body: { name, email: `"><b>x</b>@example.org` } }), HOSTILE);
    await openCompose(page, { to: HOSTILE, subject: HOSTILE, quote: HOSTILE, from: HOSTILE });
    await page.type('#c-cc', 'img');
    await page.waitForFunction(() => document.querySelectorAll('#c-contacts .c-sugg').length === 1);
    assert.deepEqual(await page.$eval('#c-contacts .c-sugg', (o) => [o.dataset.value, o.querySelector('.c-sugg-name').textContent]),
      [`"<img src=x onerror=\\"window.__pwned=1\\">" <"><b>x</b>@example.org>`, HOSTILE]);
    assert.equal(await page.inputValue('#c-to'), HOSTILE);
    assert.equal(await page.inputValue('#c-subj'), 'Re: ' + HOSTILE);
    assert.ok((await page.inputValue('#c-body')).endsWith(`schrieb ${HOSTILE}: -----\n> ${HOSTILE}`));
    assert.equal(await pwned(page), false);
    assert.equal(await page.$('.modal b'), null);
  });
  await withPage([], async ({ page }) => {
    await unlock(page);
    await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));
    await page.click('#btn-compose');
    assert.equal(await toastText(page), 'Zuerst ein Konto hinzufügen.');
    assert.equal(await page.$('.overlay'), null);
  });
});

test('a reply from the unified inbox goes out from the account that received the message', async () => {
  const u1 = addDovecotUser('compose-uni-first'), u2 = addDovecotUser('compose-uni-second');
  const zoe = rcpt('unified');
  dovecotSave(u2, 'INBOX', `From: "Müller, Zoë" <${zoe}>\r\nTo: ${u2.user}\r\nSubject: Frage\r\n` +
    'Date: Mon, 14 Dec 2026 09:00:00 +0100\r\n\r\nKommst du?\r\n');
  await withAccounts([accountForm(u1, { label: 'Erstes' }), accountForm(u2, { label: 'Zweites' })], async ({ page }) => {
    await page.click('[data-unified]');
    await page.waitForSelector('#rows .row');
    await page.click('#rows .row >> nth=0');
    await page.waitForSelector('#a-reply');
    await page.click('#a-reply');
    await page.waitForSelector('#c-to');
    assert.equal(await page.textContent('.modal h3'), `Verfassen — ${u2.user}`);
    assert.equal(await page.inputValue('#c-to'), `"Müller, Zoë" <${zoe}>`);
    assert.equal(await page.inputValue('#c-subj'), 'Re: Frage');
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    assert.equal((await arrived(zoe)).record.mail_from, u2.user);
    assert.equal(inFolder(u2, 'Sent'), 1);
    assert.equal(inFolder(u1, 'Sent'), 0);
  });
});

// Opens the only message of the account's inbox in the reader.
async function openFirstMessage(page) {
  await page.click('#btn-refresh');
  await page.waitForSelector('#rows .row');
  await page.click('#rows .row >> nth=0');
  await page.waitForSelector('#a-replyall');
}

test('reply to all reaches every recipient and threads; a forward carries both attachments, each removable', async () => {
  const u = addDovecotUser('compose-all');
  const zoe = rcpt('zoe'), carl = rcpt('carl');
  const quotedLocal = `"q,${rcpt('komma').split('@')[0]}"@example.org`;  // a comma in a quoted local part
  const pdf = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 11) & 255));
  dovecotSave(u, 'INBOX', [
    `From: "Müller, Zoë" <${zoe}>`, `To: ${u.user}, ${quotedLocal}`, `Cc: Carl <${carl}>`,
    'Subject: Rechnungen', 'Date: Mon, 14 Dec 2026 09:00:00 +0100',
    'Message-ID: <orig-1@example.org>', 'References: <root@example.org>\r\n <mid@example.org>',
    'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="b1"', '',
    '--b1', 'Content-Type: text/plain; charset=utf-8', '', 'Anbei beide.', '',
    '--b1', 'Content-Type: application/pdf; name="Rechnung März.pdf"',
    'Content-Disposition: attachment; filename*=utf-8\'\'Rechnung%20M%C3%A4rz.pdf', 'Content-Transfer-Encoding: base64', '',
    pdf.toString('base64'), '',
    '--b1', 'Content-Type: text/plain; name="notiz.txt"', 'Content-Disposition: attachment; filename="notiz.txt"', '',
    'eine Notiz', '--b1--', ''].join('\r\n'));
  await withAccounts([accountForm(u)], async ({ page, messages }) => {
    await openFirstMessage(page);
    await page.click('#a-replyall');
    await page.waitForSelector('#c-to');
    assert.equal(await page.inputValue('#c-to'), `"Müller, Zoë" <${zoe}>`);
    assert.equal(await page.inputValue('#c-cc'), `${quotedLocal}, ${carl}`);
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    const reply = await arrived(zoe);
    assert.deepEqual(reply.record.rcpt_tos, [zoe, quotedLocal, carl]);
    assert.deepEqual(reply.mail.mailboxes.Cc, [['', quotedLocal], ['', carl]]);
    assert.equal(reply.mail.inReplyTo, '<orig-1@example.org>');
    assert.equal(reply.mail.references, '<root@example.org> <mid@example.org> <orig-1@example.org>');
    assert.match(reply.mail.messageId, /^<[0-9a-f]{36}@example\.org>$/);

    // Forward: the original's files are listed and travel with the text.
    await page.click('#a-forward');
    await page.waitForSelector('#c-to');
    await page.waitForFunction(() => document.getElementById('c-attlist').textContent === '📎 Rechnung März.pdf, notiz.txt');
    const fwd = rcpt('fwd');
    await page.fill('#c-to', fwd);
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    const forwarded = await arrived(fwd);
    assert.deepEqual(forwarded.mail.parts.slice(1).map((p) => [p.filename, p.type, p.data.toString('latin1')]),
      [['Rechnung März.pdf', 'application/pdf', pdf.toString('latin1')], ['notiz.txt', 'text/plain', 'eine Notiz']]);
    assert.equal(forwarded.mail.inReplyTo, null, 'a forward starts a thread of its own');

    // Removed before sending, a forwarded file stays home; a chosen file joins the other.
    await page.click('#a-forward');
    await page.waitForFunction(() => document.getElementById('c-attlist').textContent === '📎 Rechnung März.pdf, notiz.txt');
    await page.click('#c-attlist .c-attdel >> nth=0');
    await page.setInputFiles('#c-att', [{ name: 'dazu.txt', mimeType: 'text/plain', buffer: Buffer.from('dazu') }]);
    await page.waitForFunction(() => document.getElementById('c-attlist').textContent === '📎 notiz.txt, dazu.txt');
    const fwd2 = rcpt('fwd2');
    await page.fill('#c-to', fwd2);
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    assert.deepEqual((await arrived(fwd2)).mail.parts.slice(1).map((p) => p.filename), ['notiz.txt', 'dazu.txt']);
    assert.deepEqual(lastCall(messages, '/api/send').body.attachments.map((a) => a.name), ['notiz.txt', 'dazu.txt']);
  });
});

test('typing at once: a reply, a reply to all and a mail link start in "Nachricht", a forward and a new mail in "An"', async () => {
  const u = addDovecotUser('compose-cursor');
  const zoe = rcpt('zoe');
  dovecotSave(u, 'INBOX', [
    `From: Zoë Brändli <${zoe}>`, `To: ${u.user}`, 'Cc: Carl <carl@example.org>', 'Subject: Morgen',
    'Date: Mon, 14 Dec 2026 09:00:00 +0100', 'MIME-Version: 1.0', 'Content-Type: multipart/alternative; boundary="a1"', '',
    '--a1', 'Content-Type: text/plain; charset=utf-8', '', 'Kommst du morgen?', '',
    '--a1', 'Content-Type: text/html; charset=utf-8', '',
    '<p>Kommst du morgen?</p><p><a href="mailto:Info%20Team%20<info@example.org>?subject=Frage">Schreib uns</a> ' +
    '<a href="mailto:?subject=Ohne">Ohne Adresse</a></p>', '--a1--', ''].join('\r\n'));
  const TYPED = 'Danke, bis morgen!';
  const link = (text) => (page) => page.frameLocator('#mail-frame').locator('a', { hasText: text }).click();
  const button = (selector) => (page) => page.click(selector);
  // How compose opens, the field the typing lands in.
  const cases = [
    ['↩︎ Antworten', button('#a-reply'), 'c-body'],
    ['Allen antworten', button('#a-replyall'), 'c-body'],
    ['a mail link with an address', link('Schreib uns'), 'c-body'],
    ['a mail link without one', link('Ohne Adresse'), 'c-to'],
    ['Weiterleiten', button('#a-forward'), 'c-to'],
    ['✏️ Verfassen', button('#btn-compose'), 'c-to'],
  ];
  await withAccounts([accountForm(u)], async ({ page }) => {
    await openFirstMessage(page);
    await page.waitForFunction(() => document.getElementById('mail-frame')?.contentDocument?.querySelector('a'));
    for (const [what, open, field] of cases) {
      await open(page);
      await page.waitForSelector('#c-send');
      const before = await page.evaluate(() => ({ to: $('c-to').value, body: $('c-body').value }));
      await page.keyboard.type(TYPED);
      const after = await page.evaluate(() => ({ to: $('c-to').value, body: $('c-body').value }));
      assert.deepEqual(after, field === 'c-body' ? { to: before.to, body: TYPED + before.body }
        : { to: before.to + TYPED, body: before.body }, what);
      if (field === 'c-body' && what !== 'a mail link with an address') {
        assert.match(after.body, /^Danke, bis morgen!\n\n----- Am .* schrieb Zoë Brändli <[^>]+>: -----\n> /, what);
      }
      await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));
    }
  });
});

test('suggestions follow the entry being typed and insert "Name <address>"', async () => {
  const u = addDovecotUser('compose-suggest');
  const zoe = rcpt('zoe'), anna = rcpt('anna');
  await withAccounts([accountForm(u)], async ({ page }) => {
    for (const [name, email] of [['Müller, Zoë', zoe], ['Anna Beispiel', anna], ['', 'ohne-name@example.org']]) {
      await page.evaluate((body) => window.tavimo.invoke('api_call', { method: 'POST', path: '/api/contacts', body }),
        { name, email });
    }
    // Nothing drops down before a character is typed: not on opening, not in a field that takes
    // the focus, not for an entry emptied again.
    const contactsAnswered = page.waitForResponse((r) => (r.request().postData() || '').includes('"/api/contacts"'));
    await page.click('#btn-compose');
    await contactsAnswered;
    const options = () => page.$$eval('#c-contacts .c-sugg', (os) => os.map((o) =>
      [o.dataset.value, o.querySelector('.c-sugg-name').textContent]));
    const listShown = () => page.isVisible('#c-contacts');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'c-to');
    assert.deepEqual([await options(), await listShown()], [[], false]);
    await page.keyboard.type('a');
    assert.deepEqual([(await options()).length, await listShown()], [3, true]);
    await page.keyboard.press('Backspace');
    assert.deepEqual([await options(), await listShown()], [[], false]);
    await page.keyboard.type('Anna');
    assert.deepEqual(await options(), [[`Anna Beispiel <${anna}>`, 'Anna Beispiel']]);
    // The list lies over the top of Kopie (CC): a click on the rest of that field reaches it.
    const [list, cc] = await page.$$eval('#c-contacts, #c-cc', (els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    assert.ok(list.bottom > cc.top && list.bottom < cc.bottom, JSON.stringify([list, cc]));
    await page.click('#c-cc', { position: { x: cc.width / 2, y: (list.bottom - cc.top + cc.height) / 2 } });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'c-cc');
    assert.deepEqual([await options(), await listShown()], [[], false], 'the list of another field is gone');
    // The second address of a field: the first stays as typed.
    await page.fill('#c-cc', `${anna}; zo`);
    assert.deepEqual(await options(), [[`${anna}; "Müller, Zoë" <${zoe}>`, 'Müller, Zoë']]);
    await page.fill('#c-cc', `"Anna, B." <${anna}>, OHNE`);
    assert.deepEqual(await options(), [[`"Anna, B." <${anna}>, ohne-name@example.org`, 'ohne-name@example.org']]);
    // Escape closes the list, not the dialog; arrows and Enter take an entry, as a click does.
    await page.keyboard.press('Escape');
    assert.deepEqual([await listShown(), await page.isVisible('#c-to'), await page.$('#cd-yes')], [false, true, null]);
    await page.fill('#c-bcc', 'ohne');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual([await page.inputValue('#c-bcc'), await listShown()], ['ohne-name@example.org', false]);
    await page.fill('#c-bcc', '');
    // Taking a suggestion puts its text into the field; what the engine reads from it arrives.
    await page.fill('#c-cc', `${anna}; zo`);
    await page.click('#c-contacts .c-sugg');
    assert.equal(await page.inputValue('#c-cc'), `${anna}; "Müller, Zoë" <${zoe}>`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'c-cc');
    await page.fill('#c-to', u.user);
    await page.click('#c-send');
    assert.equal(await toastText(page), 'Gesendet');
    const got = await arrived(zoe);
    assert.deepEqual(got.mail.mailboxes.Cc, [['', anna], ['Müller, Zoë', zoe]]);
  });
});
