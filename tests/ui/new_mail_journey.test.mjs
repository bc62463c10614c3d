// fixtures: test_ca dovecot
// New mail delivered into Dovecot between polls raises the badge and one desktop notification
// per rise, in Chromium with the real router and a controlled clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { UNLOCK_HINT, waitForHint, fillPassphrase, withPage } from './support/journey.mjs';
import { accountForm, addDovecotUser, doveadm, dovecotSave, trustArgs } from './support/peers.mjs';

const mail = (n) => `From: Bea <bea@example.org>\r\nTo: x@example.org\r\nSubject: Nachricht ${n}\r\n` +
  `Date: Tue, 15 Dec 2026 10:0${n % 10}:00 +0100\r\nMessage-ID: <m${n}-${process.pid}@example.org>\r\n\r\nText ${n}\r\n`;

test('badges follow the unread count and each rise is announced once', async () => {
  const u = addDovecotUser('poll');
  for (let i = 0; i < 5; i++) dovecotSave(u, 'INBOX', mail(i));
  await withPage([...trustArgs(), '--seed-vault', 'pw'], async ({ page, host }) => {
    await waitForHint(page, UNLOCK_HINT);
    // The account goes in through the router before the screen is unlocked.
    const call = (method, path, body) => page.evaluate((a) => window.tavimo.invoke('api_call', a), { method, path, body });
    await call('POST', '/api/unlock', { passphrase: 'pw' });
    const saved = await call('POST', '/api/accounts', accountForm(u));
    const id = saved.account.id;
    await call('POST', '/api/lock', null);

    await fillPassphrase(page, 'pw');
    await page.click('#ul-btn');
    await page.waitForSelector('#app', { state: 'visible' });
    const unread = () => page.evaluate((i) => unreadByAccount[i], id);
    await page.waitForFunction((i) => unreadByAccount[i] === 5, id);
    const sent = async () => (await fetch(host.url + '__shell/notifications')).json();
    assert.deepEqual(await sent(), [], 'the first poll only sets the baseline');
    assert.match(await page.textContent('#accts'), /5/);

    const tick = async (want) => {
      await page.clock.runFor(180000);
      await page.waitForFunction(([i, w]) => unreadByAccount[i] === w, [id, want]);
    };
    dovecotSave(u, 'INBOX', mail(5));
    dovecotSave(u, 'INBOX', mail(6));
    await tick(7);
    doveadm(u, ['flags', 'add'], ['\\Seen', 'mailbox', 'INBOX', 'uid', '1']);
    await tick(6);
    dovecotSave(u, 'INBOX', mail(7));
    await tick(7);
    assert.equal(await unread(), 7);
    assert.match(await page.textContent('#accts'), /7/);
    assert.deepEqual(await sent(), [{ body: '2 neue Nachrichten', title: 'Tavimo' }, { body: '1 neue Nachricht', title: 'Tavimo' }]);
  }, { clock: true });
});
