// fixtures: test_ca dovecot aiosmtpd
// Closing with work in the window, in headless Chromium against the real router and Dovecot: every
// dialog holding typed input asks before a click on its backdrop, Escape or the window's close
// drops it ("Abbrechen" keeps the text, "Verwerfen" closes), and closes at once untouched. The
// window's close waits for a change under way and says so, asks only for text no request carries
// any more, and closes at once at a second close while it waits.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { holdAnswers } from './support/host.mjs';
import { UNLOCK_HINT, waitForHint, withPage } from './support/journey.mjs';
import { dovecotSave, trustArgs } from './support/peers.mjs';
import { mail, unlockWithAccount } from './support/reader.mjs';
import { pollUntil } from './support/time.mjs';

const INPUT_QUESTION = 'Eingaben verwerfen?\n\nDer geschriebene Text geht verloren.';
const DISCARD_QUESTION = 'Nachricht verwerfen?\n\nDer geschriebene Text geht verloren.';
const WAIT_NOTE = ' Das Fenster schließt danach.';

const rcpt = (tag) => `${tag}-${process.pid}-${Date.now()}@example.org`;

async function openReader(page, u, id) {
  dovecotSave(u, 'INBOX', mail({ subject: 'Baubesprechung Donnerstag', text: 'Bitte um 9 Uhr.' }));
  await page.evaluate((id) => selectAccount(id), id);
  await page.click('#rows .row');
  await page.waitForSelector('#read .msgactions');
}

// How each dialog opens, what the user types, and the field that must keep it.
const DIALOGS = [
  { what: 'the account editor, a new account with its password', open: '#btn-add', ready: '#f-pass',
    typed: [['#f-addr', 'neu@example.ch'], ['#f-pass', 'Geheim 42']] },
  { what: 'the account editor, an edited signature', open: '#accts [data-edit]', ready: '#f-sig',
    typed: [['#f-sig', 'Grüsse\nZoë Brändli']] },
  { what: 'Kontakte, a name and an address', open: '#btn-contacts', ready: '#ct-add',
    typed: [['#ct-name', 'Zoë Brändli'], ['#ct-email', 'zoe.braendli@example.ch']] },
  { what: 'the calendar, a feed being added', open: '#btn-calendar', ready: '#cal-add', before: '.cal-new summary',
    typed: [['#cal-url', 'https://kalender.example.ch/familie.ics']] },
  { what: '📅 Als Termin, a title', open: '#a-event', ready: '#ev-save', typed: [['#ev-title', 'Baustelle Nord']] },
  { what: '☑ Als Aufgabe, a note', open: '#a-task', ready: '#tk-save', typed: [['#tk-note', 'Pläne mitnehmen']] },
  { what: 'compose, a recipient', open: '#btn-compose', ready: '#c-send', typed: [['#c-to', 'zoe@example.ch']],
    question: DISCARD_QUESTION },
];

// How the user closes; `asked` tells what the window's close answered the shell.
const WAYS = [
  { how: 'a click on the backdrop', close: (page) => page.mouse.click(5, 5) },
  { how: 'Escape', close: (page) => page.keyboard.press('Escape') },
  { how: "the window's close", close: (page) => page.evaluate(() => windowCloseRequested()), window: true },
];

const dialogs = (page) => page.$$eval('.overlay', (os) => os.length);
const question = (page) => page.evaluate(() => {
  const t = document.querySelector('.overlay .confirm-text');
  return t && document.getElementById('cd-yes').textContent === 'Verwerfen' ? t.textContent : null;
});
const closesSent = (messages) => messages.filter((m) => JSON.parse(m.split('\n')[0]) === 'window_close').length;
const waitNote = (page) => page.evaluate(() => {
  const n = document.getElementById('closing');
  return n.classList.contains('hidden') ? null : n.textContent.replace(/\s+/g, ' ').trim();
});

test('a dialog holding typed input asks before the backdrop, Escape or the window\'s close drops it', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    const { u, id } = await unlockWithAccount(page, 'dialogs-ask');
    await page.evaluate(() => renderAccounts());
    await openReader(page, u, id);
    const open = async (d) => {
      await page.click(d.open);
      if (d.before) await page.click(d.before);
      await page.waitForSelector(d.ready);
    };
    for (const d of DIALOGS) {
      for (const w of WAYS) {
        const label = `${d.what}, ${w.how}`;
        await open(d);
        for (const [field, text] of d.typed) await page.fill(field, text);
        const answer = await w.close(page);
        if (w.window) assert.equal(answer, false, `${label}: the window waits for the answer`);
        await page.waitForSelector('#cd-no');
        assert.equal(await question(page), d.question || INPUT_QUESTION, label);
        await page.click('#cd-no');
        assert.equal(await dialogs(page), 1, `${label}: Abbrechen keeps the dialog`);
        for (const [field, text] of d.typed) assert.equal(await page.inputValue(field), text, `${label}: ${field}`);

        const closes = closesSent(messages);
        await w.close(page);
        await page.click('#cd-yes');
        assert.equal(await dialogs(page), 0, `${label}: Verwerfen closes it`);
        if (w.window) assert.ok(await pollUntil(() => closesSent(messages) > closes, 5000), `${label}: the window closes`);
        assert.equal(closesSent(messages) - closes, w.window ? 1 : 0, `${label}: the window closes once, when asked to`);

        // Untouched it closes at once, and the window's close lets the window go.
        await open(d);
        const untouched = await w.close(page);
        if (w.window) {
          assert.equal(untouched, true, `${label}: nothing typed, the window closes at once`);
          await page.evaluate(() => document.querySelector('.overlay').remove());
        }
        assert.equal(await dialogs(page), 0, `${label}: untouched, closed at once`);
      }
    }
  });
});

const gone = async (page) => {
  const left = () => page.$$eval('.overlay', (os) => os.map((o) => o.textContent));
  assert.ok(await pollUntil(async () => (await left()).length === 0, 15000), `dialogs left: ${await left()}`);
};

// What the user started, the request held at its answer, and what the window says meanwhile.
const CHANGES = [
  { what: 'a send', text: 'Wird noch gesendet …', path: '/api/send', start: async (page) => {
    await page.click('#btn-compose');
    await page.fill('#c-to', rcpt('warten'));
    await page.fill('#c-subj', 'Offerte');
    await page.click('#c-send');
  }, done: gone },
  { what: 'a draft', text: 'Entwurf wird noch gespeichert …', path: '/api/draft/save', start: async (page) => {
    await page.click('#btn-compose');
    await page.fill('#c-to', rcpt('entwurf'));
    await page.fill('#c-body', 'Entwurf für später');
    await page.click('#c-draft');
  }, done: gone },
  { what: 'a flag', text: 'Änderung wird noch gespeichert …', path: '/api/message/star',
    start: (page) => page.click('#a-star') },
  { what: 'a contact', text: 'Kontakt wird noch gespeichert …', path: '/api/contacts', open: async (page) => {
    await page.click('#btn-contacts');
    await page.waitForSelector('#ct-add');
  }, start: async (page) => {
    await page.fill('#ct-email', rcpt('kontakt'));
    await page.click('#ct-add');
  }, closeAfter: true },
];

test('the window\'s close waits for a change under way, then closes; a second close closes at once', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    const { u, id } = await unlockWithAccount(page, 'dialogs-wait');
    await openReader(page, u, id);
    const answers = await holdAnswers(page);
    for (const c of CHANGES) {
      if (c.open) await c.open(page);
      answers.hold(c.path);
      await c.start(page);
      assert.ok(await pollUntil(() => answers.count() > 0, 15000), `${c.what}: the answer held`);
      const closes = closesSent(messages);
      assert.equal(await page.evaluate(() => windowCloseRequested()), false, c.what);
      assert.equal(await waitNote(page), c.text + WAIT_NOTE, c.what);
      assert.equal(await question(page), null, `${c.what}: no question while a request carries the text`);
      await answers.release();
      if (c.done) await c.done(page);
      await page.waitForFunction(() => document.getElementById('closing').classList.contains('hidden'));
      assert.ok(await pollUntil(() => closesSent(messages) > closes, 5000), `${c.what}: the window closes`);
      assert.equal(closesSent(messages) - closes, 1, `${c.what}: closed once done`);
      if (c.closeAfter) await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));
    }

    // A second close while it waits closes at once.
    answers.hold('/api/message/star');
    await page.click('#a-star');
    assert.ok(await pollUntil(() => answers.count() > 0, 15000), 'the answer held');
    assert.equal(await page.evaluate(() => windowCloseRequested()), false);
    assert.equal(await page.evaluate(() => windowCloseRequested()), true, 'the second close');
    await answers.release();

    // A send that fails hands its text back: the question comes, and Abbrechen keeps window and text.
    answers.hold('/api/send');
    await page.click('#btn-compose');
    await page.fill('#c-to', 'refused@example.org');
    await page.click('#c-send');
    assert.ok(await pollUntil(() => answers.count() > 0, 15000), 'the answer held');
    const closes = closesSent(messages);
    assert.equal(await page.evaluate(() => windowCloseRequested()), false);
    assert.equal(await waitNote(page), 'Wird noch gesendet …' + WAIT_NOTE);
    await answers.release();
    await page.waitForSelector('#cd-no');
    assert.equal(await question(page), DISCARD_QUESTION);
    assert.equal(await waitNote(page), null);
    await page.click('#cd-no');
    assert.equal(await page.inputValue('#c-to'), 'refused@example.org');
    assert.match(await page.textContent('#c-err'), /^Senden fehlgeschlagen: /);
    assert.equal(closesSent(messages), closes, 'the window stays');
  });
});

test('a reset under way on the unlock screen: the close waits, says so, and closes instead of reloading', async () => {
  await withPage(['--seed-vault', 'egal'], async ({ page, messages }) => {
    await waitForHint(page, UNLOCK_HINT);
    await page.evaluate(() => { window.notReloaded = true; });
    const answers = await holdAnswers(page);
    answers.hold('/api/reset');
    await page.click('#ul-reset');
    await page.click('#cd-yes');
    assert.ok(await pollUntil(() => answers.count() > 0, 15000), 'the answer held');
    assert.equal(await page.evaluate(() => windowCloseRequested()), false);
    assert.equal(await waitNote(page), 'Konto-Konfiguration wird noch gelöscht …' + WAIT_NOTE);
    await answers.release();
    assert.ok(await pollUntil(() => closesSent(messages) > 0, 5000), 'the window closes');
    assert.equal(await page.evaluate(() => window.notReloaded), true, 'a reload could have dropped the close');
  });
});
