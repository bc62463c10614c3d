// fixtures: test_ca dovecot
// An appointment and a task from a message opened in the reader: the reader's "📅 Als Termin" and
// "☑ Als Aufgabe" hand the whole opened message to the calendar dialogs, which post it to the
// writable calendar service (an HTTP double), in Chromium with the real router and Dovecot.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCalls } from './support/host.mjs';
import { startHttpDouble } from './support/http_double.mjs';
import { UNLOCK_HINT, waitForHint, fillPassphrase, withPage } from './support/journey.mjs';
import { accountForm, addDovecotUser, dovecotSave, trustArgs } from './support/peers.mjs';

const SUBJECT = 'Elternabend <b onmouseover="window.__pwned=1">Mi</b>';
const BODY = 'Liebe Eltern,\r\nder Elternabend ist am Mittwoch um 19:30 im Raum 4.\r\n';

test('appointment and task from the opened message', async () => {
  const u = addDovecotUser('entry');
  dovecotSave(u, 'INBOX', `From: Schule <schule@example.org>\r\nTo: ${u.user}\r\nSubject: ${SUBJECT}\r\n` +
    `Date: Tue, 15 Dec 2026 10:00:00 +0100\r\nMessage-ID: <entry-${process.pid}@example.org>\r\n` +
    `Content-Type: text/plain; charset=utf-8\r\n\r\n${BODY}`);
  const service = await startHttpDouble([
    { path: '/ical/fam.ics', status: 200, body: 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', repeat: true },
    { path: '/ical/fam/event', status: 200, body: '{"ok":true}', repeat: true },
  ], { tls: false });
  try {
    await withPage([...trustArgs(), '--seed-vault', 'pw'], async ({ page, messages }) => {
      await waitForHint(page, UNLOCK_HINT);
      const call = (method, path, body) => page.evaluate((a) => window.tavimo.invoke('api_call', a), { method, path, body });
      await call('POST', '/api/unlock', { passphrase: 'pw' });
      const id = (await call('POST', '/api/accounts', accountForm(u))).account.id;
      await call('POST', '/api/calendars', { name: 'Familie', url: service.url('/ical/fam.ics') });
      await call('POST', '/api/lock', null);
      await fillPassphrase(page, 'pw');
      await page.click('#ul-btn');
      await page.waitForSelector('#app', { state: 'visible' });
      await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));

      // The message list is another screen's: open the first message of INBOX as its row would.
      await page.evaluate((acct) => {
        rows = [{ uid: 1, mailbox: 'INBOX', acct }];
        openMessage(0, null);
      }, id);
      await page.waitForSelector('#a-event');
      await page.click('#a-event');
      await page.waitForSelector('#ev-title');
      assert.equal(await page.inputValue('#ev-title'), SUBJECT);
      const note = await page.inputValue('#ev-note');
      assert.match(note, /^Aus E-Mail von .*schule@example\.org.*\n\nLiebe Eltern,/s);
      assert.ok(note.includes('Raum 4.'));
      await page.fill('#ev-date', '2027-01-13');
      await page.fill('#ev-time', '19:30');
      await page.click('#ev-save');
      await page.waitForFunction(() => document.querySelector('.overlay') === null);
      assert.equal(await page.textContent('#toast'), 'Termin in „Familie" eingetragen');

      await page.click('#a-task');
      await page.waitForSelector('#tk-title');
      assert.equal(await page.inputValue('#tk-title'), `☑ ${SUBJECT}`);
      await page.fill('#tk-date', '2027-01-12');
      await page.click('#tk-save');
      await page.waitForFunction(() => document.querySelector('.overlay') === null);
      assert.equal(await page.textContent('#toast'), 'Aufgabe in „Familie" eingetragen');

      const posted = service.requests().filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body));
      assert.equal(posted.length, 2);
      assert.deepEqual(posted.map((p) => [p.title, p.startMs, p.endMs - p.startMs, p.tz]), [
        [SUBJECT, Date.UTC(2027, 0, 13, 18, 30), 3600000, 'Europe/Zurich'],
        [`☑ ${SUBJECT}`, Date.UTC(2027, 0, 12, 8, 0), 3600000, 'Europe/Zurich'],
      ]);
      assert.equal(posted[0].note, note);
      assert.equal(apiCalls(messages).filter((c) => c.path === '/api/calendar/event').length, 2);
      assert.equal(await page.evaluate(() => window.__pwned === 1), false);
    });
  } finally {
    await service.stop();
  }
});
