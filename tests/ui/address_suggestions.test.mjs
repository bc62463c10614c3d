// The address suggestions under compose's address fields, as a widget of its own in headless
// Chromium: what it offers for the entry being typed, how the keys and the pointer take an entry,
// that Escape closes only the list, and that an address book arriving late is used at once.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withPage } from './support/journey.mjs';

const BOOK = [
  { name: 'Zoë Brändli', email: 'zoe.braendli@example.ch' },
  { name: '', email: 'zora@example.org' },
  { name: 'Müller, Hans', email: 'hans.mueller@example.ch' },
  { name: 'Anna', email: '' },
];

// Two fields and the widget's list in a dialog-like box; the book is handed in when `late` is false.
async function widget(page, late = false) {
  await page.evaluate(({ book, late }) => {
    const box = document.createElement('div');
    box.id = 'w-box';
    box.style.position = 'relative';
    box.innerHTML = '<div id="w-list" class="c-suggest hidden"></div><input id="w-to"><input id="w-cc">';
    document.body.prepend(box);
    window.takeBook = addressSuggestions(document.getElementById('w-list'),
      [document.getElementById('w-to'), document.getElementById('w-cc')]);
    if (!late) window.takeBook(book);
  }, { book: BOOK, late });
}

const offered = (page) => page.evaluate(() => {
  const list = document.getElementById('w-list');
  return list.classList.contains('hidden') ? null : [...list.children].map((c) => c.dataset.value);
});

test('suggestions for the entry being typed: matched by name or address, the text before it kept, names quoted as needed', async () => {
  await withPage([], async ({ page }) => {
    await widget(page);
    // What is typed, what the list offers.
    const cases = [
      ['zo', ['Zoë Brändli <zoe.braendli@example.ch>', 'zora@example.org']],
      ['BRÄND', ['Zoë Brändli <zoe.braendli@example.ch>']],
      ['a@b.ch, mül', ['a@b.ch, "Müller, Hans" <hans.mueller@example.ch>']],
      ['"Kunz, Eva" <e@k.ch>; zora', ['"Kunz, Eva" <e@k.ch>; zora@example.org']],
      ['anna', null],  // an entry without an address is never offered
      ['a@b.ch, ', null],
      ['niemand', null],
    ];
    for (const [typed, want] of cases) {
      await page.fill('#w-to', '');
      await page.focus('#w-to');
      await page.keyboard.type(typed);
      assert.deepEqual(await offered(page), want, typed);
    }
  });
});

test('the arrow keys mark and Enter takes; a press on an entry takes it and the field keeps the focus; Escape closes the list only', async () => {
  await withPage([], async ({ page }) => {
    await widget(page);
    await page.evaluate(() => {
      window.escapes = 0;
      document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.escapes++; });
    });
    await page.focus('#w-cc');
    await page.keyboard.type('zo');
    await page.keyboard.press('ArrowUp');  // from nothing marked up to the last
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#w-cc'), 'zora@example.org');
    assert.equal(await offered(page), null);

    await page.fill('#w-to', '');
    await page.focus('#w-to');
    await page.keyboard.type('zo');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');  // round again to the first
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#w-to'), 'Zoë Brändli <zoe.braendli@example.ch>');

    await page.fill('#w-to', 'x@y.ch, han');
    await page.keyboard.type('s');
    await page.click('#w-list .c-sugg');
    assert.equal(await page.inputValue('#w-to'), 'x@y.ch, "Müller, Hans" <hans.mueller@example.ch>');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'w-to');

    await page.keyboard.type(', zo');
    await page.keyboard.press('Escape');
    assert.equal(await offered(page), null, 'Escape closes the list');
    assert.equal(await page.evaluate(() => window.escapes), 0, 'and nothing else hears it');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.escapes), 1, 'without a list Escape goes on');

    await page.keyboard.type('r');
    assert.deepEqual(await offered(page), ['x@y.ch, "Müller, Hans" <hans.mueller@example.ch>, zora@example.org']);
    await page.focus('#w-cc');
    assert.equal(await offered(page), null, 'another field: the list goes');
  });
});

test('an address book that comes in while the user types is offered at once, for the field being typed in', async () => {
  await withPage([], async ({ page }) => {
    await widget(page, true);
    await page.focus('#w-to');
    await page.keyboard.type('mü');
    assert.equal(await offered(page), null);
    await page.evaluate((book) => window.takeBook(book), BOOK);
    assert.deepEqual(await offered(page), ['"Müller, Hans" <hans.mueller@example.ch>']);
  });
});
