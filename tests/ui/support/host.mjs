// Starts the page test host on a fresh data folder and a headless Chromium that loads the page
// with the shell's bridge script injected before the page's own, as the window does.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { limit } from './time.mjs';

const HOST = process.env.TAVIMO_PAGE_HOST;
if (!HOST) throw new Error('TAVIMO_PAGE_HOST must name the tavimo-page-host binary');

// Unlocking runs Argon2id (about half a second, twice for an existing vault): room for that, times
// the suite's time factor.
export const STEP_TIMEOUT = limit(15000);

export async function startHost(args = []) {
  const dataDir = mkdtempSync(join(tmpdir(), 'tavimo-ui-'));
  const proc = spawn(HOST, ['--data-dir', dataDir, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('page host did not start')), limit(20000));
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /LISTENING (\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => reject(new Error('page host exited with ' + code)));
  });
  return {
    url,
    dataDir,
    async stop() {
      if (proc.exitCode === null) {
        const gone = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await gone;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-default-apps',
      '--disable-sync',
      '--no-first-run',
      '--metrics-recording-only',
      '--disable-gpu',
    ],
  });
}

// A page of the host with the bridge in place, plus what the test wants to watch: the messages
// sent over the bridge and every script error or CSP violation.
export async function openPage(browser, host, { clock = false } = {}) {
  const context = await browser.newContext({
    viewport: { width: 1100, height: 720 },
    locale: 'de-CH',
    timezoneId: 'Europe/Zurich',
  });
  const bridge = await (await fetch(host.url + '__shell/bridge.js')).text();
  await context.addInitScript({ content: bridge });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT);
  const messages = [];
  const problems = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/__shell/invoke')) messages.push(r.postData());
  });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text());
  });
  if (clock) await page.clock.install();
  await page.goto(host.url);
  // init() has asked for the status once the first bridge message is answered.
  await page.waitForFunction(() => document.readyState === 'complete');
  return { page, context, messages, problems };
}

// The api_call messages among the recorded ones, as {method, path, body}.
export function apiCalls(messages) {
  return messages
    .map((m) => m.split('\n'))
    .filter(([name]) => JSON.parse(name) === 'api_call')
    .map(([, args]) => JSON.parse(args));
}

// A fault-injecting bridge for a page that must act while a request is under way: the engine
// serves every request at once, but the answers to api calls whose path starts with one of the
// prefixes given to hold() reach the page only at release().
export async function holdAnswers(page) {
  const held = [];
  let prefixes = [];
  await page.route('**/__shell/invoke', async (route) => {
    const args = JSON.parse(route.request().postData().split('\n')[1] || '{}');
    if (prefixes.some((p) => String(args.path || '').startsWith(p))) {
      const response = await route.fetch();
      held.push(() => route.fulfill({ response }));
    } else {
      await route.continue();
    }
  });
  return {
    hold: (...paths) => { prefixes = paths; },
    count: () => held.length,
    async release() {
      prefixes = [];
      while (held.length) await held.shift()();
    },
  };
}
