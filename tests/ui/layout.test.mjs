// The page's shared frame in headless Chromium against the real router and Dovecot: form controls
// readable in the dark colours (fields, placeholders, open lists) in every dialog and the reader,
// and the keyboard: Escape closes the topmost dialog as its backdrop would, Tab stays inside the
// dialog, the focus comes back when it closes.
// fixtures: test_ca dovecot
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { withPage } from './support/journey.mjs';
import { dovecotSave, trustArgs } from './support/peers.mjs';
import { mail, unlockWithAccount } from './support/reader.mjs';

const CONTRAST = readFileSync(new URL('./support/control_contrast.js', import.meta.url), 'utf8');
const faults = (page, scope) => page.evaluate(`(${CONTRAST})(${JSON.stringify(scope)})`);
const dialogs = (page) => page.evaluate(() => document.querySelectorAll('.overlay').length);

// Each dialog as the page opens it; the message is the one the reader shows.
const DIALOGS = [
  ['account editor', () => openAddAccount()],
  ['compose', () => openCompose()],
  ['contacts', () => openContacts()],
  ['calendar', () => { openCalendar(); document.querySelector('.cal-new').open = true; }],
  ['event', () => openEventFromMessage({ subject: 'Treffen', body: 'Text' })],
  ['task', () => openTaskFromMessage({ subject: 'Treffen', body: 'Text' })],
  ['identity connect', () => openSuiteConnect()],
  ['identity login', () => openSuiteLogin()],
];

async function openInbox(page, u, id) {
  dovecotSave(u, 'INBOX', mail({ subject: 'Erste' }));
  dovecotSave(u, 'INBOX', mail({ subject: 'Zweite' }));
  await page.evaluate((acct) => selectAccount(acct), id);
  await page.waitForFunction(() => document.querySelectorAll('#rows .row').length === 2);
}

test('form controls read well in the dark colours: every dialog, the reader, open lists included', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    const { u, id } = await unlockWithAccount(page, 'layout-contrast');
    await openInbox(page, u, id);
    await page.click('#rows .row');
    await page.waitForSelector('#a-move');
    assert.deepEqual(await faults(page, '#app'), [], 'the main screen and the reader');
    for (const [name, open] of DIALOGS) {
      await page.evaluate(open);
      await page.waitForFunction(() => document.querySelector('.overlay .rowbtns'));
      assert.deepEqual(await faults(page, '.overlay'), [], name);
      await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));
    }
    // The first-run unlock card too.
    await page.evaluate(() => $('unlock').classList.remove('hidden'));
    assert.deepEqual(await faults(page, '#unlock'), [], 'the unlock card');
  });
});

test('keyboard: Escape closes the topmost dialog as its backdrop does, Tab stays inside, rows open with Enter', async () => {
  await withPage(trustArgs(), async ({ page }) => {
    const { u, id } = await unlockWithAccount(page, 'layout-keys');
    await openInbox(page, u, id);

    // Tab from the search field reaches the first row; Enter opens it.
    await page.focus('#q-search');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('row')), true);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#read .msgactions');

    // A dialog takes the focus, keeps Tab and Shift+Tab inside, and gives it back on Escape.
    await page.focus('#btn-contacts');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#ct-close');
    const inside = () => page.evaluate(() => document.querySelector('.overlay').contains(document.activeElement));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ct-name');
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await inside(), true, `Tab ${i + 1}`);
    }
    await page.keyboard.press('Shift+Tab');
    assert.equal(await inside(), true, 'Shift+Tab');
    await page.keyboard.press('Escape');
    assert.equal(await dialogs(page), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-contacts');

    // Compose: untouched it closes at once; with typed text Escape asks, and Escape on the
    // question keeps the text; the question's own Escape answers "no".
    const cases = [
      { typed: '', presses: ['Escape'], open: 0 },
      { typed: 'anna@example.org', presses: ['Escape'], open: 2 },
      { typed: 'anna@example.org', presses: ['Escape', 'Escape'], open: 1 },
    ];
    for (const c of cases) {
      await page.evaluate(() => openCompose());
      await page.waitForSelector('#c-send');
      if (c.typed) await page.fill('#c-to', c.typed);
      for (const key of c.presses) await page.keyboard.press(key);
      assert.equal(await dialogs(page), c.open, JSON.stringify(c));
      if (c.open === 1) assert.equal(await page.inputValue('#c-to'), c.typed);
      if (c.open === 2) assert.equal(await page.textContent('#cd-yes'), 'Verwerfen');
      await page.evaluate(() => document.querySelectorAll('.overlay').forEach((o) => o.remove()));
    }
  });
});
