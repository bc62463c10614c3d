// The calendar section's pure helpers, run from ui/app.js itself in node.
process.env.TZ = 'Europe/Zurich';

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadApp } from './support/app_script.mjs';

test('safeColor lets only plain hex colours into a style', () => {
  const safeColor = loadApp()('safeColor');
  const cases = [
    ['#2f9e57', '#2f9e57'], ['#ABC', '#ABC'], ['#abcd', '#abcd'], ['#11223344', '#11223344'],
    ['red', 'var(--accent)'], ['#12345', 'var(--accent)'], ['#2f9e57;background:url(//x)', 'var(--accent)'],
    ['#2f9e57"><img src=x>', 'var(--accent)'], ['', 'var(--accent)'], [null, 'var(--accent)'],
    ['#2f9e57\n', 'var(--accent)'],
  ];
  for (const [c, want] of cases) assert.equal(safeColor(c), want, JSON.stringify(c));
});

test('noteFromMessage cuts the body at 600 code points, never inside a pair', () => {
  const note = loadApp()('noteFromMessage');
  const head = 'Aus E-Mail von a@b\n\n';
  assert.equal(note({ from: 'a@b', body: '😀'.repeat(700) }), head + '😀'.repeat(600));
  assert.equal(note({ from: 'a@b', body: 'x'.repeat(599) + '😀z' }), head + 'x'.repeat(599) + '😀');
  assert.equal(note({ from: 'a@b', body: 'kurz' }), head + 'kurz');
  assert.equal(note({ from: 'a@b' }), head);
});

test('renderAgenda: errors above, the empty line, days in list order, escaped texts', () => {
  const renderAgenda = loadApp()('renderAgenda');
  assert.equal(renderAgenda([], []), '<p class="muted">Keine kommenden Termine.</p>');
  assert.equal(renderAgenda([], ['A: http status: 404', 'B: <x>']),
    '<p class="err" style="font-size: 12px">A: http status: 404<br>B: &lt;x&gt;</p>' +
    '<p class="muted">Keine kommenden Termine.</p>');
  const html = renderAgenda([
    { calendar: 'K', color: '#fff', title: 'Ferien', location: '', allDay: true, start: Date.UTC(2026, 11, 14), end: null },
    { calendar: 'K', color: 'url(x)', title: '<b>T</b>', location: 'A & B', allDay: false,
      start: new Date('2026-12-14T09:30:00').getTime(), end: null },
    { calendar: 'K', color: '#fff', title: 'Spät', location: '', allDay: false,
      start: new Date('2026-12-15T23:59:00').getTime(), end: null },
  ], []);
  assert.equal(html,
    '<div class="ag-day">Montag, 14. Dezember</div>' +
    '<div class="ag-ev"><span class="ag-dot" style="background: #fff"></span><span class="muted ag-time">ganztägig</span>' +
    '<span class="ag-title">Ferien</span></div>' +
    '<div class="ag-ev"><span class="ag-dot" style="background: var(--accent)"></span><span class="muted ag-time">09:30</span>' +
    '<span class="ag-title">&lt;b&gt;T&lt;/b&gt;<span class="muted"> · A &amp; B</span></span></div>' +
    '<div class="ag-day">Dienstag, 15. Dezember</div>' +
    '<div class="ag-ev"><span class="ag-dot" style="background: #fff"></span><span class="muted ag-time">23:59</span>' +
    '<span class="ag-title">Spät</span></div>');
});
