// fixtures: test_ca dovecot
// The buttons that open a dialog, double clicked as users do, in headless Chromium against the
// real router and Dovecot: the second click lands on the new dialog's backdrop and must not close
// it; a later click there still does, and compose with typed text still asks first.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCalls } from './support/host.mjs';
import { withPage } from './support/journey.mjs';
import { trustArgs } from './support/peers.mjs';
import { unlockWithAccount } from './support/reader.mjs';

const dialogs = (page) => page.evaluate(() => document.querySelectorAll('.overlay').length);

// Opener, the control that shows its dialog is up.
const OPENERS = [
  ['✏️ Verfassen', '#btn-compose', '#c-send'],
  ['👤 Kontakte', '#btn-contacts', '#ct-add'],
  ['📅 Kalender', '#btn-calendar', '#cal-close'],
  ['＋ Konto hinzufügen', '#btn-add', '#f-save'],
  ['✎ of an account', '#accts [data-edit]', '#f-save'],
  ['🗑 of an account (its question)', '#accts [data-del]', '#cd-yes'],
];
const SIZES = [[1100, 720], [720, 500]];

test('a double click on every opener leaves its one dialog open; a later backdrop click closes it', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    await unlockWithAccount(page, 'openers');
    await page.evaluate(() => renderAccounts());
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      for (const [name, opener, shown] of OPENERS) {
        const what = `${name} at ${width}×${height}`;
        const calls = apiCalls(messages).length;
        await page.dblclick(opener);
        await page.waitForSelector(`.overlay ${shown}`);
        assert.equal(await dialogs(page), 1, what);
        // Kontakte asks for its list before it opens: once, not once per click.
        if (opener === '#btn-contacts') {
          assert.deepEqual(apiCalls(messages).slice(calls).map((c) => c.path), ['/api/contacts'], what);
        }
        await page.mouse.click(5, 5);
        assert.equal(await dialogs(page), 0, what);
      }
    }
    assert.equal(apiCalls(messages).filter((c) => c.method === 'DELETE').length, 0, 'no account removed');
    assert.equal(await page.$$eval('#accts .acct', (a) => a.length), 1);
  });
});

test('a dialog opened by a double click: typed text still asks on a later backdrop click, Escape still closes', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    await unlockWithAccount(page, 'openers-ask');
    await page.dblclick('#btn-compose');
    await page.fill('#c-to', 'anna@example.org');
    await page.mouse.click(5, 5);
    await page.waitForSelector('#cd-yes');
    assert.equal(await page.textContent('#cd-yes'), 'Verwerfen');
    await page.click('#cd-no');
    assert.equal(await dialogs(page), 1);
    assert.equal(await page.inputValue('#c-to'), 'anna@example.org', '"Abbrechen" keeps the text');
    // A double click on the backdrop: its first click asks, its second leaves the question up.
    await page.mouse.dblclick(5, 5);
    assert.equal(await dialogs(page), 2);
    await page.click('#cd-yes');
    assert.equal(await dialogs(page), 0);

    await page.dblclick('#btn-calendar');
    await page.waitForSelector('#cal-close');
    await page.keyboard.press('Escape');
    assert.equal(await dialogs(page), 0);
  });
});
