// A returning user: wrong and right passphrase, then lock; headless Chromium, real router.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCalls } from './support/host.mjs';
import { UNLOCK_HINT, WRONG, texts, waitForHint, withPage } from './support/journey.mjs';

test('returning user: a wrong passphrase is refused, the right one unlocks, lock returns to the unlock screen', async () => {
  await withPage(['--seed-vault', 'richtig'], async ({ page, messages }) => {
    await waitForHint(page, UNLOCK_HINT);
    assert.deepEqual(await texts(page), { label: 'Master-Passphrase', hint: UNLOCK_HINT, resetShown: true });
    assert.equal(await page.isVisible('#ul-pass2'), false, 'a returning user is asked once');
    assert.equal(await page.textContent('#ul-btn'), 'Entsperren');

    await page.fill('#ul-pass', 'falsch');
    await page.click('#ul-btn');
    await page.waitForFunction((t) => document.getElementById('ul-err').textContent === t, WRONG);
    assert.equal(await page.isVisible('#app'), false);
    assert.equal(await page.inputValue('#ul-pass'), 'falsch', 'the field keeps what was typed');

    await page.fill('#ul-pass', 'richtig');
    await page.click('#ul-btn');
    await page.waitForSelector('#app', { state: 'visible' });
    assert.equal(await page.textContent('#ul-err'), '', 'a new attempt clears the old message');
    // The vault holds no account, so the account editor opens: its backdrop closes it.
    await page.waitForSelector('.overlay');
    await page.mouse.click(5, 5);

    await page.click('#btn-lock');
    await page.waitForSelector('#unlock', { state: 'visible' });
    await waitForHint(page, UNLOCK_HINT);
    assert.equal(await page.isVisible('#app'), false);
    assert.equal(await page.inputValue('#ul-pass'), '');
    const status = await page.evaluate(() => window.tavimo.invoke('api_call', { method: 'GET', path: '/api/status' }));
    assert.deepEqual(status, { hasStore: true, unlocked: false });
    assert.ok(apiCalls(messages).some((c) => c.path === '/api/lock'));
  });
});
