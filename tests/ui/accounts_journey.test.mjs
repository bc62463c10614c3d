// fixtures: test_ca dovecot
// The account screen end to end in headless Chromium, against the real router and Dovecot: first
// run, add, test, listed, lock, unlock, edit (the stored password stays), remove; IMAP and POP3.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCalls, holdAnswers } from './support/host.mjs';
import { FIRST_RUN_HINT, UNLOCK_HINT, waitForHint, fillPassphrase, withPage } from './support/journey.mjs';
import { addDovecotUser, dovecotSave, trustArgs } from './support/peers.mjs';
import { pollUntil } from './support/time.mjs';

const PASSPHRASE = 'konten journey';

async function waitFor(page, selector, text) {
  await page.waitForFunction(([s, t]) => {
    const el = document.querySelector(s);
    return el && el.textContent === t;
  }, [selector, text]);
}

async function firstRun(page) {
  await waitForHint(page, FIRST_RUN_HINT);
  await fillPassphrase(page, PASSPHRASE);
  await page.press('#ul-pass', 'Enter');
  await page.waitForSelector('#app', { state: 'visible' });
  // An empty vault opens the editor by itself.
  await page.waitForSelector('.overlay #f-save');
}

async function relock(page) {
  await page.click('#btn-lock');
  await page.waitForSelector('#unlock', { state: 'visible' });
  await waitForHint(page, UNLOCK_HINT);
  await fillPassphrase(page, PASSPHRASE);
  await page.press('#ul-pass', 'Enter');
  await page.waitForSelector('#app', { state: 'visible' });
}

async function editorState(page) {
  return page.evaluate(() => {
    const v = (id) => document.getElementById(id);
    const shown = (id) => Boolean(v(id)) && !v(id).classList.contains('hidden');
    return {
      heading: document.querySelector('.overlay h3').textContent,
      label: v('f-label').value, addr: v('f-addr').value, proto: v('f-proto').value,
      inLabel: v('l-in').textContent, ihost: v('f-ihost').value, iport: v('f-iport').value,
      keepShown: shown('f-pop3keep-wrap'), keep: v('f-pop3keep').checked,
      shost: v('f-shost').value, sport: v('f-sport').value, user: v('f-user').value,
      pass: v('f-pass').value, passPlaceholder: v('f-pass').placeholder,
      pgpBox: v('f-pgp') ? v('f-pgp').checked : null,
      sig: v('f-sig').value, logoPrev: shown('f-logo-prev'), logoDel: shown('f-logo-del'),
      logoNote: v('f-logo-note').textContent,
    };
  });
}

async function listed(page) {
  return page.$$eval('#accts .acct', (els) => els.map((e) => e.querySelector('.main').innerText.trim()));
}

async function removeOnly(page, address) {
  await page.click('#accts [data-del]');
  await page.waitForSelector('.confirm-text');
  assert.equal(await page.textContent('.confirm-text'),
    `Konto „${address}" wirklich entfernen?\n(Nur die lokale Konfiguration — dein Postfach auf dem Server bleibt.)`);
  await page.click('#cd-yes');
  await waitFor(page, '#toast', 'Konto entfernt');
  assert.equal(await page.textContent('#accts'), 'Noch kein Konto.');
  assert.equal(await page.textContent('#read'), 'Konto entfernt.');
}

test('IMAP: add with a logo and a key pair, test, lock and unlock, edit keeps the password, remove', async () => {
  const u = addDovecotUser('page-imap');
  await withPage(trustArgs(), async ({ page, messages }) => {
    await firstRun(page);
    assert.deepEqual(await editorState(page), {
      heading: 'Konto hinzufügen', label: '', addr: '', proto: 'imap', inLabel: 'IMAP-Server (Posteingang)',
      ihost: '', iport: '993', keepShown: false, keep: false, shost: '', sport: '587', user: '', pass: '',
      passPlaceholder: '', pgpBox: true, sig: '', logoPrev: false, logoDel: false, logoNote: '',
    });

    await page.fill('#f-label', 'Büro <b>');
    await page.fill('#f-addr', `  ${u.user} `);
    await page.fill('#f-ihost', 'localhost');
    await page.fill('#f-iport', String(u.imapsPort));
    await page.fill('#f-shost', 'localhost');
    await page.fill('#f-pass', u.pass);
    await page.fill('#f-sig', 'Anna\n  Büro AG');
    // One byte over the limit is refused; exactly the limit is taken.
    await page.setInputFiles('#f-logo', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(307201, 1) });
    await waitFor(page, '#f-logo-note', 'Logo zu groß (max. 300 KB).');
    assert.equal(await page.isVisible('#f-logo-prev'), false);
    const logo = Buffer.alloc(307200, 2);
    await page.setInputFiles('#f-logo', { name: 'logo.png', mimeType: 'image/png', buffer: logo });
    await waitFor(page, '#f-logo-note', 'Neues Logo gewählt.');

    await page.click('#f-test');
    await page.waitForFunction(() => /^Verbindung OK \(\d+ Server-Fähigkeiten\)\. Gespeichert\.$/
      .test(document.getElementById('f-err').textContent));
    assert.equal(await page.textContent('#f-save'), 'Fertig');
    assert.deepEqual(await listed(page), [`Büro <b>\n${u.user}`], 'listed as text, before the editor closes');

    const saves = apiCalls(messages).filter((c) => c.path === '/api/accounts');
    assert.equal(saves.length, 1);
    assert.deepEqual({ ...saves[0].body, logo: saves[0].body.logo.slice(0, 22) }, {
      label: 'Büro <b>', address: u.user, protocol: 'imap',
      smtp: { host: 'localhost', port: '587', secure: false },
      auth: { user: u.user, pass: u.pass }, generatePgp: true, signature: 'Anna\n  Büro AG',
      logo: 'data:image/png;base64,', imap: { host: 'localhost', port: String(u.imapsPort), secure: true },
    });
    assert.equal(saves[0].body.logo, 'data:image/png;base64,' + logo.toString('base64'));

    await page.click('#f-save');
    await waitFor(page, '#toast', 'Konto hinzugefügt');
    assert.equal(await page.$('.overlay'), null);
    const ids = apiCalls(messages).filter((c) => c.path === '/api/accounts').map((c) => c.body.id);
    assert.equal(ids.length, 2);
    assert.equal(ids[0], undefined);
    assert.ok(ids[1], 'the second save names the account the test created');

    await relock(page);
    assert.deepEqual(await listed(page), [`Büro <b>\n${u.user}`]);
    assert.equal(await page.getAttribute('#accts .acct', 'class'), 'acct active');

    await page.click('#accts [data-edit]');
    await page.waitForSelector('.overlay #f-save');
    await page.waitForFunction(() => document.getElementById('f-logo-prev').src.startsWith('data:image/png'));
    assert.deepEqual(await editorState(page), {
      heading: 'Konto bearbeiten', label: 'Büro <b>', addr: u.user, proto: 'imap',
      inLabel: 'IMAP-Server (Posteingang)', ihost: 'localhost', iport: String(u.imapsPort), keepShown: false,
      keep: false, shost: 'localhost', sport: '587', user: u.user, pass: '',
      passPlaceholder: 'leer lassen = unverändert', pgpBox: null, sig: 'Anna\n  Büro AG', logoPrev: true,
      logoDel: true, logoNote: 'Logo vorhanden.',
    });
    assert.equal(await page.textContent('.overlay p.muted'), '🔑 PGP-Schlüssel für dieses Konto vorhanden.');

    // Removing the logo and testing again with the password field left empty.
    await page.click('#f-logo-del');
    assert.equal(await page.textContent('#f-logo-note'), 'Logo wird entfernt.');
    await page.fill('#f-label', 'Büro');
    await page.click('#f-test');
    await page.waitForFunction(() => document.getElementById('f-err').textContent.startsWith('Verbindung OK ('));
    await page.click('#f-save');
    await waitFor(page, '#toast', 'Konto aktualisiert');
    const last = apiCalls(messages).filter((c) => c.path === '/api/accounts').at(-1).body;
    assert.equal(last.auth.pass, '');
    assert.equal(last.logo, null);
    assert.deepEqual(await listed(page), [`Büro\n${u.user}`]);

    await page.click('#accts [data-edit]');
    await page.waitForSelector('.overlay #f-save');
    const s = await editorState(page);
    assert.deepEqual([s.logoPrev, s.logoDel, s.logoNote], [false, false, '']);
    await page.mouse.click(5, 5);  // the backdrop closes without saving
    assert.equal(await page.$('.overlay'), null);

    await removeOnly(page, u.user);
  });
});

test('Enter in the editor\'s one-line fields saves as "Speichern" does; not in the signature, not while busy', async () => {
  const u = addDovecotUser('page-enter');
  await withPage(trustArgs(), async ({ page, messages }) => {
    const answers = await holdAnswers(page);
    await firstRun(page);
    const saves = () => apiCalls(messages).filter((c) => c.path === '/api/accounts').length;
    await page.fill('#f-addr', u.user);
    await page.fill('#f-ihost', 'localhost');
    await page.fill('#f-iport', String(u.imapsPort));
    await page.fill('#f-shost', 'localhost');
    await page.fill('#f-pass', u.pass);
    await page.uncheck('#f-pgp');
    await page.fill('#f-sig', 'Anna');
    await page.press('#f-sig', 'Enter');
    assert.equal(await page.inputValue('#f-sig'), 'Anna\n', 'a line break in the signature');
    assert.equal(saves(), 0);

    // While a test runs the editor is busy: Enter saves nothing.
    answers.hold('/api/accounts/test');
    await page.click('#f-test');
    assert.ok(await pollUntil(() => answers.count() === 1, 10000));
    await page.press('#f-addr', 'Enter');
    await answers.release();
    await page.waitForFunction(() => document.getElementById('f-err').textContent.startsWith('Verbindung OK ('));
    assert.equal(saves(), 1, 'only the test\'s own save');

    // Each one-line field: Enter saves and closes the editor.
    const fields = ['#f-label', '#f-addr', '#f-ihost', '#f-iport', '#f-shost', '#f-sport', '#f-user', '#f-pass'];
    for (const [i, field] of fields.entries()) {
      if (i > 0) {
        await page.click('#accts [data-edit]');
        await page.waitForSelector('.overlay #f-save');
      }
      await page.fill('#f-label', `Konto ${i}`);
      await page.press(field, 'Enter');
      await page.waitForSelector('.overlay', { state: 'detached' });
      assert.equal(await page.textContent('#toast'), i === 0 ? 'Konto hinzugefügt' : 'Konto aktualisiert', field);
      assert.equal(saves(), 2 + i, field);
      assert.deepEqual(await listed(page), [`Konto ${i}\n${u.user}`], field);
    }
  });
});

test('POP3: protocol switch flips the port, a wrong password fails as text, the right one shows the count', async () => {
  const u = addDovecotUser('page-pop3');
  dovecotSave(u, 'INBOX', 'From: a@example.org\r\nSubject: eins\r\n\r\nHallo\r\n');
  await withPage(trustArgs(), async ({ page, messages }) => {
    await firstRun(page);
    await page.fill('#f-iport', '1993');
    await page.selectOption('#f-proto', 'pop3');
    assert.equal(await page.inputValue('#f-iport'), '1993', 'a port of its own stays');
    await page.fill('#f-iport', '993');
    await page.selectOption('#f-proto', 'imap');
    await page.selectOption('#f-proto', 'pop3');
    let s = await editorState(page);
    assert.deepEqual([s.inLabel, s.iport, s.keepShown], ['POP3-Server (Posteingang)', '995', true]);

    await page.fill('#f-addr', u.user);
    await page.fill('#f-ihost', 'localhost');
    await page.fill('#f-iport', String(u.pop3sPort));
    await page.fill('#f-shost', 'localhost');
    await page.fill('#f-sport', '465');
    await page.fill('#f-pass', 'falsch <i>x</i>');
    await page.uncheck('#f-pgp');
    await page.check('#f-pop3keep');
    await page.click('#f-test');
    await page.waitForFunction(() => document.getElementById('f-err').textContent.startsWith('Verbindung fehlgeschlagen: '));
    assert.equal(await page.$('#f-err *'), null, 'the server text goes in as text');
    assert.equal(await page.textContent('#f-save'), 'Speichern');
    assert.deepEqual(await listed(page), [`${u.user}\n${u.user}`], 'saved before the test, label from the address');

    await page.fill('#f-pass', u.pass);
    await page.click('#f-test');
    await waitFor(page, '#f-err', 'Verbindung OK (1 Nachricht auf dem Server). Gespeichert.');
    const saves = apiCalls(messages).filter((c) => c.path === '/api/accounts');
    assert.deepEqual(saves.at(-1).body, {
      id: saves.at(-1).body.id, label: '', address: u.user, protocol: 'pop3',
      smtp: { host: 'localhost', port: '465', secure: true }, auth: { user: u.user, pass: u.pass },
      generatePgp: false, signature: '', pop3: { host: 'localhost', port: String(u.pop3sPort), secure: true },
      pop3LeaveOnServer: true, imap: { host: 'localhost', port: '993', secure: true },
    });
    assert.ok(saves.at(-1).body.id);
    await page.click('#f-save');
    await waitFor(page, '#toast', 'Konto hinzugefügt');
    assert.equal(await page.$$eval('#accts .acct', (e) => e.length), 1, 'the test and the save made one account');

    await relock(page);
    await page.click('#accts [data-edit]');
    await page.waitForSelector('.overlay #f-save');
    s = await editorState(page);
    assert.deepEqual([s.heading, s.proto, s.inLabel, s.ihost, s.iport, s.keepShown, s.keep, s.sport, s.pass, s.pgpBox],
      ['Konto bearbeiten', 'pop3', 'POP3-Server (Posteingang)', 'localhost', String(u.pop3sPort), true, true, '465',
        '', true]);
    await page.click('#f-test');
    await waitFor(page, '#f-err', 'Verbindung OK (1 Nachricht auf dem Server). Gespeichert.');
    await page.click('#f-save');
    await waitFor(page, '#toast', 'Konto aktualisiert');

    await removeOnly(page, u.user);
  });
});

const note = (s) => `From: a@example.org\r\nSubject: ${s}\r\n\r\n${s}\r\n`;

// Two accounts, "Viel Post" with three unread messages and "Ruhig" with none, listed after an
// unlock whose first poll has brought the counts.
async function twoAccounts(page, hint) {
  const busy = addDovecotUser(`${hint}-a`);
  const quiet = addDovecotUser(`${hint}-b`);
  for (const s of ['eins', 'zwei', 'drei']) dovecotSave(busy, 'INBOX', note(s));
  await firstRun(page);
  await page.mouse.click(5, 5);
  await page.waitForSelector('.overlay', { state: 'detached' });
  const add = (u, label) => page.evaluate(([body]) => window.tavimo.invoke('api_call',
    { method: 'POST', path: '/api/accounts', body }), [{
    label, address: u.user, imap: { host: 'localhost', port: String(u.imapsPort) }, smtp: { host: 'localhost' },
    auth: { user: u.user, pass: u.pass },
  }]);
  await add(busy, 'Viel Post');
  await add(quiet, 'Ruhig');
  await relock(page);
  await page.waitForSelector('#accts .ubadge');
  return { busy, quiet };
}

test('list: the unified entry with two accounts, unread badges from the poll, ✎ and 🗑 leave the open account', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    const { busy, quiet } = await twoAccounts(page, 'page-list');
    assert.deepEqual(await listed(page), ['📥 Alle Konten\nVereinter Posteingang', `Viel Post\n3\n${busy.user}`,
      `Ruhig\n${quiet.user}`]);
    assert.equal(await page.$$eval('#accts .ubadge', (b) => b.length), 1, 'no badge for a count of 0');
    assert.equal(await page.$$eval('#accts .acct:first-child button', (b) => b.length), 0, 'no buttons on the unified entry');
    const active = () => page.$$eval('#accts .acct.active .main .b', (m) => m.map((e) => e.textContent));
    assert.deepEqual(await active(), [busy.user], 'the first account opens after the unlock');

    await page.click('#accts .acct:nth-child(3) [data-edit]');
    await page.waitForSelector('.overlay #f-save');
    assert.equal(await page.inputValue('#f-label'), 'Ruhig');
    await page.mouse.click(5, 5);
    await page.waitForSelector('.overlay', { state: 'detached' });
    assert.deepEqual(await active(), [busy.user], '✎ does not open the account');

    const before = apiCalls(messages).length;
    await page.click('#accts .acct:nth-child(3) [data-del]');
    await page.click('#cd-no');
    assert.equal(apiCalls(messages).length, before, 'a cancelled removal sends nothing');
    assert.deepEqual(await active(), [busy.user], '🗑 does not open the account');

    await page.click('#accts [data-unified]');
    assert.deepEqual(await page.$$eval('#accts .acct.active [data-unified]', (m) => m.length), 1);

    // Removing an account that is not open leaves the view; the unified entry goes with the second account.
    await page.click('#accts .acct:nth-child(3) [data-del]');
    await page.click('#cd-yes');
    await waitFor(page, '#toast', 'Konto entfernt');
    assert.deepEqual(await listed(page), [`Viel Post\n3\n${busy.user}`]);
  });
});

test('a badge that changes while ✎ is pressed: the click still opens the editor', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    const { busy, quiet } = await twoAccounts(page, 'page-badge');
    const badges = () => page.$$eval('#accts .acct', (els) => els.map((e) => e.querySelector('.ubadge')?.textContent ?? ''));
    // Between press and release the count changes: the poll finds a new mail, the page marks one read.
    const changes = [
      ['the poll counts a new mail for Ruhig', async () => {
        dovecotSave(quiet, 'INBOX', note('neu'));
        await page.evaluate(() => pollNewMail());
      }, ['', '3', '1']],
      ['the page marks a mail of Viel Post read', async () => {
        await page.evaluate((id) => ownUnreadChange(id, 'INBOX', -1), await page.evaluate(() => accounts[0].id));
      }, ['', '2', '1']],
    ];
    assert.deepEqual(await badges(), ['', '3', '']);
    for (const [what, change, after] of changes) {
      const box = await page.locator('#accts .acct:nth-child(3) [data-edit]').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await change();
      assert.deepEqual(await badges(), after, what);
      await page.mouse.up();
      await page.waitForSelector('.overlay #f-save');
      assert.equal(await page.inputValue('#f-label'), 'Ruhig', what);
      await page.mouse.click(5, 5);
      await page.waitForSelector('.overlay', { state: 'detached' });
    }
    assert.equal(busy.user, await page.textContent('#accts .acct.active .b'));
  });
});
