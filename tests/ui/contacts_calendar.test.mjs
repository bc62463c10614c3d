// fixtures: test_ca
// Contacts, calendar subscriptions with the agenda, and entries from a message, in headless
// Chromium against the real router, with feeds and the writable calendar service as HTTP(S)
// doubles on loopback.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCalls, holdAnswers } from './support/host.mjs';
import { startHttpDouble } from './support/http_double.mjs';
import { fillPassphrase, withPage } from './support/journey.mjs';
import { trustArgs } from './support/peers.mjs';
import { pollUntil } from './support/time.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const NO_CALENDAR = 'Kein schreibbarer Kalender abonniert. Abonniere zuerst deinen Familienkalender-Link (📅 Kalender).';

async function unlocked(page) {
  await fillPassphrase(page, 'pw');
  await page.press('#ul-pass', 'Enter');
  await page.waitForSelector('#app', { state: 'visible' });
  // Whatever the main screen opened for an empty vault (the account editor) is not ours.
  await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));
}

async function toastText(page) {
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  const text = await page.textContent('#toast');
  await page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
  return text;
}

const lines = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const pwned = (page) => page.evaluate(() => window.__pwned === 1 || document.querySelector('.modal img') !== null);

test('contacts: empty book, add trimmed, a known address, hostile names as text, remove', async () => {
  await withPage([], async ({ page, messages }) => {
    await unlocked(page);
    await page.click('#btn-contacts');
    await page.waitForSelector('#ct-list');
    assert.equal(await page.textContent('#ct-list'), 'Noch keine Kontakte.');

    const before = apiCalls(messages).length;
    await page.fill('#ct-email', '   ');
    await page.click('#ct-add');
    assert.equal(await page.textContent('#ct-err'), 'E-Mail fehlt.');
    assert.equal(apiCalls(messages).length, before, 'nothing is sent without an address');

    await page.fill('#ct-name', '  Ada  ');
    await page.fill('#ct-email', '  ada@example.org ');
    await page.click('#ct-add');
    await page.waitForFunction(() => document.querySelectorAll('#ct-list [data-delc]').length === 1);
    assert.deepEqual(apiCalls(messages).filter((c) => c.method === 'POST').at(-1),
      { method: 'POST', path: '/api/contacts', body: { name: 'Ada', email: 'ada@example.org' } });
    assert.equal(await page.inputValue('#ct-name'), '');
    assert.equal(await page.inputValue('#ct-email'), '');
    assert.equal(await page.textContent('#ct-err'), '');

    // An address the book holds already, in any case, is said and not stored again.
    for (const typed of ['ada@example.org', ' ADA@Example.ORG ']) {
      await page.fill('#ct-name', 'Ada zwei');
      await page.fill('#ct-email', typed);
      await page.click('#ct-add');
      await page.waitForFunction((t) => document.getElementById('ct-err').textContent === t,
        `„${typed.trim()}" ist schon ein Kontakt`);
      assert.equal(await page.inputValue('#ct-email'), typed, 'the fields stay');
    }
    assert.equal((await page.evaluate(() => api('GET', '/api/contacts'))).contacts.length, 1);

    // A hostile name stays text.
    await page.fill('#ct-name', HOSTILE);
    await page.fill('#ct-email', 'bob@example.org');
    await page.click('#ct-add');
    await page.waitForFunction(() => document.querySelectorAll('#ct-list [data-delc]').length === 2);
    assert.deepEqual(await lines(page, '#ct-list .ct-line'),
      ['Ada ada@example.org🗑', `${HOSTILE} bob@example.org🗑`]);
    assert.equal(await pwned(page), false);

    await page.click('#ct-list [data-delc] >> nth=0');
    await page.waitForFunction(() => document.querySelectorAll('#ct-list [data-delc]').length === 1);
    const del = apiCalls(messages).filter((c) => c.method === 'DELETE').at(-1);
    assert.equal(del.path, '/api/contacts');
    assert.equal(typeof del.body.id, 'string');

    // Closed and opened again: the engine's list.
    await page.click('#ct-close');
    assert.equal(await page.$('.overlay'), null);
    await page.click('#btn-contacts');
    await page.waitForSelector('#ct-list .ct-line');
    assert.deepEqual(await lines(page, '#ct-list .ct-line'), [`${HOSTILE} bob@example.org🗑`]);
    // A backdrop click closes it.
    await page.mouse.click(5, 5);
    assert.equal(await page.$('.overlay'), null);
  });
});

test('a double click or a second Enter stores once: each button busy until its answer', async () => {
  const feed = await startHttpDouble([{ status: 200, content_type: 'text/calendar', body: 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', repeat: true }]);
  try {
    await withPage(trustArgs(), async ({ page, messages }) => {
      await unlocked(page);
      const answers = await holdAnswers(page);
      const book = async () => (await page.evaluate(() => api('GET', '/api/contacts'))).contacts.map((c) => c.email);
      const subs = async () => (await page.evaluate(() => api('GET', '/api/calendars'))).calendars.map((c) => c.name);
      const contacts = async () => {
        await page.click('#btn-contacts');
        await page.waitForSelector('#ct-add');
      };
      const calendar = async () => {
        await page.click('#btn-calendar');
        await page.click('.cal-new summary');
      };
      const lineCount = (n) => page.waitForFunction((k) => document.querySelectorAll('#ct-list .ct-line').length === k, n);
      // open: the dialog; fill: its fields; act: a double click on, or Enter twice in, the target;
      // the request `held` answers late; `button` is busy meanwhile; `done` waits for the answer's effect.
      const cases = [
        { open: contacts, fill: { '#ct-name': 'Ada', '#ct-email': 'ada@example.org' }, act: 'dblclick', target: '#ct-add',
          button: '#ct-add', held: ['POST', '/api/contacts'], done: () => lineCount(1),
          stored: book, want: ['ada@example.org'] },
        { fill: { '#ct-email': 'bob@example.org' }, act: 'enter', target: '#ct-email', button: '#ct-add',
          held: ['POST', '/api/contacts'], done: () => lineCount(2), stored: book, want: ['ada@example.org', 'bob@example.org'] },
        { fill: {}, act: 'dblclick', target: '#ct-list [data-delc] >> nth=0', button: '#ct-list [data-delc] >> nth=0',
          held: ['DELETE', '/api/contacts'], done: () => lineCount(1), stored: book, want: ['bob@example.org'] },
        { open: calendar, fill: { '#cal-name': 'Familie', '#cal-url': feed.url('/familie.ics') }, act: 'dblclick',
          target: '#cal-add', button: '#cal-add', held: ['POST', '/api/calendars'],
          done: () => page.waitForFunction(() => document.querySelectorAll('#cal-subs .cal-sub').length === 1),
          stored: subs, want: ['Familie'] },
        { fill: { '#cal-name': 'Schule', '#cal-url': feed.url('/schule.ics') }, act: 'enter', target: '#cal-url',
          button: '#cal-add', held: ['POST', '/api/calendars'],
          done: () => page.waitForFunction(() => document.querySelectorAll('#cal-subs .cal-sub').length === 2),
          stored: subs, want: ['Familie', 'Schule'] },
      ];
      for (const c of cases) {
        const what = `${c.act} ${c.target}`;
        if (c.open) {
          await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));
          await c.open();
        }
        for (const [sel, value] of Object.entries(c.fill)) await page.fill(sel, value);
        const calls = () => apiCalls(messages).filter((m) => m.method === c.held[0] && m.path === c.held[1]).length;
        const before = calls();
        // Contacts are checked against the book first: its answer is held too.
        answers.hold(c.held[1]);
        if (c.act === 'dblclick') {
          await page.dblclick(c.target);
        } else {
          await page.press(c.target, 'Enter');
          await page.press(c.target, 'Enter');
        }
        assert.ok(await pollUntil(() => answers.count() === 1, 10000), what + ': one request under way');
        assert.equal(await page.isDisabled(c.button), true, what + ': busy');
        await answers.release();
        await c.done();
        assert.equal(await page.isEnabled(c.button), true, what + ': usable again');
        assert.equal(calls() - before, 1, what);
        assert.deepEqual(await c.stored(), c.want, what);
      }
    });
  } finally {
    await feed.stop();
  }
});

function icsDate(d, withTime = true) {
  const p = (n) => String(n).padStart(2, '0');
  const day = `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}`;
  return withTime ? `${day}T${p(d.getHours())}${p(d.getMinutes())}00` : day;
}

test('calendar: checks, subscribe with the event count, agenda by day with a failing feed, unsubscribe', async () => {
  // The test runs in Zurich time, like the page: wall times below are Zurich times.
  const tomorrow = new Date();
  tomorrow.setDate(tomorrow.getDate() + 1);
  tomorrow.setHours(9, 30, 0, 0);
  const choir = new Date(tomorrow);
  choir.setHours(19, 0, 0, 0);
  const feed = [
    'BEGIN:VCALENDAR', 'BEGIN:VEVENT', `SUMMARY:Tee ${HOSTILE}`, `LOCATION:${HOSTILE}`,
    `DTSTART;TZID=Europe/Zurich:${icsDate(tomorrow)}`, 'END:VEVENT',
    'BEGIN:VEVENT', 'SUMMARY:Ferientag', `DTSTART;VALUE=DATE:${icsDate(tomorrow, false)}`, 'END:VEVENT',
    'BEGIN:VEVENT', 'SUMMARY:Chor', `DTSTART;TZID=Europe/Zurich:${icsDate(choir)}`, 'RRULE:FREQ=WEEKLY;COUNT=2',
    'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
  const good = await startHttpDouble([{ status: 200, content_type: 'text/calendar', body: feed, repeat: true }]);
  const broken = await startHttpDouble([
    { status: 200, body: 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' },
    { status: 404, body: 'weg', repeat: true },
  ], { tls: false });
  try {
    await withPage(trustArgs(), async ({ page, messages }) => {
      await unlocked(page);
      await page.click('#btn-calendar');
      await page.waitForFunction(() => document.getElementById('cal-subs').textContent !== '');
      assert.equal(await page.textContent('#cal-subs'), 'Noch kein Kalender abonniert.');
      await page.waitForFunction(() => document.getElementById('cal-agenda').textContent === 'Keine kommenden Termine.');

      await page.click('.cal-new summary');
      const before = apiCalls(messages).length;
      await page.fill('#cal-name', 'Familie');
      await page.click('#cal-add');
      assert.equal(await page.textContent('#cal-err'), 'Name und Link nötig.');
      assert.equal(apiCalls(messages).length, before);

      // The page sends any scheme; the engine refuses it.
      await page.fill('#cal-url', 'HTTPS://localhost/kalender.ics');
      await page.click('#cal-add');
      await page.waitForFunction(() => document.getElementById('cal-err').textContent !== '');
      assert.equal(await page.textContent('#cal-err'), 'Fehlgeschlagen: Name und gültige iCal-URL nötig');
      assert.equal(await page.textContent('#cal-add'), 'Abo hinzufügen');

      await page.fill('#cal-name', ' Familie ');
      await page.fill('#cal-url', ` ${good.url('/familie.ics')} `);
      await page.click('#cal-add');
      assert.equal(await toastText(page), 'Kalender „Familie" hinzugefügt (3 Termine)');
      assert.equal(await page.inputValue('#cal-name'), '');
      assert.equal(await page.textContent('#cal-err'), '');

      await page.fill('#cal-name', 'Kaputt');
      await page.fill('#cal-url', broken.url('/kaputt.ics'));
      await page.click('#cal-add');
      assert.equal(await toastText(page), 'Kalender „Kaputt" hinzugefügt (1 Termin)');
      await page.waitForFunction(() => document.querySelectorAll('#cal-subs .cal-sub').length === 2);
      assert.deepEqual(await lines(page, '#cal-subs .cal-name'), ['Familie', 'Kaputt']);
      assert.equal(await page.$eval('#cal-subs .cal-dot', (e) => getComputedStyle(e).backgroundColor), 'rgb(47, 158, 87)');

      await page.waitForSelector('#cal-agenda .ag-day');
      const dayName = (d) => d.toLocaleDateString('de-CH', { weekday: 'long', day: '2-digit', month: 'long' });
      const nextWeek = new Date(choir);
      nextWeek.setDate(nextWeek.getDate() + 7);
      assert.equal(await page.textContent('#cal-agenda .err'), 'Kaputt: http status: 404');
      assert.deepEqual(await lines(page, '#cal-agenda .ag-day'), [dayName(tomorrow), dayName(nextWeek)]);
      assert.deepEqual(await lines(page, '#cal-agenda .ag-ev'), [
        'ganztägigFerientag', `09:30Tee ${HOSTILE} · ${HOSTILE}`, '19:00Chor', '19:00Chor']);
      assert.equal(await pwned(page), false);

      await page.click('#cal-subs [data-delc] >> nth=1');
      await page.waitForFunction(() => document.querySelectorAll('#cal-subs .cal-sub').length === 1);
      await page.waitForFunction(() => document.querySelector('#cal-agenda .ag-day') !== null &&
        document.querySelector('#cal-agenda .err') === null);
      await page.click('#cal-subs [data-delc]');
      await page.waitForFunction(() => document.getElementById('cal-subs').textContent === 'Noch kein Kalender abonniert.');
      await page.waitForFunction(() => document.getElementById('cal-agenda').textContent === 'Keine kommenden Termine.');
      await page.click('#cal-close');
      assert.equal(await page.$('.overlay'), null);
    });
  } finally {
    await good.stop();
    await broken.stop();
  }
});

test('appointment and task from an opened message: prefill, checks, posting and the service\'s errors', async () => {
  const service = await startHttpDouble([
    { path: '/ical/fam.ics', status: 200, body: 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', repeat: true },
    { path: '/ical/fam/event', status: 200, body: '{"ok":false,"error":"Kalender voll"}' },
    { path: '/ical/fam/event', status: 200, body: '{"ok":true}' },
    { path: '/ical/fam/event', status: 500, body: '{"error":"intern"}' },
    { path: '/ical/fam/event', status: 200, body: '{"ok":true}' },
  ], { tls: false });
  const msg = {
    subject: `Zahnarzt ${HOSTILE}`, from: 'Praxis <praxis@example.org>',
    body: 'a'.repeat(599) + '😀' + 'danach',
  };
  try {
    await withPage([], async ({ page, messages }) => {
      await unlocked(page);
      const posted = () => apiCalls(messages).filter((c) => c.path === '/api/calendar/event').map((c) => c.body);

      await page.evaluate((m) => openEventFromMessage(m), msg);
      const now = new Date();
      const p = (n) => String(n).padStart(2, '0');
      const today = `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
      assert.equal(await page.inputValue('#ev-title'), msg.subject);
      assert.equal(await page.inputValue('#ev-date'), today);
      assert.equal(await page.inputValue('#ev-time'), `${p((now.getHours() + 1) % 24)}:00`);
      assert.equal(await page.inputValue('#ev-dur'), '60');
      // 600 code points: the emoji is whole, nothing after it.
      assert.equal(await page.inputValue('#ev-note'), 'Aus E-Mail von Praxis <praxis@example.org>\n\n' + 'a'.repeat(599) + '😀');
      assert.equal(await pwned(page), false);

      await page.fill('#ev-title', '  ');
      await page.click('#ev-save');
      assert.equal(await page.textContent('#ev-err'), 'Titel, Datum und Uhrzeit nötig.');

      // No writable subscription yet: the dialog stays with the engine's text.
      await page.fill('#ev-title', ' Zahnarzt ');
      await page.fill('#ev-date', '2027-03-28');
      await page.fill('#ev-time', '08:00');
      await page.selectOption('#ev-dur', '480');
      await page.click('#ev-save');
      await page.waitForFunction(() => document.getElementById('ev-err').textContent !== '');
      assert.equal(await page.textContent('#ev-err'), NO_CALENDAR);
      assert.equal(await page.textContent('#ev-save'), 'In Kalender eintragen');
      assert.equal(await page.isEnabled('#ev-save'), true);

      await page.evaluate((url) => api('POST', '/api/calendars', { name: 'Familie', url }), service.url('/ical/fam.ics'));
      await page.click('#ev-save');
      await page.waitForFunction(() => document.getElementById('ev-err').textContent === 'Kalender voll');
      await page.click('#ev-save');
      assert.equal(await toastText(page), 'Termin in „Familie" eingetragen');
      assert.equal(await page.$('.overlay'), null);
      // 28 March 2027 is the day clocks go forward in Zurich: 08:00 is already summer time.
      const start = Date.UTC(2027, 2, 28, 6, 0);
      assert.deepEqual(posted().at(-1), {
        title: 'Zahnarzt', startMs: start, endMs: start + 480 * 60000,
        note: 'Aus E-Mail von Praxis <praxis@example.org>\n\n' + 'a'.repeat(599) + '😀',
      });
      const sent = service.requests().filter((r) => r.method === 'POST').at(-1);
      assert.equal(JSON.parse(sent.body).tz, 'Europe/Zurich');

      // A task: the subject or "Aufgabe" behind the box, 09:00 for one hour.
      await page.evaluate(() => openTaskFromMessage({}));
      assert.equal(await page.inputValue('#tk-title'), '☑ Aufgabe');
      assert.equal(await page.inputValue('#tk-note'), 'Aus E-Mail von \n\n');
      await page.click('#tk-cancel');
      await page.evaluate((m) => openTaskFromMessage(m), msg);
      assert.equal(await page.inputValue('#tk-title'), `☑ ${msg.subject}`);
      assert.equal(await page.inputValue('#tk-date'), today);
      await page.fill('#tk-date', '');
      await page.click('#tk-save');
      assert.equal(await page.textContent('#tk-err'), 'Datum fehlt.');
      await page.fill('#tk-date', '2027-01-05');
      await page.click('#tk-save');
      await page.waitForFunction(() => document.getElementById('tk-err').textContent === 'http status: 500');
      assert.equal(await page.isEnabled('#tk-save'), true);
      await page.click('#tk-save');
      assert.equal(await toastText(page), 'Aufgabe in „Familie" eingetragen');
      const task = posted().at(-1);
      assert.equal(task.title, `☑ ${msg.subject}`);
      assert.equal(task.startMs, Date.UTC(2027, 0, 5, 8, 0));
      assert.equal(task.endMs, task.startMs + 3600000);
    });
  } finally {
    await service.stop();
  }
});

test('an appointment opened at 23:40 starts at 00:00 on the same date', async () => {
  await withPage([], async ({ page }) => {
    await page.clock.setFixedTime(new Date('2026-12-16T23:40:00'));
    await page.evaluate(() => openEventFromMessage({ subject: '', from: 'a@b', body: '' }));
    assert.equal(await page.inputValue('#ev-title'), '');
    assert.equal(await page.inputValue('#ev-date'), '2026-12-16');
    assert.equal(await page.inputValue('#ev-time'), '00:00');
    await page.click('#ev-save');
    assert.equal(await page.textContent('#ev-err'), 'Titel, Datum und Uhrzeit nötig.');
    await page.click('#ev-cancel');
    assert.equal(await page.$('.overlay'), null);
  }, { clock: true });
});
