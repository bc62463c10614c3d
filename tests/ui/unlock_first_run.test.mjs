// A first run in headless Chromium, against the real router behind the page test host.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';
import { apiCalls, holdAnswers } from './support/host.mjs';
import { FIRST_RUN_HINT, texts, waitForHint, withPage } from './support/journey.mjs';
import { pollUntil } from './support/time.mjs';

test('first run: the first-run texts, an empty passphrase sends nothing, a new passphrase opens the main screen', async () => {
  await withPage([], async ({ page, messages, vaultFile }) => {
    await waitForHint(page, FIRST_RUN_HINT);
    assert.deepEqual(await texts(page), { label: 'Neue Master-Passphrase', hint: FIRST_RUN_HINT, resetShown: false });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ul-pass');

    const before = messages.length;
    await page.click('#ul-btn');
    await page.press('#ul-pass', 'Enter');
    assert.equal(messages.length, before, 'nothing is sent for an empty passphrase');
    assert.equal(await page.textContent('#ul-err'), '');

    // The new passphrase is asked twice; the button says what it does.
    assert.equal(await page.isVisible('#ul-pass2'), true);
    assert.equal(await page.textContent('#ul-label2'), 'Neue Master-Passphrase wiederholen');
    assert.equal(await page.textContent('#ul-btn'), 'Tresor anlegen');
    const refusals = [
      [' neu anfangen ', ' neu anfangenn', 'Die beiden Passphrasen stimmen nicht überein.'],
      [' neu anfangen ', '', 'Die beiden Passphrasen stimmen nicht überein.'],
      ['   ', '   ', 'Die Passphrase darf nicht nur aus Leerzeichen bestehen.'],
      ['\u00a0\t', '\u00a0\t', 'Die Passphrase darf nicht nur aus Leerzeichen bestehen.'],
    ];
    for (const [first, second, want] of refusals) {
      await page.fill('#ul-pass', first);
      await page.fill('#ul-pass2', second);
      await page.click('#ul-btn');
      assert.equal(await page.textContent('#ul-err'), want, JSON.stringify([first, second]));
    }
    assert.equal(apiCalls(messages).some((c) => c.path === '/api/unlock'), false, 'nothing refused reaches the engine');
    assert.equal(await page.isVisible('#app'), false);

    // Enter in the first field goes on to the repetition; Enter there creates the vault, once:
    // a second Enter while the key is derived does nothing.
    await page.fill('#ul-pass', ' neu anfangen ');
    await page.fill('#ul-pass2', '');
    await page.press('#ul-pass', 'Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ul-pass2');
    await page.fill('#ul-pass2', ' neu anfangen ');
    const answers = await holdAnswers(page);
    answers.hold('/api/unlock');
    await page.press('#ul-pass2', 'Enter');
    assert.ok(await pollUntil(() => answers.count() === 1, 10000));
    await page.press('#ul-pass2', 'Enter');
    await page.click('#ul-btn', { force: true });
    assert.equal(await page.isDisabled('#ul-btn'), true);
    await answers.release();
    await page.waitForSelector('#app', { state: 'visible' });
    await page.waitForSelector('.overlay #f-save');
    assert.equal(await page.$$eval('.overlay', (os) => os.length), 1, 'one account editor');
    assert.equal(apiCalls(messages).filter((c) => c.path === '/api/unlock').length, 1);
    assert.equal(await page.isVisible('#unlock'), false);
    assert.equal(await page.textContent('#accts'), 'Noch kein Konto.');
    const unlock = apiCalls(messages).find((c) => c.path === '/api/unlock');
    assert.deepEqual(unlock, { method: 'POST', path: '/api/unlock', body: { passphrase: ' neu anfangen ' } },
      'the passphrase goes out exactly as typed');

    // Nothing has changed yet, so nothing is written: the next start is a first run again.
    assert.equal(existsSync(vaultFile), false);
    await page.reload();
    await waitForHint(page, FIRST_RUN_HINT);
    assert.equal(await page.isVisible('#ul-reset'), false);
  });
});
