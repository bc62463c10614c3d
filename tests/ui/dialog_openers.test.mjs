// fixtures: test_ca dovecot
// The buttons that open a dialog, double clicked as users do, in headless Chromium against the
// real router and Dovecot: the second click lands on the new dialog's backdrop and must not close
// it; a later click there still does, and compose with typed text still asks first.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCalls } from './support/host.mjs';
import { withPage } from './support/journey.mjs';
import { dovecotSave, trustArgs } from './support/peers.mjs';
import { mail, unlockWithAccount } from './support/reader.mjs';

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

// Anything selected in the document or in a field of the dialogs.
const selected = (page) => page.evaluate(() => {
  const inFields = [...document.querySelectorAll('.overlay input, .overlay textarea')]
    .filter((f) => typeof f.selectionStart === 'number' && f.selectionStart !== f.selectionEnd)
    .map((f) => `${f.id}: ${f.value.slice(f.selectionStart, f.selectionEnd)}`);
  return [String(getSelection()), ...inFields].filter(Boolean);
});

// The reader's openers, the control that shows the dialog is up, and its own way out.
const READER_OPENERS = [
  ['↩︎ Antworten', '#a-reply', '#c-send', '#c-cancel'],
  ['↩︎↩︎ Allen', '#a-replyall', '#c-send', '#c-cancel'],
  ['↪️ Weiterleiten', '#a-forward', '#c-send', '#c-cancel'],
  ['📅 Als Termin', '#a-event', '#ev-save', '#ev-cancel'],
  ['☑ Als Aufgabe', '#a-task', '#tk-save', '#tk-cancel'],
];

test('the second click of a double click selects nothing in the dialog it opened and reaches nothing beneath the one it closed', async () => {
  await withPage(trustArgs(), async ({ page, messages }) => {
    const { u, id } = await unlockWithAccount(page, 'openers-select');
    for (let i = 1; i <= 12; i++) {
      dovecotSave(u, 'INBOX', mail({ subject: `Sommerfest im Juli, Runde ${i}`, text: 'Grillfest am See.' }));
    }
    await page.evaluate((id) => selectAccount(id), id);
    await page.waitForSelector('#rows .row');
    await page.click('#rows .row');
    await page.waitForSelector('#read .msgactions');
    // A press that reached the list is counted as it is dispatched.
    await page.evaluate(() => {
      window.listPresses = 0;
      for (const type of ['mousedown', 'click']) $('rows').addEventListener(type, () => window.listPresses++);
    });
    for (const [name, opener, shown, out] of READER_OPENERS) {
      await page.dblclick(opener);
      await page.waitForSelector(`.overlay ${shown}`);
      assert.equal(await dialogs(page), 1, name);
      assert.deepEqual(await selected(page), [], `${name}: nothing selected by the second press`);

      // Closed by a double click on its own button: the mail beneath neither opens nor is read.
      const point = await page.$eval(out, (b) => {
        const r = b.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
      });
      const beneath = await page.evaluate(([x, y]) => {
        const o = document.querySelector('.overlay');
        o.style.visibility = 'hidden';
        const row = document.elementFromPoint(x, y)?.closest('.row');
        o.style.visibility = '';
        return row ? row.textContent : null;
      }, point);
      assert.ok(beneath, `${name}: a row lies beneath ${out}`);
      const calls = apiCalls(messages).length;
      await page.mouse.dblclick(...point);
      assert.equal(await dialogs(page), 0, `${name}: closed`);
      assert.equal(await page.evaluate(() => window.listPresses), 0, `${name}: nothing beneath was reached`);
      assert.deepEqual(apiCalls(messages).slice(calls).map((c) => c.path), [], `${name}: nothing asked of the engine`);
      assert.deepEqual(await selected(page), [], `${name}: nothing selected after it closed`);
    }
  });
});
