// The reading pane against the real router and Dovecot: a text mail with attachments and every
// action on it, an HTML mail in its frame, the trash, the unified inbox and a POP3 account.
// fixtures: test_ca dovecot
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiCalls } from './support/host.mjs';
import { withPage } from './support/journey.mjs';
import { accountForm, doveadm, dovecotSave, trustArgs } from './support/peers.mjs';
import { mail, openRow, unlockWithAccount } from './support/reader.mjs';

// Saved attachments land in $HOME/Downloads of the page host: a home of this test's own.
process.env.HOME = mkdtempSync(join(tmpdir(), 'tavimo-reader-home-'));

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const attachment = (name, type, bytes) =>
  `Content-Type: ${type}; name="${name}"\r\nContent-Disposition: attachment; filename="${name}"\r\n` +
  `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(bytes).toString('base64')}`;
const FOLDERS = [
  { path: 'INBOX', name: 'INBOX', specialUse: '\\Inbox' },
  { path: 'Archive', name: 'Archive', specialUse: '\\Archive' },
  { path: 'Trash', name: 'Trash', specialUse: '\\Trash' },
];

function flags(u, mailbox) {
  return doveadm(u, 'fetch', ['uid flags', 'mailbox', mailbox]);
}

async function toastSays(page, text) {
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
}

const readText = (page) => page.evaluate(() => document.getElementById('read').innerText);

test('a text mail: headers, attachments with preview and saving, star, read state, keywords, contact, move', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    const { u, id } = await unlockWithAccount(page, 'reader-text');
    dovecotSave(u, 'INBOX', mail({
      subject: '', text: 'Zeile eins\nZeile zwei &lt; <b>fett</b>',
      parts: [
        `Content-Type: image/png; name="bild.png"\r\nContent-Transfer-Encoding: base64\r\n\r\n${PNG}`,
        `Content-Type: image/png; name="zwei.png"\r\nContent-Transfer-Encoding: base64\r\n\r\n${PNG}`,
        attachment('hundert.pdf', 'application/pdf', Buffer.alloc(100, 1)),
        attachment('a.bin', 'application/octet-stream', Buffer.alloc(1536, 2)),
        attachment('b.bin', 'application/octet-stream', Buffer.alloc(1535, 3)),
        attachment('leer.txt', 'text/plain', Buffer.alloc(0)),
      ],
    }));
    const row = { uid: 1, seen: false, flagged: false, keywords: [] };
    await openRow(page, { id, folders: FOLDERS, list: [row] });

    assert.equal(await page.textContent('#read h3'), '(kein Betreff)');
    assert.deepEqual(await page.$$eval('#read .rh', (ps) => ps.map((p) => p.textContent)),
      ['Von: Anna Muster <anna@example.org>', 'An: me@example.org', '2.1.2024, 10:00:00']);
    // A text mail shows in the frame as its HTML form, its text exactly as written.
    const text = page.frameLocator('#mail-frame').locator('body');
    await text.waitFor();
    assert.equal(await text.innerText(), 'Zeile eins\nZeile zwei &lt; <b>fett</b>\n');
    assert.equal(await page.$('#load-imgs'), null);
    assert.equal(await page.evaluate(() => rows[0].seen), true);
    assert.match(flags(u, 'INBOX'), /\\Seen/);
    assert.deepEqual(await page.$$eval('#read .msgactions > *', (els) => els.map((e) => e.id)),
      ['a-reply', 'a-replyall', 'a-forward', 'a-event', 'a-task', 'a-star', 'a-junk', 'a-label', 'a-contact',
        'a-seen', 'a-archive', 'a-del', 'a-move']);
    assert.equal(await page.textContent('#a-del'), '🗑️ Löschen');
    assert.deepEqual(await page.$$eval('#a-move option', (os) => os.map((o) => o.value)), ['', 'Archive', 'Trash'],
      'the own folder is not offered');
    assert.equal(await page.textContent('#a-move option'), '📁 Verschieben …');

    // Attachments: positions from 0, sizes in KB.
    assert.deepEqual(await page.$$eval('#read .att-prev, #read .att-save', (bs) => bs.map((b) => b.dataset.ix)),
      ['0', '0', '1', '1', '2', '3', '4', '5']);
    assert.deepEqual(await page.$$eval('#read span.btn', (ss) => ss.map((s) => s.textContent)),
      ['📄 hundert.pdf (1 KB)', '📄 a.bin (2 KB)', '📄 b.bin (1 KB)', '📄 leer.txt (1 KB)']);
    await page.click('#read .att-prev[data-ix="0"]');
    await page.waitForSelector('#att-preview img');
    await page.click('#read .att-prev[data-ix="1"]');
    await page.waitForFunction(() => document.querySelectorAll('#att-preview img').length === 1 &&
      document.querySelector('#att-preview img').src.startsWith('data:image/png;base64,'));
    assert.match(flags(u, 'INBOX'), /\\Seen/);

    await page.click('#read .att-save[data-ix="2"]');
    const saved = join(process.env.HOME, 'Downloads', 'hundert.pdf');
    await toastSays(page, 'Gespeichert: ' + saved);
    assert.deepEqual(readFileSync(saved), Buffer.alloc(100, 1));
    assert.equal(await page.textContent('#read .att-save[data-ix="2"]'), '💾');
    assert.equal(await page.isEnabled('#read .att-save[data-ix="2"]'), true);

    // Star twice, read state twice.
    await page.click('#a-star');
    await toastSays(page, 'Markiert ⭐');
    assert.equal(await page.textContent('#a-star'), '⭐ Markiert');
    assert.match(flags(u, 'INBOX'), /\\Flagged/);
    await page.click('#a-star');
    await toastSays(page, 'Markierung entfernt');
    assert.equal(await page.textContent('#a-star'), '☆ Markieren');
    await page.click('#a-seen');
    await toastSays(page, 'Als ungelesen markiert');
    assert.doesNotMatch(flags(u, 'INBOX'), /\\Seen/);
    assert.equal(await page.textContent('#a-seen'), 'Als gelesen');
    await page.click('#a-seen');
    await toastSays(page, 'Als gelesen markiert');
    assert.equal(await page.textContent('#a-seen'), 'Als ungelesen');

    // Keywords: the dialog's own elements, the server's keyword, the row's list.
    await page.click('#a-label');
    assert.deepEqual(await page.$$eval('.overlay .chk', (ls) => ls.map((l) => l.textContent.trim())),
      ['Wichtig', 'Spaeter', 'Erledigt', 'Privat', 'Geschaeftlich']);
    await page.check('.overlay input[data-lbl="Wichtig"]');
    await toastSays(page, '„Wichtig“ hinzugefügt');
    assert.match(flags(u, 'INBOX'), /Wichtig/);
    assert.deepEqual(await page.evaluate(() => rows[0].keywords), ['Wichtig']);
    await page.uncheck('.overlay input[data-lbl="Wichtig"]');
    await toastSays(page, '„Wichtig“ entfernt');
    assert.doesNotMatch(flags(u, 'INBOX'), /Wichtig/);
    await page.click('.overlay #lbl-close');
    assert.equal(await page.$('.overlay'), null);

    // A double click adds the sender once; a sender the book holds already, in any case, is said.
    await page.dblclick('#a-contact');
    await toastSays(page, 'Zu Kontakten hinzugefügt 👤');
    const book = async () => (await page.evaluate(() => api('GET', '/api/contacts'))).contacts.map((c) => [c.name, c.email]);
    assert.deepEqual(await book(), [['Anna Muster', 'anna@example.org']]);
    for (const [stored, want] of [[null, [['Anna Muster', 'anna@example.org']]], ['ANNA@Example.ORG', [['Anna', 'ANNA@Example.ORG']]]]) {
      if (stored) {
        await page.evaluate(async (email) => {
          for (const c of (await api('GET', '/api/contacts')).contacts) await api('DELETE', '/api/contacts', { id: c.id });
          await api('POST', '/api/contacts', { name: 'Anna', email });
        }, stored);
      }
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.click('#a-contact');
      await toastSays(page, '„anna@example.org" ist schon ein Kontakt');
      assert.deepEqual(await book(), want);
    }

    await page.selectOption('#a-move', 'Archive');
    await toastSays(page, 'Verschoben');
    assert.equal(await readText(page), 'Wähle eine Nachricht.');
    assert.equal(await page.evaluate(() => rows.length), 0);
    assert.match(doveadm(u, 'fetch', ['hdr.subject', 'mailbox', 'Archive']), /hdr\.subject/);
    const bodies = apiCalls(messages).filter((c) => c.path.startsWith('/api/message/')).map((c) => c.body);
    assert.ok(bodies.every((b) => b.id === id && b.mailbox === 'INBOX' && b.uid === 1));
  });
});

test('an HTML mail: sandboxed frame, remote images only on request, replies carry the own account', async () => {
  await withPage(trustArgs(), async ({ page, context }) => {
    const { u, id } = await unlockWithAccount(page, 'reader-html');
    const own = u.user;
    dovecotSave(u, 'INBOX', mail({
      subject: 'Newsletter', from: 'Shop <News@Shop.example>', cc: `Bob <bob@example.org>, ${own.toUpperCase()}`,
      to: `${own}, news@shop.example`,
      html: '<p>Hallo <b>Welt</b></p><img src="https://img.example.test/a.png" alt="a"><img src="http://img.example.test/b.png">' +
        '<script>parent.document.title="XSS"</script><p onclick="alert(1)">klick</p>',
    }));
    const remote = [];
    await context.route('**/img.example.test/**', (r) => {
      remote.push(r.request().url());
      r.fulfill({ status: 200, contentType: 'image/png', body: Buffer.from(PNG, 'base64') });
    });
    await openRow(page, { id, folders: FOLDERS, list: [{ uid: 1, seen: false, flagged: true }] });
    assert.equal(await page.textContent('#a-star'), '⭐ Markiert');
    assert.equal(await page.getAttribute('#mail-frame', 'sandbox'), 'allow-same-origin');
    const frame = page.frameLocator('#mail-frame');
    await frame.locator('b').waitFor();
    assert.equal(await frame.locator('b').textContent(), 'Welt');
    await page.waitForFunction(() => parseInt(document.getElementById('mail-frame').style.height, 10) > 24);
    assert.equal(await page.isVisible('#load-imgs'), true);
    await page.waitForTimeout(300);
    assert.deepEqual(remote, [], 'nothing remote before the button');
    assert.notEqual(await page.title(), 'XSS');

    await page.click('#load-imgs');
    await page.waitForFunction(() => document.getElementById('load-imgs').classList.contains('hidden'));
    await frame.locator('img[src="http://img.example.test/b.png"]').waitFor();
    await page.waitForFunction(() => {
      const imgs = document.getElementById('mail-frame').contentDocument.images;
      return imgs.length === 2 && [...imgs].every((i) => i.complete && i.naturalWidth === 1);
    });
    assert.deepEqual(remote.sort(), ['http://img.example.test/b.png', 'https://img.example.test/a.png']);
    assert.notEqual(await page.title(), 'XSS');

    // Reply, reply to all and forward hand over the message's own account.
    await page.evaluate(() => {
      window.prefills = [];
      openCompose = (p) => window.prefills.push(p);  // the compose screen's own function otherwise
    });
    await page.click('#a-reply');
    await page.click('#a-replyall');
    await page.click('#a-forward');
    const [reply, all, forward] = await page.evaluate(() => window.prefills);
    assert.equal(reply.to, 'Shop <News@Shop.example>');
    assert.equal(reply.acct, id);
    assert.equal(reply.subject, 'Newsletter');
    assert.equal(all.cc, 'bob@example.org');
    assert.equal(all.acct, id);
    assert.equal(forward.forward, true);
    assert.equal(forward.acct, id);
    assert.equal(forward.to, undefined);
  });
});

test('trash, unified inbox, failures and a POP3 account', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    const { u, id } = await unlockWithAccount(page, 'reader-trash');
    dovecotSave(u, 'Trash', mail({ subject: 'alt' }));
    dovecotSave(u, 'INBOX', mail({ subject: 'neu' }));
    await openRow(page, { id, mailbox: 'Trash', folders: FOLDERS, list: [{ uid: 1 }] });
    assert.equal(await page.textContent('#a-del'), '❌ Endgültig löschen');
    await page.click('#a-del');
    await toastSays(page, 'Endgültig gelöscht');
    assert.equal(apiCalls(messages).at(-1).body.permanent, true);
    assert.doesNotMatch(doveadm(u, 'fetch', ['uid', 'mailbox', 'Trash']), /uid/);

    // Unified inbox: the row names account and folder; nothing to move to; delete into the trash.
    await openRow(page, { id: '__all__', list: [{ uid: 1, acct: id, mailbox: 'INBOX', acctLabel: 'Testkonto' }] });
    assert.deepEqual(await page.$$eval('#a-move option', (os) => os.map((o) => o.value)), ['']);
    await page.click('#a-del');
    await toastSays(page, 'In den Papierkorb verschoben');
    assert.deepEqual(apiCalls(messages).at(-1).body, { id, mailbox: 'INBOX', uid: 1, permanent: false });

    // A failed action leaves pane and row; a failed opening shows the message.
    const withMissing = [...FOLDERS, { path: 'Nirgends', name: 'Nirgends', specialUse: null }];
    await openRow(page, { id, mailbox: 'Trash', folders: withMissing, list: [{ uid: 2 }] });
    await page.selectOption('#a-move', 'Nirgends');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Fehlgeschlagen: '));
    assert.ok(await page.$('#read .msgactions'));
    assert.equal(await page.evaluate(() => rows.length), 1);
    await openRow(page, { id, list: [{ uid: 77 }] });
    assert.equal(await page.textContent('#read p.err'), 'Nachricht nicht gefunden');

    // POP3: the store filled by a sync; deleting is for good; no folders or keywords to offer.
    dovecotSave(u, 'INBOX', mail({ subject: 'pop' }));
    const pop = await page.evaluate(async (form) => (await api('POST', '/api/accounts', form)).account.id,
      accountForm(u, { protocol: 'pop3', label: 'POP' }));
    await page.evaluate(async (pop) => {
      accounts = (await api('GET', '/api/accounts')).accounts;
      await api('POST', '/api/pop3/sync', { id: pop });
    }, pop);
    const heads = (await page.evaluate((pop) => api('GET', `/api/inbox?id=${pop}&mailbox=INBOX`), pop)).messages;
    assert.equal(heads.length, 1);
    await openRow(page, { id: pop, folders: [{ path: 'INBOX', name: 'Posteingang', specialUse: '\\Inbox' }], list: heads });
    assert.equal(await page.textContent('#read h3'), 'pop');
    assert.equal(await page.textContent('#a-del'), '❌ Endgültig löschen');
    for (const gone of ['#a-label', '#a-junk', '#a-archive', '#a-move']) assert.equal(await page.$(gone), null, gone);
    await page.click('#a-del');
    await toastSays(page, 'Endgültig gelöscht');
    assert.equal((await page.evaluate((pop) => api('GET', `/api/inbox?id=${pop}`), pop)).messages.length, 0);
  });
});
