// Starting over from the unlock screen; headless Chromium, real router.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiCalls } from './support/host.mjs';
import { FIRST_RUN_HINT, UNLOCK_HINT, texts, waitForHint, withPage } from './support/journey.mjs';

test('reset: cancel and backdrop send nothing, confirming deletes the vault and shows the first-run texts', async () => {
  await withPage(['--seed-vault', 'egal'], async ({ page, messages, vaultFile }) => {
    await waitForHint(page, UNLOCK_HINT);
    const resets = () => apiCalls(messages).filter((c) => c.path === '/api/reset').length;

    await page.click('#ul-reset');
    const question = await page.textContent('.overlay .confirm-text');
    assert.ok(question.startsWith('Neu anfangen?\n\nDeine lokale Konto-Konfiguration wird gelöscht'), question);
    assert.equal(await page.textContent('#cd-yes'), 'Ja, zurücksetzen');
    await page.click('#cd-no');
    assert.equal(await page.locator('.overlay').count(), 0);

    await page.click('#ul-reset');
    await page.mouse.click(5, 5);  // the backdrop, outside the dialog
    assert.equal(await page.locator('.overlay').count(), 0);
    assert.equal(resets(), 0);
    assert.equal(existsSync(vaultFile), true);

    await page.click('#ul-reset');
    await page.click('#cd-yes');
    await waitForHint(page, FIRST_RUN_HINT);
    assert.equal(resets(), 1);
    assert.equal(existsSync(vaultFile), false);
    assert.deepEqual(await texts(page), { label: 'Neue Master-Passphrase', hint: FIRST_RUN_HINT, resetShown: false });
  });
});

test('a reset the engine refuses shows its reason in a toast and leaves the screen', async () => {
  // A folder where the vault file belongs: it "exists", and deleting it fails even for root.
  await withPage([], async ({ page, host }) => {
    mkdirSync(join(host.dataDir, 'accounts.json'));
    await page.reload();
    await waitForHint(page, UNLOCK_HINT);
    await page.click('#ul-reset');
    await page.click('#cd-yes');
    await page.waitForSelector('#toast', { state: 'visible' });
    assert.equal(await page.textContent('#toast'), 'Zurücksetzen fehlgeschlagen: Is a directory (os error 21)');
    assert.equal(await page.isVisible('#ul-reset'), true);
  });
});
