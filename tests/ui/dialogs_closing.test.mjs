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

// What the shell tells the page, as the window does after every change and every reload.
const shellSays = (page, state) => page.evaluate((state) => new Promise((taken) => {
  workFromShell(state);
  setTimeout(taken, 0);
}), state);
const lockSent = (messages) => messages.filter((m) => m.includes('"path":"/api/lock"')).length;

test('what the shell says is under way: the close\'s note and the lock\'s, which waits for it', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    const { u, id } = await unlockWithAccount(page, 'dialogs-wait');
    await openReader(page, u, id);
    const answers = await holdAnswers(page);

    // The close: the shell waits; the page only says so, and has nothing to ask.
    await shellSays(page, { closing: true, underWay: ['Wird noch gelöscht …', 'Wird noch gesendet …'] });
    assert.equal(await waitNote(page), 'Wird noch gelöscht …' + WAIT_NOTE);
    assert.equal(await page.evaluate(() => windowCloseRequested()), true, 'nothing typed: the shell may close');
    await shellSays(page, { closing: false, underWay: [] });
    assert.equal(await waitNote(page), null);

    // The lock: it waits for the star under way, saying so, and locks once the shell says it ended.
    answers.hold('/api/message/star');
    await page.click('#a-star');
    assert.ok(await pollUntil(() => answers.count() > 0, 15000), 'the answer held');
    await shellSays(page, { closing: false, underWay: ['Stern wird noch gespeichert …'] });
    assert.equal(await waitNote(page), null, 'nothing waits yet');
    await page.click('#btn-lock');
    assert.equal(await waitNote(page), 'Stern wird noch gespeichert … Danach wird gesperrt.');
    assert.equal(lockSent(messages), 0, 'not locked while the star is under way');
    // The window's close joins: its note wins.
    await shellSays(page, { closing: true, underWay: ['Stern wird noch gespeichert …'] });
    assert.equal(await waitNote(page), 'Stern wird noch gespeichert …' + WAIT_NOTE);
    await answers.release();
    await page.evaluate(() => { window.notReloaded = true; });
    await shellSays(page, { closing: false, underWay: [] });
    assert.ok(await pollUntil(() => lockSent(messages) === 1, 5000), 'locked once the star is done');
    await page.waitForFunction(() => window.notReloaded === undefined && !document.getElementById('unlock')
      .classList.contains('hidden'));
  });
});

test('a send or a draft that fails while the close or the lock waits: the failure in view, the window stays, nothing asked', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    await unlockWithAccount(page, 'dialogs-fail');
    const answers = await holdAnswers(page);
    // Who waits, the button, the route and its text, what the failure says about the wait.
    const cases = [
      { who: 'the close', button: '#c-send', path: '/api/send', text: 'Wird noch gesendet …',
        failure: /^Senden fehlgeschlagen: .+\nDas Fenster bleibt offen\.$/s, closing: true },
      { who: 'the close', button: '#c-draft', path: '/api/draft/save', text: 'Entwurf wird noch gespeichert …',
        failure: /^Entwurf fehlgeschlagen: .+\nDas Fenster bleibt offen\.$/s, closing: true },
      { who: 'the lock', button: '#c-send', path: '/api/send', text: 'Wird noch gesendet …',
        failure: /^Senden fehlgeschlagen: .+\nNicht gesperrt\.$/s, closing: false },
    ];
    for (const c of cases) {
      const what = `${c.path} while ${c.who} waits`;
      await page.click('#btn-compose');
      // 30 attachments: the error line lies below them, out of view at 720 × 500.
      await page.setViewportSize({ width: 720, height: 500 });
      await page.evaluate(() => {
        const dt = new DataTransfer();
        for (let i = 0; i < 30; i++) dt.items.add(new File([`Geschoss ${i}\n`], `Plan-${i}.txt`, { type: 'text/plain' }));
        const input = document.getElementById('c-att');
        input.files = dt.files;
        input.dispatchEvent(new Event('change'));
      });
      await page.waitForFunction(() => document.querySelectorAll('#c-attlist .c-att').length === 30);
      // Refused: no such address is accepted by the engine.
      await page.fill('#c-to', 'a@b: c;');
      await page.fill('#c-body', 'Die Pläne für Dezember.');
      answers.hold(c.path);
      await page.click(c.button);
      assert.ok(await pollUntil(() => answers.count() > 0, 15000), `${what}: the answer held`);
      await shellSays(page, { closing: c.closing, underWay: [c.text] });
      if (!c.closing) await page.evaluate(() => { lockVault(); });
      await page.evaluate(() => { document.querySelector('.overlay .modal').scrollTop = 0; });
      const closes = closesSent(messages);
      await answers.release();
      await page.waitForFunction(() => document.getElementById('c-err').textContent !== '');
      assert.match(await page.innerText('#c-err'), c.failure, what);
      await shellSays(page, { closing: false, failed: true, underWay: [] });
      assert.equal(await waitNote(page), null, `${what}: the note gone`);
      assert.equal(await question(page), null, `${what}: nothing asked`);
      assert.equal(closesSent(messages), closes, `${what}: the window stays`);
      assert.equal(lockSent(messages), 0, `${what}: not locked`);
      assert.equal(await page.inputValue('#c-body'), 'Die Pläne für Dezember.', `${what}: the text kept`);
      // Nothing lies over it (the dialog's buttons), and it is not scrolled away.
      const inView = await page.$eval('#c-err', (e) => {
        const rects = [...e.getClientRects()];
        const at = (x, y) => { const hit = document.elementFromPoint(x, y); return hit === e || e.contains(hit); };
        return at(rects[0].left + 2, rects[0].top + rects[0].height / 2) &&
          at(rects.at(-1).right - 2, rects.at(-1).top + rects.at(-1).height / 2);
      });
      assert.ok(inView, `${what}: the failure in view`);
      // Only a further close asks.
      assert.equal(await page.evaluate(() => windowCloseRequested()), false, what);
      await page.waitForSelector('#cd-no');
      assert.equal(await question(page), DISCARD_QUESTION, what);
      await page.click('#cd-yes');
      assert.ok(await pollUntil(() => closesSent(messages) > closes, 5000), `${what}: then the window closes`);
      await page.setViewportSize({ width: 1100, height: 720 });
    }
  });
});

test('a reset under way on the unlock screen: the page reloads; the new page hears that the close still waits', async () => {
  await withPage(['--seed-vault', 'egal'], async ({ page }) => {
    await waitForHint(page, UNLOCK_HINT);
    await page.evaluate(() => { window.notReloaded = true; });
    const answers = await holdAnswers(page);
    answers.hold('/api/reset');
    await page.click('#ul-reset');
    await page.click('#cd-yes');
    assert.ok(await pollUntil(() => answers.count() > 0, 15000), 'the answer held');
    await shellSays(page, { closing: true, underWay: ['Konto-Konfiguration wird noch gelöscht …'] });
    assert.equal(await waitNote(page), 'Konto-Konfiguration wird noch gelöscht …' + WAIT_NOTE);
    await answers.release();
    await page.waitForFunction(() => window.notReloaded === undefined);
    await page.waitForFunction(() => typeof workFromShell === 'function');
    // What the shell tells every new page.
    await shellSays(page, { closing: true, underWay: ['Konto-Konfiguration wird noch gelöscht …'] });
    assert.equal(await waitNote(page), 'Konto-Konfiguration wird noch gelöscht …' + WAIT_NOTE);
  });
});
