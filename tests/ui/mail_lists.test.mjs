// fixtures: test_ca dovecot
// The folder column, message list, unified inbox and search in headless Chromium, through the page
// host with the real router and Dovecot: a whole journey, answers that arrive late, hostile texts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCalls, holdAnswers } from './support/host.mjs';
import { fillPassphrase, withPage } from './support/journey.mjs';
import { accountForm, addDovecotUser, doveadm, dovecotSave, trustArgs } from './support/peers.mjs';
import { pollUntil } from './support/time.mjs';

const PASS = 'listen-pw';

function mail({ from, subject, date, body = 'Text' }) {
  return `From: ${from}\r\nTo: me@example.org\r\nSubject: ${subject}\r\nDate: ${date}\r\n` +
    `Message-ID: <${Math.random().toString(36).slice(2)}@example.org>\r\n\r\n${body}\r\n`;
}

const minute = (i) => `Mon, 1 Dec 2025 10:${String(i).padStart(2, '0')}:00 +0100`;

// Adds the accounts through the router, then unlocks the way a user does: the page opens the
// first account by itself.
async function unlockWith(page, forms) {
  const ids = await page.evaluate(async ({ pass, forms }) => {
    const call = (method, path, body) => window.tavimo.invoke('api_call', { method, path, body });
    await call('POST', '/api/unlock', { passphrase: pass });
    const out = [];
    for (const f of forms) out.push((await call('POST', '/api/accounts', f)).account.id);
    return out;
  }, { pass: PASS, forms });
  await page.reload();
  await page.waitForFunction(() => document.getElementById('ul-hint').textContent !== '');
  await fillPassphrase(page, PASS);
  await page.click('#ul-btn');
  await page.waitForSelector('#app', { state: 'visible' });
  return ids;
}

const rowTexts = (page) => page.$$eval('#rows .row', (els) => els.map((e) => ({
  from: e.querySelector('.from').textContent,
  subj: e.querySelector('.subj').textContent,
  date: e.querySelector('.date').textContent,
  unread: e.classList.contains('unread'),
})));
const waitRows = (page, n) => page.waitForFunction((k) => document.querySelectorAll('#rows .row').length === k, n);
const waitRowsText = (page, text) => page.waitForFunction((t) => document.getElementById('rows').textContent === t, text);

test('account, folders, list, more, unified inbox, search and clearing it', async () => {
  const u1 = addDovecotUser('lists-one');
  const u2 = addDovecotUser('lists-two');
  for (let i = 1; i <= 45; i++) {
    const hostile = i === 44;
    dovecotSave(u1, 'INBOX', mail({
      from: hostile ? '"<script>window.__pwned=1</script>" <evil@example.org>' : `Absender ${i} <s${i}@example.org>`,
      subject: hostile ? '<img src=x onerror="window.__pwned=2"> </textarea> "zitiert" & mehr' : `Nummer ${i}`,
      date: minute(i),
      body: `Text von Nummer ${i}`,
    }));
  }
  doveadm(u1, ['flags', 'add'], ['\\Seen', 'mailbox', 'INBOX', 'uid', '45']);
  doveadm(u1, ['flags', 'add'], ['\\Flagged Wichtig <i>kw</i>', 'mailbox', 'INBOX', 'uid', '44']);
  for (const folder of ['Projekte', 'Ärger', '<b onclick="alert(3)">']) doveadm(u1, ['mailbox', 'create'], [folder]);
  dovecotSave(u1, 'Projekte', mail({ from: 'p@example.org', subject: 'Plan', date: minute(2) }));
  dovecotSave(u1, 'Projekte', mail({ from: 'p@example.org', subject: 'Budget', date: minute(3) }));
  dovecotSave(u2, 'INBOX', mail({ from: 'Zora <z@example.org>', subject: 'Zweite A', date: 'Mon, 1 Dec 2025 10:40:30 +0100' }));
  dovecotSave(u2, 'INBOX', mail({ from: 'Zora <z@example.org>', subject: 'Zweite B', date: 'Fri, 1 Jan 1965 10:00:00 +0000' }));
  dovecotSave(u2, 'INBOX', mail({ from: 'Zora <z@example.org>', subject: 'Zweite C', date: 'kein Datum' }));
  dovecotSave(u2, 'INBOX', mail({ from: 'Zora <z@example.org>', subject: 'Zweite D', date: 'Mon, 1 Dec 2025 11:00:00 +0100' }));

  await withPage(trustArgs(), async ({ page, messages }) => {
    const [id1, id2] = await unlockWith(page, [
      accountForm(u1, { label: 'Erstes <u>x</u>' }), accountForm(u2, { label: 'Zweites' })]);

    // The first account opens by itself: folders by role, then by name; the inbox's newest 40.
    await waitRows(page, 40);
    assert.deepEqual(await page.$$eval('#folders .folder', (els) => els.map((e) => e.textContent)), [
      '📥Posteingang', '📤Gesendet', '📝Entwürfe', '🗄️Archiv', '⚠️Spam', '🗑️Papierkorb',
      '📁<b onclick="alert(3)">', '📁Ärger', '📁Projekte']);
    assert.equal(await page.textContent('#folders .folder.active'), '📥Posteingang');
    assert.equal(await page.textContent('#list-title'), `Posteingang · ${u1.user}`);
    let shown = await rowTexts(page);
    assert.equal(shown[0].subj, 'Nummer 45');
    assert.equal(shown[0].unread, false);
    assert.equal(shown[1].from, '⭐ <script>window.__pwned=1</script>');
    assert.equal(shown[1].subj, '<img src=x onerror="window.__pwned=2"> </textarea> "zitiert" & mehr Wichtig <i>kw</i>');
    assert.deepEqual(await page.$$eval('#rows .row:nth-child(2) .kw', (els) => els.map((e) => e.textContent)),
      ['Wichtig', '<i>kw</i>']);
    assert.equal(shown[1].unread, true);
    assert.equal(shown[39].subj, 'Nummer 6');
    assert.ok(shown.every((r) => r.date === '01.12.25'));
    assert.equal(await page.textContent('#load-more'), 'Mehr laden …');

    // "Mehr laden" with a message open and the list scrolled to its end: the further rows come
    // below the shown ones; the message, its row and the place in the list stay.
    await page.click('#rows .row:has-text("Nummer 30")');
    await page.waitForFunction(() => document.querySelector('#read h3')?.textContent === 'Nummer 30');
    const place = await page.$eval('#rows', (e) => {
      e.scrollTop = e.scrollHeight;
      return e.scrollTop;
    });
    assert.ok(place > 0);
    await page.click('#load-more');
    await waitRows(page, 45);
    assert.equal(await page.$eval('#rows', (e) => e.scrollTop), place);
    assert.equal(await page.textContent('#read h3'), 'Nummer 30');
    assert.equal(await page.textContent('#rows .row.active .subj'), 'Nummer 30');
    assert.deepEqual((await rowTexts(page)).map((r) => r.subj).slice(38),
      ['Nummer 7', 'Nummer 6', 'Nummer 5', 'Nummer 4', 'Nummer 3', 'Nummer 2', 'Nummer 1']);
    await page.click('#a-star');
    await page.waitForFunction(() => document.querySelector('#rows .row.active .from')?.textContent === '⭐ Absender 30');
    assert.equal(await page.$('#load-more'), null, '45 rows at limit 80: no button');
    const inboxCalls = apiCalls(messages).filter((c) => c.path.startsWith('/api/inbox'));
    assert.deepEqual(inboxCalls.map((c) => c.path), [
      `/api/inbox?id=${encodeURIComponent(id1)}&mailbox=INBOX&limit=40`,
      `/api/inbox?id=${encodeURIComponent(id1)}&mailbox=INBOX&limit=80`]);

    await page.click('#folders .folder:has-text("Projekte")');
    await waitRows(page, 2);
    assert.equal(await page.textContent('#list-title'), `Projekte · ${u1.user}`);
    assert.equal(await page.textContent('#folders .folder.active'), '📁Projekte');
    await page.click('#folders .folder:has-text("Ärger")');
    await waitRowsText(page, 'Keine Nachrichten.');
    assert.ok(apiCalls(messages).some((c) => c.path.endsWith('&mailbox=%26AMQ-rger&limit=40')),
      'the folder is named by the server\'s path');

    // Unified inbox: every account's newest, by date; the unreadable date last and blank.
    await page.click('[data-unified]');
    await waitRows(page, 19);
    assert.equal(await page.textContent('#list-title'), '📥 Alle Konten');
    assert.equal(await page.innerHTML('#folders'), '');
    assert.equal(await page.$('#load-more'), null);
    shown = await rowTexts(page);
    assert.deepEqual(shown.map((r) => r.subj.replace(/^\[[^\]]*\] /, '').slice(0, 9)), [
      'Zweite D', 'Nummer 45', '<img src=', 'Nummer 43', 'Nummer 42', 'Nummer 41', 'Zweite A',
      'Nummer 40', 'Nummer 39', 'Nummer 38', 'Nummer 37', 'Nummer 36', 'Nummer 35', 'Nummer 34',
      'Nummer 33', 'Nummer 32', 'Nummer 31', 'Zweite B', 'Zweite C']);
    assert.equal(shown[0].subj, '[Zweites] Zweite D');
    assert.equal(shown[1].subj, '[Erstes <u>x</u>] Nummer 45');
    assert.equal(shown[18].date, '');
    assert.equal(shown[17].date, '01.01.65');
    assert.ok(!(await page.textContent('#rows')).includes('Invalid Date'));

    // Search there filters the rows shown, by account label, sender or subject.
    await page.fill('#q-search', 'zweites');
    await waitRows(page, 4);
    assert.equal(await page.isVisible('#q-clear'), true);
    await page.fill('#q-search', 'NUMMER 4');
    await waitRows(page, 5);
    await page.fill('#q-search', '<script>');
    await waitRows(page, 1);
    await page.fill('#q-search', 'nirgends');
    await waitRowsText(page, 'Keine Treffer für „nirgends“.');
    assert.ok(!apiCalls(messages).some((c) => c.path.startsWith('/api/search')), 'no search route for the unified inbox');
    await page.click('#q-clear');
    await waitRows(page, 19);
    assert.equal(await page.inputValue('#q-search'), '');
    assert.equal(await page.isVisible('#q-clear'), false);

    // Search in a folder asks the server once the input has rested 350 ms, on the page's clock: a
    // pause shorter than that starts the wait again; no hits are said as text.
    await page.click(`#accts [data-sel=\"${id1}\"]`);
    await waitRows(page, 40);
    const before = apiCalls(messages).length;
    await page.clock.install();
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
    const searchWaiting = () => page.evaluate(() => searchTimer !== undefined);
    await page.type('#q-search', 'Nummer');
    await page.clock.runFor(300);
    assert.equal(await searchWaiting(), true, 'no search after a pause of 300 ms');
    await page.type('#q-search', ' 3');
    await page.clock.runFor(349);
    assert.equal(await searchWaiting(), true, 'no search 349 ms after the last key');
    await page.clock.runFor(1);
    assert.equal(await searchWaiting(), false, 'the search starts 350 ms after the last key');
    await page.clock.resume();
    await waitRows(page, 11);
    const searches = apiCalls(messages).slice(before).filter((c) => c.path.startsWith('/api/search'));
    assert.deepEqual(searches.map((c) => c.path),
      [`/api/search?id=${encodeURIComponent(id1)}&mailbox=INBOX&q=Nummer%203`], 'one search for the whole input');
    assert.deepEqual((await rowTexts(page)).map((r) => r.subj).slice(0, 2), ['Nummer 39', 'Nummer 38']);
    assert.equal((await rowTexts(page))[10].subj, 'Nummer 3');
    await page.fill('#q-search', 'abc<b>"');
    await waitRowsText(page, 'Keine Treffer für „abc<b>"“.');
    await page.click('#q-clear');
    await waitRows(page, 40);
    await page.fill('#q-search', '   ');
    await page.waitForTimeout(500);
    assert.equal(await page.isVisible('#q-clear'), false, 'spaces only: no clear button');
    await waitRows(page, 40);

    // The second account.
    await page.click(`#accts [data-sel=\"${id2}\"]`);
    await waitRows(page, 4);
    assert.equal(await page.textContent('#list-title'), `Posteingang · ${u2.user}`);

    assert.equal(await page.evaluate(() => window.__pwned), undefined, 'no hostile text ran');
    assert.equal(await page.$$eval('#rows img, #rows script, #folders b, #rows i, #accts u', (els) => els.length), 0);
  });
});

test('look-alike folders are plain folders: one trash, and deleting in "Projekte/Trash" moves to it', async () => {
  const u = addDovecotUser('lookalike');
  for (const folder of ['Papierkorb', 'Projekte', 'Projekte/Trash', 'Projekte/Drafts', 'Kunden', 'Kunden/Gesendet']) {
    doveadm(u, ['mailbox', 'create'], [folder]);
  }
  dovecotSave(u, 'Projekte/Trash', mail({ from: 'p@example.org', subject: 'Altes Projekt', date: minute(1) }));

  await withPage(trustArgs(), async ({ page, messages }) => {
    await unlockWith(page, [accountForm(u)]);
    await page.waitForFunction(() => document.querySelectorAll('#folders .folder').length === 12);
    assert.deepEqual(await page.$$eval('#folders .folder', (els) => els.map((e) => e.textContent)), [
      '📥Posteingang', '📤Gesendet', '📝Entwürfe', '🗄️Archiv', '⚠️Spam', '🗑️Papierkorb',
      '📁Kunden', '📁Kunden/Gesendet', '📁Papierkorb', '📁Projekte', '📁Projekte/Drafts', '📁Projekte/Trash']);

    await page.click('#folders .folder:has-text("Projekte/Trash")');
    await waitRows(page, 1);
    await page.click('#rows .row >> nth=0');
    await page.waitForSelector('#read .msgactions');
    assert.equal(await page.textContent('#a-del'), '🗑️ Löschen');
    await page.click('#a-del');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'In den Papierkorb verschoben');
    assert.equal(apiCalls(messages).filter((c) => c.path === '/api/message/delete').at(-1).body.permanent, false);
    assert.doesNotMatch(doveadm(u, 'fetch', ['uid', 'mailbox', 'Projekte/Trash']), /uid/);
    assert.match(doveadm(u, 'fetch', ['hdr', 'mailbox', 'Trash']), /Subject: Altes Projekt/);
  });
});

test('a late answer never fills the list of a view the user has left', async () => {
  const u1 = addDovecotUser('late-one');
  const u2 = addDovecotUser('late-two');
  for (let i = 1; i <= 3; i++) dovecotSave(u1, 'INBOX', mail({ from: 'a@example.org', subject: `Alt ${i}`, date: minute(i) }));
  for (let i = 1; i <= 2; i++) dovecotSave(u2, 'INBOX', mail({ from: 'b@example.org', subject: `Neu ${i}`, date: minute(i) }));

  await withPage(trustArgs(), async ({ page, messages }) => {
    const answers = await holdAnswers(page);
    const waitHeld = async (n) => {
      await pollUntil(() => answers.count() >= n, 5000);
      assert.equal(answers.count(), n);
    };

    answers.hold('/api/inbox?id=');
    const [, id2] = await unlockWith(page, [accountForm(u1), accountForm(u2)]);
    await waitHeld(1);  // the first account's list, still under way
    answers.hold();
    await page.click(`#accts [data-sel=\"${id2}\"]`);
    await waitRows(page, 2);
    await answers.release();
    await page.waitForTimeout(300);
    assert.deepEqual((await rowTexts(page)).map((r) => r.subj), ['Neu 2', 'Neu 1']);
    assert.deepEqual(await page.evaluate(() => rows.map((r) => r.subject)), ['Neu 2', 'Neu 1']);
    // A row opens in the account it was listed for.
    await page.click('#rows .row >> nth=0');
    await page.waitForFunction(() => document.querySelector('#read .loading') === null);
    const open = apiCalls(messages).filter((c) => c.path.startsWith('/api/message?'));
    assert.deepEqual(open.map((c) => c.path), [`/api/message?id=${encodeURIComponent(id2)}&mailbox=INBOX&uid=2`]);

    // A search answered after the user cleared the field.
    answers.hold('/api/search?');
    await page.fill('#q-search', 'Neu 1');
    await waitHeld(1);
    answers.hold();
    await page.click('#q-clear');
    await waitRows(page, 2);
    await answers.release();
    await page.waitForTimeout(300);
    assert.equal((await rowTexts(page)).length, 2, 'the cleared list stays');

    // A unified inbox answered after the user opened an account.
    answers.hold('/api/unified');
    await page.click('[data-unified]');
    await waitHeld(1);
    answers.hold();
    await page.click(`#accts [data-sel=\"${id2}\"]`);
    await waitRows(page, 2);
    await answers.release();
    await page.waitForTimeout(300);
    assert.deepEqual(await page.evaluate(() => [currentId, rows.length, rows.some((r) => 'acct' in r)]), [id2, 2, false]);
    assert.equal(await page.textContent('#list-title'), `Posteingang · ${u2.user}`);
  });
});

test('a POP3 account is fetched before its list; an IMAP account sends no fetch', async () => {
  const u = addDovecotUser('lists-pop');
  const imap = addDovecotUser('lists-imap');
  dovecotSave(imap, 'INBOX', mail({ from: 'i@example.org', subject: 'Imap', date: minute(1) }));
  await withPage(trustArgs(), async ({ page, messages }) => {
    const [popId, imapId] = await unlockWith(page, [accountForm(u, { protocol: 'pop3' }), accountForm(imap)]);
    await page.waitForFunction(() => document.querySelectorAll('#folders .folder').length === 1);
    assert.equal(await page.textContent('#folders'), 'Ordner📥Posteingang');
    await page.waitForFunction(() => !document.querySelector('#rows .loading'));
    const paths = apiCalls(messages).map((c) => c.path);
    const sync = paths.indexOf('/api/pop3/sync');
    assert.ok(sync >= 0 && sync < paths.indexOf(`/api/inbox?id=${encodeURIComponent(popId)}&mailbox=INBOX&limit=40`));
    assert.deepEqual(apiCalls(messages).find((c) => c.path === '/api/pop3/sync').body, { id: popId });

    const before = apiCalls(messages).length;
    await page.click(`#accts [data-sel=\"${imapId}\"]`);
    await waitRows(page, 1);
    assert.ok(!apiCalls(messages).slice(before).some((c) => c.path === '/api/pop3/sync'));
  });
});

test('"Mehr laden" after mail arrived and after the last row shown was deleted elsewhere: every row once, in order', async () => {
  const u = addDovecotUser('lists-more');
  for (let i = 1; i <= 85; i++) dovecotSave(u, 'INBOX', mail({ from: `s${i}@example.org`, subject: `Nummer ${i}`, date: minute(i % 60) }));
  const numbers = (from, to) => Array.from({ length: from - to + 1 }, (_, k) => `Nummer ${from - k}`);
  await withPage(trustArgs(), async ({ page }) => {
    const subjects = () => page.$$eval('#rows .row .subj', (els) => els.map((e) => e.textContent));
    await unlockWith(page, [accountForm(u)]);
    await waitRows(page, 40);
    assert.deepEqual(await subjects(), numbers(85, 46));
    // What happens on the server before each press, the rows then listed, whether more are offered.
    const arrive = (n) => {
      for (let i = 0; i < n; i++) dovecotSave(u, 'INBOX', mail({ from: 'neu@example.org', subject: `Neu ${i}`, date: minute(0) }));
    };
    const steps = [
      ['one new mail arrived', () => arrive(1), numbers(85, 6), true],
      ['the last row shown was deleted, more mail arrived than one press adds', () => {
        doveadm(u, 'expunge', ['mailbox', 'INBOX', 'uid', '6']);
        arrive(45);
      }, numbers(85, 1), false],
    ];
    for (const [what, before, listed, more] of steps) {
      before();
      const n = listed.length;
      await page.click('#load-more');
      await waitRows(page, n);
      assert.deepEqual(await subjects(), listed, what);
      assert.equal(await page.$('#load-more') !== null, more, what);
    }
  });
});

test('at 720×500 every shortened account and folder name shows itself whole as its tooltip', async () => {
  const u = addDovecotUser('lists-narrow-with-a-long-address');
  const folders = ['Projekte/Kunde Alpha Quartalsbericht', 'Projekte/Kunde Alpha Rechnungen', 'Projekte/Kunde Alpha Verträge'];
  for (const f of folders) doveadm(u, ['mailbox', 'create'], [f]);
  await withPage(trustArgs(), async ({ page }) => {
    await page.setViewportSize({ width: 720, height: 500 });
    // Two accounts: the unified entry is listed too.
    await unlockWith(page, [accountForm(u, { label: 'Geschäftskonto der Muster & Partner AG' }), accountForm(u, { label: 'Privat' })]);
    await page.waitForFunction((want) => want.every((f) => [...document.querySelectorAll('#folders .name')]
      .some((n) => n.textContent === f)), folders);
    const names = () => page.$$eval('#accts .name, #accts .b, #folders .name', (els) => els.map((e) => ({
      text: e.textContent, title: e.title, cut: e.scrollWidth > e.clientWidth,
    })));
    const all = await names();
    const cut = all.filter((n) => n.cut);
    assert.deepEqual(cut.filter((n) => n.text.startsWith('Projekte/')).map((n) => n.text), folders, 'the three look alike');
    assert.ok(cut.some((n) => n.text === u.user), 'the address is cut too');
    assert.ok(cut.some((n) => n.text === 'Vereinter Posteingang'), 'the unified entry is cut too');
    assert.deepEqual(cut.map((n) => n.title), cut.map((n) => n.text));
  });
});
