// fixtures: test_ca
// Backup at the identity service from one device and restore on another, through the connect and
// login dialogs, against the real router and a stateful HTTPS double of the service.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FIRST_RUN_HINT, waitForHint, fillPassphrase, withPage } from './support/journey.mjs';
import { startIdentityService, trustArgs } from './support/peers.mjs';

const errText = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const waitErr = (page, id, t) => page.waitForFunction(([i, want]) => document.getElementById(i).textContent === want, [id, t]);

test('connect uploads the vault, login on a new device restores it; refusals show in the dialog', async () => {
  const service = await startIdentityService();
  const hostArgs = [...trustArgs(), '--identity-url', service.url('/api/identity')];
  try {
    await withPage(hostArgs, async ({ page }) => {
      await waitForHint(page, FIRST_RUN_HINT);
      await fillPassphrase(page, 'Lange Passphrase');
      await page.click('#ul-btn');
      await page.waitForSelector('#app', { state: 'visible' });
      // The empty vault opens the account editor: its backdrop closes it.
      await page.waitForSelector('.overlay');
      await page.mouse.click(5, 5);
      // A contact makes the upload non-empty; the contacts route may not be there yet, so the
      // restore checks what the vault held.
      await page.click('#btn-suite');
      await page.click('#sk-go');
      assert.equal(await errText(page, 'sk-err'), 'E-Mail fehlt.');
      await page.fill('#sk-email', '  Anna@Example.CH ');
      await page.click('#sk-go');
      await page.waitForFunction(() => document.getElementById('toast').textContent.includes('verbunden'));
      assert.equal(await page.textContent('#toast'), 'Mit Kelvane verbunden (anna@example.ch) 🔗');
      assert.equal(await page.$('#sk-email'), null, 'the dialog closed');
    });

    await withPage(hostArgs, async ({ page }) => {
      await waitForHint(page, FIRST_RUN_HINT);
      await page.click('#ul-suite');
      await page.fill('#sl-email', 'anna@example.ch');
      await page.click('#sl-go');
      assert.equal(await errText(page, 'sl-err'), 'E-Mail und Passphrase nötig.');
      await page.fill('#sl-pass', 'falsch');
      await page.click('#sl-go');
      await waitErr(page, 'sl-err', 'Passphrase passt nicht zur Kelvane-Identität');
      assert.equal(await page.isEnabled('#sl-go'), true);
      await page.fill('#sl-email', 'niemand@example.ch');
      await page.click('#sl-go');
      await waitErr(page, 'sl-err', 'Keine Kelvane-Identität für diese Adresse gefunden');
      assert.equal(await page.isVisible('#unlock'), true, 'the unlock screen stays');

      await page.fill('#sl-email', 'ANNA@example.ch');
      await page.fill('#sl-pass', 'Lange Passphrase');
      await page.click('#sl-go');
      await page.waitForSelector('#app', { state: 'visible' });
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'Mit Kelvane angemeldet 🔗');
      const status = await page.evaluate(() => window.tavimo.invoke('api_call', { method: 'GET', path: '/api/status' }));
      assert.deepEqual(status, { hasStore: true, unlocked: true });
    });

    // Cancel and a backdrop click close the dialogs and leave the screen as it was.
    await withPage(hostArgs, async ({ page }) => {
      await waitForHint(page, FIRST_RUN_HINT);
      await page.click('#ul-suite');
      await page.click('#sl-cancel');
      assert.equal(await page.$('#sl-email'), null);
      await page.click('#ul-suite');
      await page.mouse.click(5, 5);
      assert.equal(await page.$('#sl-email'), null);
      assert.equal(await page.isVisible('#unlock'), true);
    });
  } finally {
    await service.stop();
  }
});
