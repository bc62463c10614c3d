// New-mail polling with the page's script under a controlled clock: notifications tell the rise of
// the unread total between two successful polls; failures change nothing; one timer per page life.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadApp } from './support/app_script.mjs';

function harness(answers, { permission = true } = {}) {
  const timers = [];
  const sent = [];
  const calls = [];
  let pending = null;
  const invoke = (cmd, args) => {
    if (args.path === '/api/status') return Promise.resolve({ hasStore: true, unlocked: false });  // the page's start
    calls.push(args.path);
    const next = answers.shift();
    if (next === 'hold') return new Promise((resolve) => { pending = resolve; });
    return next instanceof Error ? Promise.reject(next.message) : Promise.resolve(next);
  };
  const notification = {
    isPermissionGranted: async () => permission,
    requestPermission: async () => (permission ? 'granted' : 'denied'),
    sendNotification: async (o) => sent.push(JSON.parse(JSON.stringify(o))),
  };
  const app = loadApp({
    invoke, notification,
    globals: { setInterval: (fn, ms) => { timers.push({ fn, ms }); return timers.length; } },
  });
  const settle = () => new Promise((r) => setTimeout(r, 5));
  return { app, timers, sent, calls, settle, release: (v) => pending(v) };
}

const counts = (unseen, perAccount = { a: unseen }) => ({ unseen, perAccount });

test('counts 5, 7, 6, 7 notify "2 neue Nachrichten" then "1 neue Nachricht"; a failed poll changes nothing', async () => {
  const h = harness([counts(5), counts(7), counts(6), new Error('locked'), counts(7)]);
  h.app('startMailPolling')();
  await h.settle();
  assert.equal(h.timers.length, 1);
  assert.equal(h.timers[0].ms, 180000);
  assert.equal(h.app('lastUnseen'), 5);
  assert.deepEqual(h.sent, [], 'the first poll only sets the baseline');
  for (let i = 0; i < 4; i++) {
    h.timers[0].fn();
    await h.settle();
  }
  assert.deepEqual(h.sent, [{ title: 'Tavimo', body: '2 neue Nachrichten' }, { title: 'Tavimo', body: '1 neue Nachricht' }]);
  assert.equal(h.app('lastUnseen'), 7);
  assert.deepEqual(JSON.parse(JSON.stringify(h.app('unreadByAccount'))), { a: 7 });
  assert.ok(h.calls.every((p) => p === '/api/newmail'));

  h.app('startMailPolling')();
  await h.settle();
  assert.equal(h.timers.length, 1, 'a second start adds no timer and no poll');
  assert.equal(h.calls.length, 5);
});

test('a poll still running when the next is due is skipped; refused notifications still update badges', async () => {
  const h = harness([counts(1), 'hold', counts(9)], { permission: false });
  h.app('startMailPolling')();
  await h.settle();
  h.timers[0].fn();  // hangs
  h.timers[0].fn();  // skipped
  await h.settle();
  assert.equal(h.calls.length, 2);
  h.release(counts(4, { a: 3, b: 1 }));
  await h.settle();
  assert.deepEqual(JSON.parse(JSON.stringify(h.app('unreadByAccount'))), { a: 3, b: 1 });
  assert.equal(h.app('lastUnseen'), 4);
  assert.deepEqual(h.sent, [], 'no permission: nothing is sent');
});
