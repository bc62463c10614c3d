// fixtures: test_ca dovecot
// New mail delivered into Dovecot between polls raises the badge and one desktop notification
// per rise, in Chromium with the real router and a controlled clock; the user's own changes move
// the badge at once.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { UNLOCK_HINT, waitForHint, fillPassphrase, withPage } from './support/journey.mjs';
import { accountForm, addDovecotUser, doveadm, dovecotSave, trustArgs } from './support/peers.mjs';
import { pollUntil } from './support/time.mjs';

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
    await pollUntil(async () => (await sent()).length >= 2, 5000);
    assert.deepEqual(await sent(), [{ body: '2 neue Nachrichten', title: 'Tavimo' }, { body: '1 neue Nachricht', title: 'Tavimo' }]);
  }, { clock: true });
});

// The account goes in through the router while the vault is locked again, so that the first poll
// after the unlock counts it.
async function unlockWithAccount(page, u) {
  await waitForHint(page, UNLOCK_HINT);
  const call = (method, path, body) => page.evaluate((a) => window.tavimo.invoke('api_call', a), { method, path, body });
  await call('POST', '/api/unlock', { passphrase: 'pw' });
  const id = (await call('POST', '/api/accounts', accountForm(u))).account.id;
  await call('POST', '/api/lock', null);
  await page.fill('#ul-pass', 'pw');
  await page.click('#ul-btn');
  await page.waitForSelector('#app', { state: 'visible' });
  return id;
}

// The user's own changes to the inbox's unread count are no new mail: a message opened (read) and
// marked unread again between two polls notifies nothing; the next arrival notifies one.
test('marking a message unread is not announced as new mail', async () => {
  const u = addDovecotUser('poll-own');
  for (let i = 0; i < 3; i++) dovecotSave(u, 'INBOX', mail(10 + i));
  await withPage([...trustArgs(), '--seed-vault', 'pw'], async ({ page, host }) => {
    const id = await unlockWithAccount(page, u);
    await page.waitForFunction((i) => unreadByAccount[i] === 3, id);
    await page.waitForFunction(() => document.querySelectorAll('#rows .row.unread').length === 3);
    // The poll the timer would run next (no fake clock here: it would be refused inside the
    // sandboxed mail frame).
    const tick = async (want) => {
      await page.evaluate(() => pollNewMail());
      await page.waitForFunction(([i, w]) => unreadByAccount[i] === w, [id, want]);
    };
    const sent = async () => (await fetch(host.url + '__shell/notifications')).json();

    await page.click('#rows .row >> nth=0');  // opening marks it read
    await page.waitForSelector('#read .msgactions');
    await tick(2);
    await page.click('#a-seen');
    await page.waitForFunction(() => document.getElementById('a-seen').textContent === 'Als gelesen');
    await tick(3);
    assert.deepEqual(await sent(), []);
    dovecotSave(u, 'INBOX', mail(13));
    await tick(4);
    // The notification goes out after the poll's answer, once the permission query has answered.
    await pollUntil(async () => (await sent()).length > 0, 5000);
    assert.deepEqual(await sent(), [{ body: '1 neue Nachricht', title: 'Tavimo' }]);
  });
});

// The badge moves with the user's own changes to the inbox at once, without waiting for a poll,
// and the next poll finds the server agreeing.
test('the badge follows opening, marking and deleting unread messages without a poll', async () => {
  const u = addDovecotUser('poll-badge');
  for (let i = 0; i < 3; i++) dovecotSave(u, 'INBOX', mail(20 + i));
  await withPage([...trustArgs(), '--seed-vault', 'pw'], async ({ page }) => {
    const id = await unlockWithAccount(page, u);
    await page.waitForFunction(() => document.querySelector('#accts .ubadge')?.textContent === '3');
    await page.waitForFunction(() => document.querySelectorAll('#rows .row.unread').length === 3);
    let polls = 0;
    await page.route('**/__shell/invoke', (r) => {
      if ((r.request().postData() || '').includes('/api/newmail')) polls++;
      r.continue();
    });
    const steps = [
      ['opening an unread message', () => page.click('#rows .row >> nth=0'), '2'],
      ['marking it unread', () => page.click('#a-seen'), '3'],
      ['deleting it while unread', () => page.click('#a-del'), '2'],
      ['opening the next unread one', () => page.click('#rows .row.unread >> nth=0'), '1'],
    ];
    for (const [what, act, want] of steps) {
      await act();
      await page.waitForFunction((w) => document.querySelector('#accts .ubadge')?.textContent === w, want)
        .catch(async () => assert.fail(`${what}: badge ${await page.textContent('#accts')}, want ${want}`));
    }
    assert.equal(polls, 0, 'no poll moved the badge');
    assert.equal(await page.evaluate((i) => unreadByAccount[i], id), 1);
    await page.evaluate(() => pollNewMail());
    assert.equal(await page.evaluate((i) => unreadByAccount[i], id), 1, 'the server counts the same');
    assert.equal(await page.textContent('#accts .ubadge'), '1');
  });
});
