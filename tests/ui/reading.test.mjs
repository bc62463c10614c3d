// fixtures: test_ca dovecot aiosmtpd
// Lists and the reader as a user reads real mail, against the real router and Dovecot: encoded
// senders and subjects, a newsletter with its own logo and links, a reply to an HTML-only mail,
// a search that fills the server's limit, and the new-mail count after the user's own changes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withPage } from './support/journey.mjs';
import { accountForm, doveadm, dovecotSave, trustArgs } from './support/peers.mjs';
import { mail, openRow, unlockWithAccount } from './support/reader.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const FOLDERS = [{ path: 'INBOX', name: 'INBOX', specialUse: '\\Inbox' }];

let serial = 0;
const raw = (from, subject, body = 'Text') =>
  `From: ${from}\r\nTo: me@example.org\r\nSubject: ${subject}\r\nDate: Tue, 2 Jan 2024 10:0${serial % 10}:00 +0100\r\n` +
  `Message-ID: <r${serial++}-${process.pid}@example.org>\r\n\r\n${body}\r\n`;

const rowTexts = (page) => page.$$eval('#rows .row', (els) => els.map((e) => ({
  from: e.querySelector('.from').textContent,
  subj: e.querySelector('.subj').textContent,
})));
const waitRows = (page, n) => page.waitForFunction((k) => document.querySelectorAll('#rows .row').length === k, n);

test('encoded senders and subjects read decoded in the folder, search, the unified inbox and Sent', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    const { u, id } = await unlockWithAccount(page, 'reading-words');
    const LONG = 'Ihre Bestellung bei uns ist unterwegs und kommt bald, mit allen Angaben zur Lieferung und zum Rückversand';
    dovecotSave(u, 'INBOX', raw('=?utf-8?q?Zo=C3=AB_Br=C3=A4ndli?= <zoe@example.org>', '=?UTF-8?B?UmVjaG51bmcgZsO8ciBNYWk=?='));
    dovecotSave(u, 'INBOX', raw('=?ISO-8859-1?Q?J=FCrg_M=FCller?= <j@example.org>',
      '=?iso-8859-1?q?Gr=FC=DFe?= =?utf-8?q?_aus_K=C3=B6ln?='));
    dovecotSave(u, 'INBOX', raw('"=?utf-8?q?Shop_K=C3=A4se?=" <shop@example.org>', `=?utf-8?q?${encodeURIComponent(LONG)
      .replace(/%/g, '=').replace(/=20/g, '_')}?=`));
    doveadm(u, ['flags', 'add'], ['Wichtig Erledigt', 'mailbox', 'INBOX', 'uid', '3']);

    await page.evaluate((i) => selectAccount(i), id);
    await waitRows(page, 3);
    assert.deepEqual(await rowTexts(page), [
      { from: 'Shop Käse', subj: `${LONG} Wichtig Erledigt` },
      { from: 'Jürg Müller', subj: 'Grüße aus Köln' },
      { from: 'Zoë Brändli', subj: 'Rechnung für Mai' },
    ]);
    // A long subject shortens; its label chips stay whole inside the row.
    const fit = await page.$eval('#rows .row', (row) => {
      const box = row.getBoundingClientRect();
      const text = row.querySelector('.subj-text');
      return {
        chips: [...row.querySelectorAll('.kw')].map((k) => {
          const r = k.getBoundingClientRect();
          return r.width > 0 && r.left >= box.left && r.right <= box.right && k.scrollWidth <= k.clientWidth;
        }),
        shortened: text.scrollWidth > text.clientWidth,
      };
    });
    assert.deepEqual(fit, { chips: [true, true], shortened: true });

    await page.fill('#q-search', 'Brändli');
    await waitRows(page, 1);
    assert.deepEqual(await rowTexts(page), [{ from: 'Zoë Brändli', subj: 'Rechnung für Mai' }]);
    await page.click('#q-clear');
    await waitRows(page, 3);

    await page.evaluate(() => loadUnified());  // the inbox of all accounts, as its entry opens it
    await waitRows(page, 3);
    assert.deepEqual((await rowTexts(page)).map((r) => r.from).sort(), ['Jürg Müller', 'Shop Käse', 'Zoë Brändli']);
    await page.fill('#q-search', 'köln');
    await waitRows(page, 1);
    assert.equal((await rowTexts(page))[0].subj, '[Testkonto] Grüße aus Köln');

    // The own Sent copy, written with encoded words by the sending side.
    await page.evaluate((i) => api('POST', '/api/send', {
      id: i, to: 'Carl <carl@example.org>', cc: '', bcc: '', subject: 'Grüße aus Zürich 🏔', body: 'Hallo',
      attachments: [], encrypt: false, recipientPublicKeyArmored: null,
    }), id);
    await page.evaluate((i) => selectAccount(i), id);
    await page.click('#folders .folder:has-text("Gesendet")');
    await waitRows(page, 1);
    assert.equal((await rowTexts(page))[0].subj, 'Grüße aus Zürich 🏔');
  });
});

test('a newsletter shows its own logo; a link goes to the desktop, mailto into a new message', async () => {
  await withPage(trustArgs(), async ({ page, context, host }) => {
    const { u, id } = await unlockWithAccount(page, 'reading-news');
    dovecotSave(u, 'INBOX', 'From: Shop <news@shop.example>\r\nTo: me@example.org\r\nSubject: Angebote\r\n' +
      'Date: Tue, 2 Jan 2024 10:00:00 +0100\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n' +
      '--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p><img src="cid:logo@shop.example" alt="Logo"></p>' +
      '<p><a href="https://shop.example/angebot?id=7">Zum Angebot</a> <a href="mailto:Info%20Team%20<info@shop.example>">Schreib uns</a> ' +
      '<a href="ftp://files.shop.example/liste">Liste</a> <a href="/abmelden">Abmelden</a></p>\r\n' +
      `--r\r\nContent-Type: image/png\r\nContent-ID: <logo@shop.example>\r\nContent-Transfer-Encoding: base64\r\n\r\n${PNG}\r\n` +
      '--r--\r\n');
    const outside = [];
    await context.route((url) => !url.href.startsWith(host.url), (r) => {
      outside.push(r.request().url());
      r.abort();
    });
    await openRow(page, { id, folders: FOLDERS, list: [{ uid: 1, seen: false }] });
    const frame = page.frameLocator('#mail-frame');
    await page.waitForFunction(() => {
      const img = document.getElementById('mail-frame').contentDocument?.images[0];
      return img && img.complete && img.naturalWidth === 1 && img.src.startsWith('data:image/png;base64,');
    });
    assert.equal(await page.$('#load-imgs'), null, 'the own logo is no remote image');
    assert.equal(await page.textContent('#read .att-prev'), '👁 Anhang.png');

    const links = async () => (await fetch(host.url + '__shell/links')).json();
    const pageUrl = page.url();
    await frame.locator('a', { hasText: 'Zum Angebot' }).click();
    await page.waitForFunction(async (u) => (await (await fetch(u)).json()).length === 1, host.url + '__shell/links');
    assert.deepEqual(await links(), ['https://shop.example/angebot?id=7']);
    // Other schemes and relative links stay inert; the view and its frame stay where they are.
    await frame.locator('a', { hasText: 'Liste' }).click();
    await frame.locator('a', { hasText: 'Abmelden' }).click();
    await frame.locator('a', { hasText: 'Zum Angebot' }).click({ button: 'middle' });
    await frame.locator('a', { hasText: 'Schreib uns' }).click();
    await page.waitForSelector('#c-to');
    assert.equal(await page.inputValue('#c-to'), 'Info Team <info@shop.example>');
    assert.deepEqual(await links(), ['https://shop.example/angebot?id=7']);
    assert.equal(page.url(), pageUrl);
    assert.equal(await frame.locator('a').count(), 4);
    assert.deepEqual(outside, [], 'no request outside the page');
  });
});

// A newsletter with a table of contents: its fragment links lead to anchors of every kind a
// sender writes (an id, an <a name>, a percent-encoded id); its relative links name the page's
// own files and addresses.
const FILLER = '<p>Lorem ipsum dolor sit amet, consetetur sadipscing elitr.</p>'.repeat(40);
const CONTENTS_HTML = '<h1 id="top">Dezember</h1><p>' +
  '<a href="#teil2">Teil 2</a> <a href="#teil3">Teil 3</a> <a href="#k%C3%A4se">Käse</a> ' +
  '<a href="app.js">Skript</a> <a href="index.html">Start</a> <a href="?x">Abfrage</a> <a href="/">Wurzel</a> ' +
  '<a href="#fehlt">Fehlt</a> <a href="app.js#teil2">Anderswo</a></p>' + FILLER +
  '<h2 id="teil2">Teil 2</h2>' + FILLER + '<p><a href="#top">Nach oben</a></p>' +
  '<a name="teil3"></a><h2>Teil 3</h2>' + FILLER + '<h2 id="käse">Käse</h2>' + FILLER +
  '<p><a href="https://shop.example/dezember">Zum Shop</a></p>' + FILLER;

test('a table of contents scrolls the mail; relative links stay inert; a link the desktop cannot open says why', async () => {
  await withPage([...trustArgs(), '--link-error', 'Kein Browser eingerichtet'], async ({ page, host }) => {
    const { u, id } = await unlockWithAccount(page, 'reading-contents');
    dovecotSave(u, 'INBOX', mail({ subject: 'Inhalt', html: CONTENTS_HTML }));
    await openRow(page, { id, folders: FOLDERS, list: [{ uid: 1, seen: false }] });
    const frame = page.frameLocator('#mail-frame');
    await page.waitForFunction(() => parseInt(document.getElementById('mail-frame').style.height, 10) > 2000);
    const pageUrl = page.url();
    await page.evaluate(() => { window.mailDocument = document.getElementById('mail-frame').contentDocument; });
    // Where an anchor of the mail stands below the top of the reading pane, in pixels.
    const below = (selector) => page.evaluate((sel) => {
      const f = document.getElementById('mail-frame');
      return Math.round(f.getBoundingClientRect().top + f.contentDocument.querySelector(sel).getBoundingClientRect().top -
        document.getElementById('read').getBoundingClientRect().top);
    }, selector);
    const atTop = (selector) => page.waitForFunction((sel) => {
      const f = document.getElementById('mail-frame');
      const top = f.getBoundingClientRect().top + f.contentDocument.querySelector(sel).getBoundingClientRect().top;
      return Math.abs(top - document.getElementById('read').getBoundingClientRect().top) <= 1;
    }, selector);
    const scrolled = () => page.$eval('#read', (r) => r.scrollTop);

    for (const text of ['Skript', 'Start', 'Abfrage', 'Wurzel', 'Fehlt', 'Anderswo']) {
      await frame.locator('a', { hasText: text }).click();
      assert.equal(await scrolled(), 0, text);
    }
    assert.ok(await below('#teil2') > 1000, 'the second part starts out of sight');
    const clicks = [
      ['Teil 2', '#teil2'],
      ['Nach oben', '#top'],
      ['Teil 3', 'a[name="teil3"]'],
      ['Käse', 'h2:last-of-type'],
    ];
    for (const [text, target] of clicks) {
      await frame.locator('a', { hasText: text }).click();
      await atTop(target);
    }
    assert.ok(await scrolled() > 3000);
    assert.equal(page.url(), pageUrl);
    assert.equal(await page.evaluate(() => document.getElementById('mail-frame').contentDocument === window.mailDocument), true,
      'the frame still shows the mail');
    assert.deepEqual(await (await fetch(host.url + '__shell/links')).json(), []);
    assert.equal(await page.isVisible('#toast'), false);

    await frame.locator('a', { hasText: 'Zum Shop' }).click();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Fehlgeschlagen: Kein Browser eingerichtet');
    assert.equal(await page.evaluate(() => invoke('open_link', { url: 'https://shop.example/' }).catch((e) => errorText(e))),
      'Kein Browser eingerichtet');
  });
});

test('a mailto link fills address, subject and body of the new message, and nothing else', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    const { u, id } = await unlockWithAccount(page, 'reading-mailto');
    const href = 'mailto:bestellung@example.org?subject=Torte%20f%C3%BCr%20Freitag&cc=chef@example.org' +
      '&bcc=spy@example.org&attach=file:///etc/passwd&body=Bitte%20eine%20Sachertorte.%0D%0AGr%C3%BCsse';
    dovecotSave(u, 'INBOX', mail({ subject: 'Bestellung', html: `<p><a href="${href}">Bestellen</a></p>` }));
    await openRow(page, { id, folders: FOLDERS, list: [{ uid: 1, seen: false }] });
    await page.frameLocator('#mail-frame').locator('a', { hasText: 'Bestellen' }).click();
    await page.waitForSelector('#c-to');
    const fields = await page.evaluate(() => Object.fromEntries(['c-to', 'c-cc', 'c-bcc', 'c-subj', 'c-body']
      .map((f) => [f, document.getElementById(f).value]).concat([['files', document.getElementById('c-attlist').textContent]])));
    assert.deepEqual(fields, {
      'c-to': 'bestellung@example.org', 'c-cc': '', 'c-bcc': '', 'c-subj': 'Torte für Freitag',
      'c-body': 'Bitte eine Sachertorte.\nGrüsse', files: '',
    });
    // Taken from the link, not typed: the dialog closes without asking.
    await page.click('#c-cancel');
    await page.waitForFunction(() => document.querySelectorAll('.overlay').length === 0);
  });
});

test('a reply to an HTML-only mail quotes its lines under the original date', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    const { u, id } = await unlockWithAccount(page, 'reading-quote');
    dovecotSave(u, 'INBOX', mail({
      subject: 'Spesen',
      html: '<div>Hallo Bea,</div><div>anbei die Belege:</div><ul><li>Kilometer</li><li>Parkhaus</li></ul>' +
        '<table><tr><td>Mai</td><td>120.00</td></tr></table><div><br></div><div>Grüsse</div><div>Anna</div>',
    }));
    await openRow(page, { id, folders: FOLDERS, list: [{ uid: 1, seen: false }] });
    await page.click('#a-reply');
    await page.waitForSelector('#c-body');
    assert.equal(await page.inputValue('#c-body'),
      '\n\n----- Am 2.1.2024, 10:00:00 schrieb Anna Muster <anna@example.org>: -----\n' +
      '> Hallo Bea,\n> anbei die Belege:\n> Kilometer\n> Parkhaus\n> Mai\n> 120.00\n> \n> Grüsse\n> Anna');
  });
});

test('a search that fills the server\'s limit says so and offers no "Mehr laden"', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    const { u, id } = await unlockWithAccount(page, 'reading-search');
    for (let i = 1; i <= 55; i++) dovecotSave(u, 'INBOX', raw(`Absender <s${i}@example.org>`, `Treffer ${i}`));
    await page.evaluate((i) => selectAccount(i), id);
    await waitRows(page, 40);
    assert.equal(await page.textContent('#load-more'), 'Mehr laden …');

    await page.fill('#q-search', 'Treffer');
    await waitRows(page, 50);
    assert.equal(await page.$('#load-more'), null);
    assert.equal(await page.textContent('#q-capped'), 'Nur die ersten 50 Treffer werden angezeigt.');
    await page.click('#rows .row >> nth=0');
    await page.waitForSelector('#read .msgactions');
    await page.click('#a-star');
    await page.waitForFunction(() => rows[0].flagged === true);
    assert.equal(await page.$('#load-more'), null, 'a redrawn search list still offers none');

    await page.fill('#q-search', 'Treffer 5');
    await waitRows(page, 7);
    assert.equal(await page.$('#q-capped'), null);
    assert.equal(await page.$('#load-more'), null);
    await page.click('#q-clear');
    await waitRows(page, 40);
    assert.equal(await page.textContent('#load-more'), 'Mehr laden …');
  });
});

test('the reader\'s read-state caption follows the message; a POP3 message offers only what POP3 can do', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    const { u, id } = await unlockWithAccount(page, 'reading-captions');
    dovecotSave(u, 'INBOX', mail({ subject: 'eins' }));
    await openRow(page, { id, folders: FOLDERS, list: [{ uid: 1, seen: false }] });
    assert.equal(await page.textContent('#a-seen'), 'Als ungelesen', 'opening marked it read');
    await page.click('#a-seen');
    await page.waitForFunction(() => document.getElementById('a-seen').textContent === 'Als gelesen');
    assert.doesNotMatch(doveadm(u, 'fetch', ['flags', 'mailbox', 'INBOX']), /\\Seen/);
    await page.click('#a-seen');
    await page.waitForFunction(() => document.getElementById('a-seen').textContent === 'Als ungelesen');
    assert.match(doveadm(u, 'fetch', ['flags', 'mailbox', 'INBOX']), /\\Seen/);

    const pop = await page.evaluate(async (form) => {
      const answer = await api('POST', '/api/accounts', form);
      accounts = (await api('GET', '/api/accounts')).accounts;
      await api('POST', '/api/pop3/sync', { id: answer.account.id });
      return answer.account.id;
    }, accountForm(u, { protocol: 'pop3', label: 'POP' }));
    const heads = (await page.evaluate((p) => api('GET', `/api/inbox?id=${p}`), pop)).messages;
    await openRow(page, { id: pop, folders: FOLDERS, list: heads });
    assert.deepEqual(await page.$$eval('#read .msgactions > *', (els) => els.map((e) => e.id)),
      ['a-reply', 'a-replyall', 'a-forward', 'a-event', 'a-task', 'a-star', 'a-contact', 'a-seen', 'a-del']);
  });
});
