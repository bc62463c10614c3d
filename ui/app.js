// Tavimo's page: one plain script without framework or build step. Views are HTML text from
// template strings; every text from the engine or a mail enters the markup only through esc(),
// and handlers are attached by id after the markup is in place (the page's CSP allows no inline
// script). The page keeps nothing in browser storage: a reload starts afresh at the unlock screen.
//
// Sections: shell bridge and shared state · helpers · unlock screen · account list · folders and
// messages · reader · compose · contacts and calendar · identity and new mail · wiring.
//
// Functions one screen calls in another, each defined in its owner's section (keep the signatures):
//   account list:        renderAccounts(), openAddAccount()
//   folders and messages: selectAccount(id), loadUnified(), loadMessages(), renderRows(),
//                         selectMailbox(path), runSearch(), folderLabel(...)
//   reader:              openMessage(i, el) — the message's account and folder fixed when it opens
//   compose:             openCompose(prefill) — prefill as the reader hands it, plus `acct`, the
//                         id of the message's own account (the sending account)
//   contacts, calendar:  openContacts(), openCalendar(), openEventFromMessage(msg), openTaskFromMessage(msg)
//   identity, new mail:  openSuiteConnect(), openSuiteLogin(), startMailPolling(), pollNewMail()
'use strict';

// ---- shell bridge and shared state ---------------------------------------------------------

// The shell places its frozen global interface before this script runs.
const shellApi = window.tavimo;
const invoke = shellApi && typeof shellApi.invoke === 'function'
  ? shellApi.invoke
  : () => Promise.reject('Keine Verbindung zur Tavimo-App');
const notif = shellApi ? shellApi.notification : undefined;

let accounts = [];          // AccountSummary objects of the open vault, in the engine's order
let currentId = null;       // the open account; "__all__" while the unified inbox is shown
let rows = [];              // the message rows now listed
let currentLimit = 40;
let currentMailbox = 'INBOX';
let mailboxes = [];
let unreadByAccount = {};
let lastUnseen = null;
let mailPollTimer = null;
let searchTimer;
let toastTimer = null;

// ---- helpers -------------------------------------------------------------------------------

function $(id) {
  return document.getElementById(id);
}

// Safe in element text and in attribute values within double quotes.
function esc(s) {
  if (!s) return '';
  return String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string' && e.message) return e.message;
  return 'Fehler';
}

// Every request of the page goes to the local router through the one native command.
async function api(method, path, body) {
  try {
    return await invoke('api_call', { method, path, body: body === undefined ? null : body });
  } catch (e) {
    throw new Error(errorText(e));
  }
}

function toast(msg) {
  const t = $('toast');
  t.textContent = msg;
  t.classList.remove('hidden');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.add('hidden'), 2600);
}

// A dialog above everything; a click on the dark backdrop (not inside the dialog) closes it.
function overlay(html) {
  const o = document.createElement('div');
  o.className = 'overlay';
  const m = document.createElement('div');
  m.className = 'modal';
  m.innerHTML = html;
  o.appendChild(m);
  o.addEventListener('click', (e) => {
    if (e.target === o) o.remove();
  });
  document.body.appendChild(o);
  return o;
}

// Resolves true or false; the first click decides.
function confirmDialog(message, okText = 'Löschen') {
  return new Promise((resolve) => {
    const o = overlay(
      `<p class="confirm-text">${esc(message)}</p>` +
      `<div class="rowbtns"><button id="cd-no" class="btn ghost">Abbrechen</button>` +
      `<button id="cd-yes" class="btn danger">${esc(okText)}</button></div>`);
    let done = false;
    const finish = (answer) => {
      if (done) return;
      done = true;
      o.remove();
      resolve(answer);
    };
    o.querySelector('#cd-no').addEventListener('click', () => finish(false));
    o.querySelector('#cd-yes').addEventListener('click', () => finish(true));
    o.addEventListener('click', (e) => {
      if (e.target === o) finish(false);
    });
  });
}

// Today: "09:05"; any other day: "14.12.26". Milliseconds or a date text; '' when unreadable.
function fmtDate(ts) {
  if (!ts) return '';
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return '';
  if (d.toDateString() === new Date().toDateString()) {
    return d.toLocaleTimeString('de-CH', { hour: '2-digit', minute: '2-digit' });
  }
  return d.toLocaleDateString('de-CH', { day: '2-digit', month: '2-digit', year: '2-digit' });
}

// ---- unlock screen -------------------------------------------------------------------------

const HINT_UNLOCK = 'Gib deine Master-Passphrase ein, um deine Konten zu entsperren.';
const HINT_FIRST_RUN = 'Erstes Mal? Wähle jetzt eine Master-Passphrase — sie verschlüsselt alle Konten.';
const RESET_QUESTION = 'Neu anfangen?\n\nDeine lokale Konto-Konfiguration wird gelöscht (Zero-Access: eine ' +
  'vergessene Passphrase kann NICHT wiederhergestellt werden). Deine Postfächer auf den Servern bleiben — ' +
  'du richtest die Konten danach neu ein.';

async function init() {
  $('ul-pass').focus();
  let status;
  try {
    status = await api('GET', '/api/status');
  } catch (e) {
    return;  // the built-in texts stay; unlocking still works
  }
  const hasStore = Boolean(status) && status.hasStore === true;
  $('ul-hint').textContent = hasStore ? HINT_UNLOCK : HINT_FIRST_RUN;
  $('ul-label').textContent = hasStore ? 'Master-Passphrase' : 'Neue Master-Passphrase';
  $('ul-reset').classList.toggle('hidden', !hasStore);
}

async function unlock() {
  $('ul-err').textContent = '';
  const passphrase = $('ul-pass').value;  // exactly as typed
  if (!passphrase) return;
  let answer;
  try {
    answer = await api('POST', '/api/unlock', { passphrase });
  } catch (e) {
    $('ul-err').textContent = 'Passphrase falsch oder Tresor beschädigt.';
    return;
  }
  $('ul-pass').value = '';
  showMainScreen(answer.accounts);
}

// After an unlock or an identity login: from the unlock screen to the main screen.
function showMainScreen(list) {
  accounts = Array.isArray(list) ? list : [];
  $('unlock').classList.add('hidden');
  $('app').classList.remove('hidden');
  renderAccounts();
  if (accounts.length > 0) selectAccount(accounts[0].id);
  else openAddAccount();
  startMailPolling();
}

async function resetVault() {
  if (!(await confirmDialog(RESET_QUESTION, 'Ja, zurücksetzen'))) return;
  try {
    await api('POST', '/api/reset');
  } catch (e) {
    toast('Zurücksetzen fehlgeschlagen: ' + e.message);
    return;
  }
  location.reload();
}

// Back to the unlock screen is always a reload: it drops every state, dialog and timer.
async function lockVault() {
  try {
    await api('POST', '/api/lock');
  } catch (e) {
    return;
  }
  location.reload();
}

// ---- account list --------------------------------------------------------------------------
// The account screen (list with badges and actions, the editor) replaces these first forms.

function renderAccounts() {
  const el = $('accts');
  if (accounts.length === 0) {
    el.innerHTML = '<p class="muted" style="font-size: 12px">Noch kein Konto.</p>';
    return;
  }
  el.innerHTML = accounts.map((a) =>
    `<div class="acct${a.id === currentId ? ' active' : ''}"><div class="main">` +
    `<div class="a">${esc(a.label)}</div><div class="b">${esc(a.address)}</div></div></div>`).join('');
}

function openAddAccount() {}

// ---- folders and messages ------------------------------------------------------------------

function selectAccount(id) {
  currentId = id;
  renderAccounts();
}

// ---- reader --------------------------------------------------------------------------------

// ---- compose -------------------------------------------------------------------------------

// ---- contacts and calendar -----------------------------------------------------------------

// ---- identity and new mail -----------------------------------------------------------------

const MAIL_POLL_MS = 180000;
let pollRunning = false;

// Once per page life: the permission request goes out beside the first poll, which only sets the
// baseline, so it has been asked before any notification can be due.
function startMailPolling() {
  if (mailPollTimer) return;
  ensureNotifyPermission();
  pollNewMail();
  mailPollTimer = setInterval(pollNewMail, MAIL_POLL_MS);
}

// A poll still waiting for slow servers when the next is due lets that one pass, so polls never
// pile up behind each other.
async function pollNewMail() {
  if (pollRunning) return;
  pollRunning = true;
  let counts;
  try {
    counts = await api('GET', '/api/newmail');
  } catch (e) {
    return;  // silent: badges and baseline stay
  } finally {
    pollRunning = false;
  }
  const u = (counts && Number(counts.unseen)) || 0;
  unreadByAccount = (counts && counts.perAccount && typeof counts.perAccount === 'object') ? counts.perAccount : {};
  renderAccounts();
  if (lastUnseen !== null && u > lastUnseen) {
    const d = u - lastUnseen;
    notify('Tavimo', `${d} neue Nachricht${d === 1 ? '' : 'en'}`);
  }
  lastUnseen = u;
}

async function ensureNotifyPermission() {
  if (!notif) return false;
  try {
    if (await notif.isPermissionGranted()) return true;
    return (await notif.requestPermission()) === 'granted';
  } catch (e) {
    return false;
  }
}

async function notify(title, body) {
  if (!notif) return;
  try {
    if (await notif.isPermissionGranted()) await notif.sendNotification({ title, body });
  } catch (e) {
    // nothing to show without the facility
  }
}

function openSuiteConnect() {
  const o = overlay(
    '<h3>🔗 Mit Kelvane verbinden</h3>' +
    '<p class="muted">Legt deine Konten &amp; Einstellungen verschlüsselt in deine Kelvane-Identität — dann ' +
    'meldest du dich auf jedem Gerät mit E-Mail + Passphrase an. Der Server sieht nur Chiffrat (Zero-Access).</p>' +
    '<label for="sk-email">Kelvane-E-Mail (dein Erkennungsname)</label>' +
    '<input id="sk-email" type="email" placeholder="du@beispiel.ch" autocomplete="off">' +
    '<p id="sk-err" class="err"></p>' +
    '<div class="rowbtns"><button id="sk-cancel" class="btn ghost">Abbrechen</button>' +
    '<button id="sk-go" class="btn">Verbinden</button></div>');
  const el = (id) => o.querySelector('#' + id);
  el('sk-cancel').addEventListener('click', () => o.remove());
  el('sk-go').addEventListener('click', async () => {
    const email = el('sk-email').value.trim();
    if (!email) {
      el('sk-err').textContent = 'E-Mail fehlt.';
      return;
    }
    el('sk-go').disabled = true;
    el('sk-err').textContent = 'Verbinde …';
    try {
      const r = await api('POST', '/api/suite/connect', { email });
      o.remove();
      toast('Mit Kelvane verbunden (' + r.accountId + ') 🔗');
    } catch (e) {
      el('sk-go').disabled = false;
      el('sk-err').textContent = e.message;
    }
  });
  el('sk-email').focus();
}

function openSuiteLogin() {
  const o = overlay(
    '<h3>🔗 Mit Kelvane anmelden</h3>' +
    '<p class="muted">Stellt deine Konten aus deiner Kelvane-Identität wieder her — z. B. auf einem neuen Gerät.</p>' +
    '<label for="sl-email">Kelvane-E-Mail</label>' +
    '<input id="sl-email" type="email" placeholder="du@beispiel.ch" autocomplete="off">' +
    '<label for="sl-pass">Passphrase</label>' +
    '<input id="sl-pass" type="password" autocomplete="current-password">' +
    '<p id="sl-err" class="err"></p>' +
    '<div class="rowbtns"><button id="sl-cancel" class="btn ghost">Abbrechen</button>' +
    '<button id="sl-go" class="btn">Anmelden</button></div>');
  const el = (id) => o.querySelector('#' + id);
  el('sl-cancel').addEventListener('click', () => o.remove());
  el('sl-go').addEventListener('click', async () => {
    const email = el('sl-email').value.trim();
    const passphrase = el('sl-pass').value;
    if (!email || !passphrase) {
      el('sl-err').textContent = 'E-Mail und Passphrase nötig.';
      return;
    }
    el('sl-go').disabled = true;
    el('sl-err').textContent = 'Hole Identität …';
    try {
      const r = await api('POST', '/api/suite/login', { email, passphrase });
      o.remove();
      showMainScreen(r.accounts);
      toast('Mit Kelvane angemeldet 🔗');
    } catch (e) {
      el('sl-go').disabled = false;
      el('sl-err').textContent = e.message;
    }
  });
  el('sl-email').focus();
}

// ---- wiring --------------------------------------------------------------------------------

function wire(id, event, handler) {
  const el = $(id);
  if (el) el.addEventListener(event, handler);
}

wire('ul-btn', 'click', () => unlock());
wire('ul-pass', 'keydown', (e) => {
  if (e.key === 'Enter') unlock();
});
wire('ul-reset', 'click', () => resetVault());
wire('btn-lock', 'click', () => lockVault());
wire('ul-suite', 'click', () => openSuiteLogin());
wire('btn-suite', 'click', () => openSuiteConnect());

init();
