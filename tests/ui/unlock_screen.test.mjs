// The unlock screen in headless Chromium, against the real router behind the page test host.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { apiCalls, launchBrowser, openPage, startHost } from './support/host.mjs';

const FIRST_RUN_HINT = 'Erstes Mal? Wähle jetzt eine Master-Passphrase — sie verschlüsselt alle Konten.';
const UNLOCK_HINT = 'Gib deine Master-Passphrase ein, um deine Konten zu entsperren.';
const WRONG = 'Passphrase falsch oder Tresor beschädigt.';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Runs `fn` with a fresh host (and data folder) and a page on it; always cleans up.
async function withPage(hostArgs, fn, options) {
  const host = await startHost(hostArgs);
  let opened;
  try {
    opened = await openPage(browser, host, options);
    await fn({ ...opened, host, vaultFile: join(host.dataDir, 'accounts.json') });
    assert.deepEqual(opened.problems, [], 'no script errors and no CSP violations');
  } finally {
    await opened?.context.close();
    await host.stop();
  }
}

async function texts(page) {
  return {
    label: await page.textContent('#ul-label'),
    hint: await page.textContent('#ul-hint'),
    resetShown: await page.isVisible('#ul-reset'),
  };
}

async function waitForHint(page, hint) {
  await page.waitForFunction((h) => document.getElementById('ul-hint').textContent === h, hint);
}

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

    await page.fill('#ul-pass', ' neu anfangen ');
    await page.press('#ul-pass', 'Enter');
    await page.waitForSelector('#app', { state: 'visible' });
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

test('returning user: a wrong passphrase is refused, the right one unlocks, lock returns to the unlock screen', async () => {
  await withPage(['--seed-vault', 'richtig'], async ({ page, messages }) => {
    await waitForHint(page, UNLOCK_HINT);
    assert.deepEqual(await texts(page), { label: 'Master-Passphrase', hint: UNLOCK_HINT, resetShown: true });

    await page.fill('#ul-pass', 'falsch');
    await page.click('#ul-btn');
    await page.waitForFunction((t) => document.getElementById('ul-err').textContent === t, WRONG);
    assert.equal(await page.isVisible('#app'), false);
    assert.equal(await page.inputValue('#ul-pass'), 'falsch', 'the field keeps what was typed');

    await page.fill('#ul-pass', 'richtig');
    await page.click('#ul-btn');
    await page.waitForSelector('#app', { state: 'visible' });
    assert.equal(await page.textContent('#ul-err'), '', 'a new attempt clears the old message');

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

test('toasts: a second one replaces the first and hides 2600 ms after itself', async () => {
  await withPage([], async ({ page }) => {
    await waitForHint(page, FIRST_RUN_HINT);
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
