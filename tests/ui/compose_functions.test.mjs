// The compose dialog's pure parts, run from ui/app.js itself in node (full ICU, so de-CH output is real).
process.env.TZ = 'Europe/Zurich';

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadApp } from './support/app_script.mjs';

test('subject prefixes look at the first characters only and know Re: and Fwd: alone', () => {
  const composeSubject = loadApp()('composeSubject');
  const cases = [
    [{ subject: 'Termin' }, 'Re: Termin'],
    [{ subject: 'RE: Termin' }, 'RE: Termin'],
    [{ subject: 're:x' }, 're:x'],
    [{ subject: ' Re: Termin' }, 'Re:  Re: Termin'],
    [{ subject: 'AW: Termin' }, 'Re: AW: Termin'],
    [{ subject: 'Termin', forward: true }, 'Fwd: Termin'],
    [{ subject: 'FWD: x', forward: true }, 'FWD: x'],
    [{ subject: 'Fw: Termin', forward: true }, 'Fwd: Fw: Termin'],
    [{ subject: 'Re: Termin', forward: true }, 'Fwd: Re: Termin'],
    [{ subject: '' }, ''],
    [{ subject: '', forward: true }, ''],
    [{}, ''],
    [undefined, ''],
  ];
  for (const [prefill, want] of cases) assert.equal(composeSubject(prefill), want, JSON.stringify(prefill));
});

test('the reply quotes every line under the original\'s date, else the moment the dialog opened; the forward block is always written', () => {
  const composeBody = loadApp()('composeBody');
  const now = new Date('2026-12-14T13:05:07');
  const cases = [
    [{ from: 'Zoë <z@x.ch>', subject: 'Termin', quote: 'Hallo\n\nbis bald' },
      '\n\n----- Am 14.12.2026, 13:05:07 schrieb Zoë <z@x.ch>: -----\n> Hallo\n> \n> bis bald'],
    [{ from: 'Zoë <z@x.ch>', quote: 'Hallo', date: '2024-01-02T09:05:07Z' },
      '\n\n----- Am 2.1.2024, 10:05:07 schrieb Zoë <z@x.ch>: -----\n> Hallo'],
    [{ from: 'Zoë <z@x.ch>', quote: 'Hallo', date: 'kein Datum' },
      '\n\n----- Am 14.12.2026, 13:05:07 schrieb Zoë <z@x.ch>: -----\n> Hallo'],
    [{ from: 'z@x.ch', quote: '' }, ''],
    [{ from: 'z@x.ch' }, ''],
    [{ forward: true, from: 'Zoë <z@x.ch>', subject: 'Re: Termin', quote: 'Text\n> alt' },
      '\n\n---------- Weitergeleitete Nachricht ----------\nVon: Zoë <z@x.ch>\nBetreff: Re: Termin\n\nText\n> alt'],
    [{ forward: true }, '\n\n---------- Weitergeleitete Nachricht ----------\nVon: \nBetreff: \n\n'],
    [undefined, ''],
  ];
  for (const [prefill, want] of cases) assert.equal(composeBody(prefill, now), want, JSON.stringify(prefill));
});

test('a sender as the reader shows it becomes a mailbox the engine reads as one', () => {
  const mailboxText = loadApp()('mailboxText');
  const cases = [
    ['zoe@example.org', 'zoe@example.org'],
    ['Zoë Beispiel <zoe@example.org>', 'Zoë Beispiel <zoe@example.org>'],
    ['Müller, Zoë <zoe@example.org>', '"Müller, Zoë" <zoe@example.org>'],
    ['"Müller, Zoë" <zoe@example.org>', '"Müller, Zoë" <zoe@example.org>'],
    ['Dr. "Q" \\ X <q@example.org>', '"Dr. \\"Q\\" \\\\ X" <q@example.org>'],
    ['Evil <x@y.z> <real@example.org>', '"Evil <x@y.z>" <real@example.org>'],
    [' <bare@example.org> ', ' <bare@example.org> '],
    ['<img src=x>', '<img src=x>'],
  ];
  for (const [input, want] of cases) assert.equal(mailboxText(input), want, input);
});

test('the sending account: the message’s own, else the open one unless it is the unified view, else the first', () => {
  const get = loadApp();
  get("accounts = [{ id: 'a', address: 'a@x' }, { id: 'b', address: 'b@x' }, { id: 'c', address: 'c@x' }]");
  const cases = [
    ['c', 'b', 'c'],
    ['c', '__all__', 'c'],
    [undefined, 'b', 'b'],
    [undefined, '__all__', 'a'],
    [undefined, null, 'a'],
    ['gone', 'b', 'b'],
    ['gone', 'gone-too', 'a'],
  ];
  for (const [acct, current, want] of cases) {
    get(`currentId = ${JSON.stringify(current)}`);
    assert.equal(get('composeAccount')(acct === undefined ? {} : { acct }).id, want, `${acct} / ${current}`);
  }
});
