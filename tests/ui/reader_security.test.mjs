// Hostile HTML mails: every attack vector of a public sanitiser collection, sent through Dovecot
// and opened in the reading pane with the real engine. No script runs in the page or the frame,
// no dialog opens, and nothing leaves the page (remote images stay blocked).
// fixtures: test_ca dovecot
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { attackVectors } from './support/attack_vectors.mjs';
import { withPage } from './support/journey.mjs';
import { dovecotSave, trustArgs } from './support/peers.mjs';
import { mail, openRow, unlockWithAccount } from './support/reader.mjs';

test('sanitiser attack vectors open in the sandboxed frame without running anything', async () => {
  const vectors = attackVectors();
  assert.ok(vectors.length >= 100, `the collection holds its vectors (${vectors.length})`);
  await withPage(trustArgs(), async ({ page, host, problems }) => {
    const outside = [];
    const dialogs = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(host.url) && !r.url().startsWith('data:')) outside.push(r.url());
    });
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    const { u, id } = await unlockWithAccount(page, 'reader-xss');
    vectors.forEach((v, k) => dovecotSave(u, 'INBOX', mail({ subject: `Vektor ${k + 1}`, html: v })));
    await page.evaluate(() => {
      window.xssCanary = 0;
      document.title = 'Tavimo';
    });
    let framed = 0;
    for (let k = 0; k < vectors.length; k++) {
      await openRow(page, { id, list: [{ uid: k + 1 }] });
      assert.equal(await page.$('#read .err'), null, `vector ${k + 1} opens`);
      const frame = await page.$('#mail-frame');
      if (!frame) continue;  // nothing of it left to show as HTML
      framed++;
      assert.equal(await frame.getAttribute('sandbox'), 'allow-same-origin', `vector ${k + 1}: sandbox`);
      await page.waitForFunction(() => {
        const d = document.getElementById('mail-frame').contentDocument;
        return d && d.readyState === 'complete' && d.querySelector('meta[http-equiv]');
      });
    }
    await page.waitForTimeout(500);  // late timers and loads of the last frames
    assert.ok(framed > vectors.length / 2, `most vectors reach the frame (${framed})`);
    assert.deepEqual(dialogs, [], 'no alert, confirm or prompt');
    assert.deepEqual(outside, [], 'no request leaves the page');
    assert.equal(await page.evaluate(() => window.xssCanary), 0);
    assert.equal(await page.title(), 'Tavimo');
    // Relative image sources stay in the mail (they name no other site); the frame's own policy
    // refuses them all the same. That refusal is expected; any other problem is not.
    const refusal = 'violates the following Content Security Policy directive: "img-src data:". The action has been blocked.';
    for (let k = problems.length - 1; k >= 0; k--) {
      const p = problems[k];
      if (p.startsWith(`console: Loading the image '${host.url}`) && p.endsWith(refusal)) problems.splice(k, 1);
    }
  });
});
