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

test('a mailto link gives its address, subject and body, decoded as UTF-8, and no other field', () => {
  const get = loadApp({ globals: { URL, TextDecoder } });
  const linkTarget = get('linkTarget');
  const cases = [
    ['mailto:bestellung@example.org?subject=Torte', { mailto: 'bestellung@example.org', subject: 'Torte' }],
    // cc, bcc, to and attach never reach the message; the names are read in any case.
    ['mailto:a@example.org?cc=chef@example.org&bcc=spy@example.org&to=more@example.org&attach=/etc/passwd' +
      '&SUBJECT=Gr%C3%BC%C3%9Fe&Body=Zeile%201%0D%0AZeile%202',
    { mailto: 'a@example.org', subject: 'Grüße', body: 'Zeile 1\nZeile 2' }],
    // As mail programs write them: encoded blanks, "+" kept, an emoji, "&" and "=" inside values,
    // raw non-ASCII and blanks (the URL parser encodes them), a lone "%".
    ['mailto:info@example.org?subject=Caf%C3%A9%20%26%20Kuchen+%F0%9F%8E%82&body=a%3Db%20100%25%20sicher',
      { mailto: 'info@example.org', subject: 'Café & Kuchen+🎂', body: 'a=b 100% sicher' }],
    ['mailto:info@example.org?subject=Zürich Fondue&body=100% sicher',
      { mailto: 'info@example.org', subject: 'Zürich Fondue', body: '100% sicher' }],
    // Control characters: none in the subject, only line breaks in the body.
    ['mailto:x@example.org?subject=Eins%0D%0AZwei%09%07&body=a%0Db%0Ac%09d%00e%C2%85f%7F',
      { mailto: 'x@example.org', subject: 'EinsZwei', body: 'a\nb\ncdef' }],
    // Bytes that are no UTF-8 (a Latin-1 sender) become U+FFFD; the rest of the text stays.
    ['mailto:x@example.org?subject=Gr%FC%DFe%20aus%20Bern', { mailto: 'x@example.org', subject: 'Gr\uFFFD\uFFFDe aus Bern' }],
    // The first of a repeated field counts; fields without "=" and empty ones as given.
    ['mailto:x@example.org?subject=erst&subject=zweit&body&body=', { mailto: 'x@example.org', subject: 'erst', body: '' }],
    ['mailto:?subject=Ohne%20Adresse', { mailto: '', subject: 'Ohne Adresse' }],
    ['mailto:Info%20Team%20%3Cinfo@example.org%3E', { mailto: 'Info Team <info@example.org>' }],
    ['mailto:a%ZZb@example.org?subject=x', { mailto: 'a%ZZb@example.org', subject: 'x' }],
    ['https://example.org/?subject=x', { web: 'https://example.org/?subject=x' }],
  ];
  for (const [href, want] of cases) assert.deepEqual(JSON.parse(JSON.stringify(linkTarget(href))), want, href);
});

test('a mailto prefill takes subject and body as they are: no Re:, no quote', () => {
  const get = loadApp();
  const prefill = { mailto: true, to: 'x@example.org', subject: 'Re', body: 'Hallo\nWelt', from: 'z@x.ch', quote: 'alt' };
  assert.equal(get('composeSubject')(prefill), 'Re');
  assert.equal(get('composeBody')(prefill, new Date()), 'Hallo\nWelt');
  assert.equal(get('composeSubject')({ mailto: true }), '');
  assert.equal(get('composeBody')({ mailto: true }, new Date()), '');
});
