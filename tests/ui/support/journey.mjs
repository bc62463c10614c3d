// Shared by the page's journeys: one headless Chromium per test file, a fresh page host (and
// data folder) per test, and the unlock screen's texts.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { launchBrowser, openPage, startHost } from './host.mjs';

export const FIRST_RUN_HINT = 'Erstes Mal? Wähle jetzt eine Master-Passphrase — sie verschlüsselt alle Konten.';
export const UNLOCK_HINT = 'Gib deine Master-Passphrase ein, um deine Konten zu entsperren.';
export const WRONG = 'Passphrase falsch oder Tresor beschädigt.';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Runs `fn` with a fresh host and a page on it; fails on any script error or CSP violation.
export async function withPage(hostArgs, fn, options) {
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

export async function texts(page) {
  return {
    label: await page.textContent('#ul-label'),
    hint: await page.textContent('#ul-hint'),
    resetShown: await page.isVisible('#ul-reset'),
  };
}

export async function waitForHint(page, hint) {
  await page.waitForFunction((h) => document.getElementById('ul-hint').textContent === h, hint);
}

// Types the passphrase into the unlock card once its texts are there; the first-run card asks
// for it twice. Submitting is left to the caller (Enter in the first field, or the button).
export async function fillPassphrase(page, passphrase) {
  await page.waitForFunction(() => document.getElementById('ul-hint').textContent !== '');
  await page.fill('#ul-pass', passphrase);
  if (await page.isVisible('#ul-pass2')) await page.fill('#ul-pass2', passphrase);
}
