// The page's pure helpers, run from ui/app.js itself in node (full ICU, so de-CH output is real).
process.env.TZ = 'Europe/Zurich';

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadApp } from './support/app_script.mjs';

test('esc replaces exactly & < > ", writes numbers as numbers and other false-like values as the empty text', () => {
  const esc = loadApp()('esc');
  const cases = [
    [null, ''],
    [undefined, ''],
    ['', ''],
    [0, '0'],
    [false, ''],
    ['<b onclick="x()">Tom & Jerry</b>', '&lt;b onclick=&quot;x()&quot;&gt;Tom &amp; Jerry&lt;/b&gt;'],
    ['&amp;', '&amp;amp;'],
    ['<<>>""&&', '&lt;&lt;&gt;&gt;&quot;&quot;&amp;&amp;'],
    ["l'été 😀 Grüße", "l'été 😀 Grüße"],
    [42, '42'],
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, `esc(${JSON.stringify(input)})`);
});

test('fmtDate shows the time today and the short date on any other day', () => {
  // Now: Monday 14 December 2026, 15:30 in Zurich.
  const fmtDate = loadApp({ now: '2026-12-14T15:30:00' })('fmtDate');
  const cases = [
    [new Date('2026-12-14T09:05:00').getTime(), '09:05'],
    [new Date('2026-12-14T00:00:00').getTime(), '00:00'],
    ['Mon, 14 Dec 2026 08:00:00 +0100', '08:00'],
    ['2026-12-14T23:59:00+01:00', '23:59'],
    // 23:30 UTC on the 14th is already the 15th in Zurich.
    ['2026-12-14T23:30:00Z', '15.12.26'],
    [new Date('2026-12-13T23:59:00').getTime(), '13.12.26'],
    ['2025-01-02T10:00:00+01:00', '02.01.25'],
    [null, ''],
    [0, ''],
    ['', ''],
    ['kein Datum', ''],
  ];
  for (const [input, want] of cases) assert.equal(fmtDate(input), want, `fmtDate(${JSON.stringify(input)})`);
});

test('api sends api_call with JSON null for a missing body and turns every rejection into a text', async () => {
  const calls = [];
  let answer = () => Promise.resolve({ hasStore: false, unlocked: false });
  const api = loadApp({
    invoke: (cmd, args) => {
      calls.push(JSON.parse(JSON.stringify([cmd, args])));  // out of the VM's realm
      return answer();
    },
  })('api');
  calls.length = 0;  // the status request the page makes as it loads
  assert.deepEqual(await api('GET', '/api/status'), { hasStore: false, unlocked: false });
  await api('POST', '/api/lock', null);
  await api('POST', '/api/unlock', { passphrase: 'x' });
  assert.deepEqual(calls, [
    ['api_call', { method: 'GET', path: '/api/status', body: null }],
    ['api_call', { method: 'POST', path: '/api/lock', body: null }],
    ['api_call', { method: 'POST', path: '/api/unlock', body: { passphrase: 'x' } }],
  ]);

  const rejections = [
    ['locked', 'locked'],
    ['Konto unbekannt', 'Konto unbekannt'],
    [{ message: 'Zeitüberschreitung' }, 'Zeitüberschreitung'],
    [{ message: '' }, 'Fehler'],
    [{ code: 7 }, 'Fehler'],
    [null, 'Fehler'],
  ];
  for (const [rejection, want] of rejections) {
    answer = () => Promise.reject(rejection);
    await assert.rejects(api('GET', '/api/status'), (e) => e.constructor.name === 'Error' && e.message === want,
      `rejection ${JSON.stringify(rejection)}`);
  }
});
