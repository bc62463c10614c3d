// The page's frame: toasts and the shell's global interface; headless Chromium, real router.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FIRST_RUN_HINT, waitForHint, withPage } from './support/journey.mjs';

test('toasts: a second one replaces the first and hides 2600 ms after itself', async () => {
  await withPage([], async ({ page }) => {
    await waitForHint(page, FIRST_RUN_HINT);
    // From here on the page's time moves only when the test moves it.
    await page.clock.pauseAt(Date.now() + 60000);
    await page.evaluate(() => toast('eins'));
    await page.clock.runFor(1000);
    await page.evaluate(() => toast('<b>zwei</b>'));
    assert.equal(await page.textContent('#toast'), '<b>zwei</b>', 'plain text, not markup');
    await page.clock.runFor(2000);  // 3000 ms after the first
    assert.equal(await page.isVisible('#toast'), true);
    await page.clock.runFor(700);
    assert.equal(await page.isVisible('#toast'), false);
  }, { clock: true });
});

test('the global interface is frozen, in place before the page script, and rejects bad calls with texts', async () => {
  await withPage([], async ({ page }) => {
    const result = await page.evaluate(async () => {
      const reject = (p) => p.then(() => 'resolved', (e) => e);
      const t = window.tavimo;
      window.tavimo = null;
      return {
        frozen: Object.isFrozen(t) && Object.isFrozen(t.notification),
        kept: window.tavimo === t,
        noMethod: await reject(t.invoke('api_call', { path: '/api/status' })),
        numberMethod: await reject(t.invoke('api_call', { method: 1, path: '/api/status' })),
        unknown: await reject(t.invoke('Api_call', {})),
        lowerCase: await reject(t.invoke('api_call', { method: 'get', path: '/api/status?x=1' })),
        logoLocked: await reject(t.invoke('account_logo', { id: 'x' })),
        logoNoId: await reject(t.invoke('account_logo', {})),
        permission: await t.notification.isPermissionGranted(),
      };
    });
    assert.deepEqual(result, {
      frozen: true,
      kept: true,
      noMethod: 'Ungültiges Argument `method` für den Befehl api_call: fehlt',
      numberMethod: 'Ungültiges Argument `method` für den Befehl api_call: ist kein Text',
      unknown: 'Unbekannter Befehl: Api_call',
      lowerCase: 'Unbekannte Route: get /api/status',
      logoLocked: 'locked',
      logoNoId: 'Ungültiges Argument `id` für den Befehl account_logo: fehlt',
      permission: true,
    });
  });
});
