// Tavimo's page: one plain script without framework or build step. Views are HTML text from
// template strings; every text from the engine or a mail enters the markup only through esc(),
// and handlers are attached by id after the markup is in place (the page's CSP allows no inline
// script). The page keeps nothing in browser storage: a reload starts afresh at the unlock screen.
//
// Sections: shell bridge and shared state · helpers · unlock screen · account list · folders and
// messages · reader · compose · contacts and calendar · identity and new mail · keyboard · wiring.
//
// Functions one screen calls in another, each defined in its owner's section (keep the signatures):
//   account list:        renderAccounts(), openAddAccount()
//   folders and messages: selectAccount(id), loadUnified(), loadMessages(), renderRows(),
//                         selectMailbox(path), runSearch(), folderLabel(...)
//   reader:              openMessage(i, el) — the message's account and folder fixed when it opens
//   compose:             openCompose(prefill) — prefill as the reader hands it, plus `acct`, the
//                         id of the message's own account (the sending account); `mailto: true`
//                         takes subject and body as a mail's link gives them
//   contacts, calendar:  openContacts(), openCalendar(), openEventFromMessage(msg), openTaskFromMessage(msg),
//                         storeNewContact(name, email)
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
// Numbers are written as numbers: row and attachment index 0 is a position, not nothing.
function esc(s) {
  if (typeof s === 'number') return String(s);
  if (!s) return '';
  return String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string' && e.message) return e.message;
  return 'Fehler';
}

// What the shell says is under way: the requests that change something (the router's table says
// which), their texts, and whether the window's close waits for them. The shell keeps this, not the
// page: it tells every new page at once, so a reload (the lock's) forgets nothing.
let shellWork = { underWay: [], closing: false };
let lockWaiter = null;  // settles the lock's wait: true once nothing is under way, false at a failure

// The shell sends the answers before its word that their changes ended, but the answers' own
// continuations (a failure shown with what it stopped) may still be queued: they run first.
function workFromShell(state) {
  setTimeout(() => takeWork(state), 0);
}

function takeWork(state) {
  const s = state && typeof state === 'object' ? state : {};
  shellWork = {
    underWay: Array.isArray(s.underWay) ? s.underWay.filter((t) => typeof t === 'string') : [],
    closing: s.closing === true,
  };
  if (lockWaiter && (s.failed === true || shellWork.underWay.length === 0)) {
    const settle = lockWaiter;
    lockWaiter = null;
    settle(s.failed !== true);
  }
  showWorkNote();
}

// The note at the top while the close or the lock waits: what runs, and what comes after it.
function showWorkNote() {
  const reading = closeWaitsForFiles && shellWork.underWay.length === 0;
  const waiting = reading || ((shellWork.closing || lockWaiter) && shellWork.underWay.length > 0);
  $('closing').classList.toggle('hidden', !waiting);
  if (!waiting) return;
  $('closing-text').textContent = reading ? 'Anhänge werden noch gelesen …' : shellWork.underWay[0];
  $('closing-note').textContent = shellWork.closing || closeWaitsForFiles
    ? 'Das Fenster schließt danach.' : 'Danach wird gesperrt.';
}

// A change failed: when the close or the lock waited for it, the failure says that it stopped
// them. Its answer reaches the page before the shell's word that it ended, so this is still known.
function stoppedNote() {
  if (shellWork.closing || closeWaitsForFiles) return 'Das Fenster bleibt offen.';
  if (lockWaiter) return 'Nicht gesperrt.';
  return '';
}

// For a toast: the note after the failure's own text, which may end without a full stop.
function failureNote() {
  const note = stoppedNote();
  return note ? ' — ' + note : '';
}

// The failure in a dialog's error line, the note on a line of its own, scrolled into view: it may
// lie below a long list, and the dialog's buttons stay over its lower edge.
function showFailure(el, text) {
  const note = stoppedNote();
  el.textContent = text;
  if (note) el.append(document.createElement('br'), note);
  el.scrollIntoView({ block: 'center' });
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

// What a dismissal does to a dialog whose own code decides once it is built (a dialog holding
// typed input asks first).
const dismissers = new WeakMap();

// Counts the pointer's click sequences: the presses of one double (or triple) click share a number.
let pressSequence = 0;
document.addEventListener('mousedown', (e) => {
  if (e.detail <= 1) pressSequence++;
}, true);

// The click sequence in which a dialog last opened or closed. Its further presses (the second
// click of a double click) belong to what was there before: they select no word in the new dialog
// and reach nothing beneath a closed one (a mail would open and be marked read).
let dialogChangedIn = -1;
for (const type of ['mousedown', 'mouseup', 'click', 'dblclick']) {
  document.addEventListener(type, (e) => {
    if (e.detail <= 1 || pressSequence !== dialogChangedIn) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);
}

// A dialog above everything; a click on the dark backdrop (not inside the dialog) dismisses it:
// `dismiss` runs (or what `dismissers` holds for it), which by default removes it. A backdrop click
// only counts when its press went down on the backdrop in a click sequence begun after the dialog
// opened, so the second click of the double click that opened it never closes it. A click without
// a pointer (Escape sends one) always counts.
function overlay(html, dismiss) {
  const o = document.createElement('div');
  o.className = 'overlay';
  const m = document.createElement('div');
  m.className = 'modal';
  m.innerHTML = html;
  o.appendChild(m);
  const openedIn = pressSequence;
  let pressed = false;
  o.addEventListener('mousedown', (e) => {
    pressed = e.target === o && pressSequence !== openedIn;
    // A repeated press on the backdrop would select the dialog's nearest word.
    if (e.target === o && e.detail > 1) e.preventDefault();
  });
  o.addEventListener('click', (e) => {
    const counts = e.target === o && (e.detail === 0 || pressed);
    pressed = false;
    if (!counts) return;
    const dismissal = dismiss || dismissers.get(o);
    if (dismissal) dismissal();
    else o.remove();
  });
  document.body.appendChild(o);
  dialogChangedIn = pressSequence;
  dialogOpened(o);
  return o;
}

// A control whose click sends a request that stores something stays disabled until the answer
// is in, so a double click stores once; `caption`, when given, shows meanwhile. While the control
// is busy a further call does nothing. Resolves what `work` resolves.
async function whileBusy(control, work, caption) {
  if (!control || control.disabled) return undefined;
  const idle = control.textContent;
  control.disabled = true;
  if (caption) control.textContent = caption;
  try {
    return await work();
  } finally {
    control.disabled = false;
    if (caption) control.textContent = idle;
  }
}

// Enter in one of a dialog's one-line fields does what its main button does; a busy (disabled)
// button ignores it as it ignores a click.
function enterPresses(fields, button) {
  for (const field of fields) {
    field.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      button.click();
    });
  }
}

// Dialogs that hold typed input: a click on the backdrop, Escape and the window's close ask before
// the input goes.
const INPUT_QUESTION = 'Eingaben verwerfen?\n\nDer geschriebene Text geht verloren.';
const guardedDialogs = new Set();

// A test whether any field of the dialog differs from what it holds now (so called once it is
// filled); `also` adds what the fields do not show.
function fieldsChanged(o, also = () => false) {
  const value = (el) => {
    if (el.type === 'checkbox' || el.type === 'radio') return String(el.checked);
    if (el.type === 'file') return String(el.files ? el.files.length : 0);
    return el.value;
  };
  const opened = new Map([...o.querySelectorAll('input, textarea, select')].map((el) => [el, value(el)]));
  return () => [...opened].some(([el, was]) => value(el) !== was) || also();
}

// From now on the backdrop, Escape and the window's close ask `question` before the dialog goes
// while `changed()` holds; untouched it closes at once. Returns its close, which resolves true once
// the dialog is gone; a second request while the question is open waits for the same answer.
function guardTypedInput(o, changed, question = INPUT_QUESTION) {
  let closing = null;
  const close = () => {
    if (closing) return closing;
    if (!changed()) {
      o.remove();
      return Promise.resolve(true);
    }
    closing = confirmDialog(question, 'Verwerfen').then((discard) => {
      closing = null;
      if (discard) o.remove();
      return discard;
    });
    return closing;
  };
  guardedDialogs.add({ o, changed, close });
  dismissers.set(o, close);
  return close;
}

// The open dialogs holding typed input, the latest first.
function dialogsHoldingInput() {
  for (const g of guardedDialogs) if (!g.o.isConnected) guardedDialogs.delete(g);
  return [...guardedDialogs].filter((g) => g.changed()).reverse();
}

// Resolves true or false; the first click decides.
function confirmDialog(message, okText = 'Löschen') {
  return new Promise((resolve) => {
    let done = false;
    const o = overlay(
      `<p class="confirm-text">${esc(message)}</p>` +
      `<div class="rowbtns"><button id="cd-no" class="btn ghost">Abbrechen</button>` +
      `<button id="cd-yes" class="btn danger">${esc(okText)}</button></div>`, () => finish(false));
    const finish = (answer) => {
      if (done) return;
      done = true;
      o.remove();
      resolve(answer);
    };
    o.querySelector('#cd-no').addEventListener('click', () => finish(false));
    o.querySelector('#cd-yes').addEventListener('click', () => finish(true));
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
const FIRST_RUN_BUTTON = 'Tresor anlegen';
const FIRST_RUN_MISMATCH = 'Die beiden Passphrasen stimmen nicht überein.';
const FIRST_RUN_BLANK = 'Die Passphrase darf nicht nur aus Leerzeichen bestehen.';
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
  // While no vault exists the passphrase made now seals it: asked twice, so a typo never locks
  // the user out of the accounts set up next.
  firstRun = !hasStore;
  for (const id of ['ul-label2', 'ul-pass2']) $(id).classList.toggle('hidden', !firstRun);
  $('ul-btn').textContent = firstRun ? FIRST_RUN_BUTTON : 'Entsperren';
}

let firstRun = false;

// Enter in the first field of the first-run card goes on to the repetition.
function unlockFromFirstField() {
  if (firstRun && $('ul-pass').value && !$('ul-pass2').value) $('ul-pass2').focus();
  else unlockOnce();
}

// The key derivation takes a moment: a second Enter or click meanwhile would unlock (or create
// the vault) twice and open the main screen twice.
function unlockOnce() {
  return whileBusy($('ul-btn'), unlock);
}

async function unlock() {
  $('ul-err').textContent = '';
  const passphrase = $('ul-pass').value;  // exactly as typed
  if (!passphrase) return;
  if (firstRun) {
    if (!passphrase.trim()) {
      $('ul-err').textContent = FIRST_RUN_BLANK;
      return;
    }
    if ($('ul-pass2').value !== passphrase) {
      $('ul-err').textContent = FIRST_RUN_MISMATCH;
      $('ul-pass2').focus();
      return;
    }
  }
  let answer;
  try {
    answer = await api('POST', '/api/unlock', { passphrase });
  } catch (e) {
    $('ul-err').textContent = 'Passphrase falsch oder Tresor beschädigt.';
    return;
  }
  $('ul-pass').value = '';
  $('ul-pass2').value = '';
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
  location.reload();  // a close that waited for the reset is the shell's: it still closes
}

// Back to the unlock screen is always a reload: it drops every state, dialog and timer. The lock
// waits for the changes under way first, saying so; one that fails stops it, and says that too.
async function lockVault() {
  if (lockWaiter) return;
  if (shellWork.underWay.length > 0) {
    const go = await new Promise((resolve) => {
      lockWaiter = resolve;
      showWorkNote();
    });
    showWorkNote();
    if (!go) return;
  }
  try {
    await api('POST', '/api/lock');
  } catch (e) {
    return;
  }
  location.reload();
}

// ---- account list --------------------------------------------------------------------------

const LOGO_MAX_BYTES = 300 * 1024;

function renderAccounts() {
  const el = $('accts');
  if (accounts.length === 0) {
    el.innerHTML = '<p class="muted" style="font-size: 12px">Noch kein Konto.</p>';
    return;
  }
  let html = '';
  if (accounts.length > 1) {
    html += `<div class="acct${currentId === '__all__' ? ' active' : ''}"><div class="main" data-unified>` +
      '<div class="a"><span class="name" title="📥 Alle Konten">📥 Alle Konten</span></div>' +
      '<div class="b" title="Vereinter Posteingang">Vereinter Posteingang</div></div></div>';
  }
  // Names cut short by a narrow column show themselves whole as their tooltip.
  for (const a of accounts) {
    html += `<div class="acct${a.id === currentId ? ' active' : ''}">` +
      `<div class="main" data-sel="${esc(a.id)}"><div class="a"><span class="name" title="${esc(a.label)}">` +
      `${esc(a.label)}</span></div><div class="b" title="${esc(a.address)}">${esc(a.address)}</div></div>` +
      '<div class="acct-actions">' +
      `<button title="Bearbeiten" data-edit="${esc(a.id)}">✎</button>` +
      `<button title="Entfernen" data-del="${esc(a.id)}">🗑</button></div></div>`;
  }
  el.innerHTML = html;
  renderBadges();
  const byId = (id) => accounts.find((a) => a.id === id);
  el.querySelectorAll('[data-unified]').forEach((m) => m.addEventListener('click', () => loadUnified()));
  el.querySelectorAll('[data-sel]').forEach((m) =>
    m.addEventListener('click', () => selectAccount(m.getAttribute('data-sel'))));
  el.querySelectorAll('[data-edit]').forEach((b) => b.addEventListener('click', (e) => {
    e.stopPropagation();
    const a = byId(b.getAttribute('data-edit'));
    if (a) opener(() => openAddAccount(a))(e);
  }));
  el.querySelectorAll('[data-del]').forEach((b) => b.addEventListener('click', (e) => {
    e.stopPropagation();
    whileBusy(b, () => deleteAccount(b.getAttribute('data-del')));
  }));
}

// A new count changes the badges alone: the entries and their buttons stay the same elements, so
// a click under way while the poll answers still lands.
function renderBadges() {
  $('accts').querySelectorAll('[data-sel]').forEach((main) => {
    const id = main.getAttribute('data-sel');
    const unread = unreadByAccount ? Number(unreadByAccount[id]) || 0 : 0;
    const line = main.querySelector('.a');
    let badge = line.querySelector('.ubadge');
    if (!unread) {
      if (badge) badge.remove();
      return;
    }
    if (!badge) {
      badge = document.createElement('span');
      badge.className = 'ubadge';
      line.append(badge);
    }
    badge.textContent = String(unread);
  });
}

async function deleteAccount(id) {
  const a = accounts.find((x) => x.id === id);
  if (!a) return;
  const question = 'Konto „' + a.address + '" wirklich entfernen?\n' +
    '(Nur die lokale Konfiguration — dein Postfach auf dem Server bleibt.)';
  if (!(await confirmDialog(question, 'Entfernen'))) return;
  try {
    await api('DELETE', '/api/accounts', { id });
  } catch (e) {
    toast('Entfernen fehlgeschlagen: ' + e.message);
    return;
  }
  accounts = accounts.filter((x) => x.id !== id);
  if (currentId === id) {
    currentId = null;
    mailboxes = [];
    rows = [];
    $('rows').innerHTML = '';
    $('folders').innerHTML = '';
    $('read').innerHTML = '<p class="muted">Konto entfernt.</p>';
    $('list-title').textContent = 'Posteingang';
  }
  renderAccounts();
  toast('Konto entfernt');
}

// The answer of a successful test, as far as it tells something: the server's capability count
// for IMAP, the waiting messages for POP3.
function accountTestText(answer) {
  let detail = '';
  if (answer && Array.isArray(answer.capabilities)) {
    const n = answer.capabilities.length;
    detail = ` (${n} ${n === 1 ? 'Server-Fähigkeit' : 'Server-Fähigkeiten'})`;
  } else if (answer && typeof answer.count === 'number') {
    const n = answer.count;
    detail = ` (${n} ${n === 1 ? 'Nachricht' : 'Nachrichten'} auf dem Server)`;
  }
  return 'Verbindung OK' + detail + '. Gespeichert.';
}

function inLabel(protocol) {
  return protocol === 'pop3' ? 'POP3-Server (Posteingang)' : 'IMAP-Server (Posteingang)';
}

function openAddAccount(existing) {
  const edit = Boolean(existing);
  let savedId = edit ? existing.id : undefined;
  let logoData;  // undefined: unchanged; a data URI: new logo; null: remove
  let busy = false;
  const keyLine = edit && existing.hasPgp
    ? '<p class="muted" style="font-size: 12px; margin-top: 12px">🔑 PGP-Schlüssel für dieses Konto vorhanden.</p>'
    : '<label class="chk"><input type="checkbox" id="f-pgp" checked> Eigenen PGP-Schlüssel für dieses Konto erzeugen</label>';
  const o = overlay(
    `<h3>${edit ? 'Konto bearbeiten' : 'Konto hinzufügen'}</h3>` +
    '<label for="f-label">Anzeigename</label><input id="f-label" placeholder="Meine Domain">' +
    '<label for="f-addr">E-Mail-Adresse</label><input id="f-addr" placeholder="name@meine-domain.ch">' +
    '<label for="f-proto">Abrufprotokoll</label>' +
    '<select id="f-proto" class="btn outline" style="width: 100%; text-align: left">' +
    '<option value="imap">IMAP — E-Mails bleiben auf dem Server</option>' +
    '<option value="pop3">POP3 — herunterladen &amp; vom Server entfernen</option></select>' +
    '<label id="l-in" for="f-ihost"></label>' +
    '<div class="grid2"><input id="f-ihost" placeholder="imap.meine-domain.ch"><input id="f-iport"></div>' +
    '<label id="f-pop3keep-wrap" class="chk hidden"><input type="checkbox" id="f-pop3keep">' +
    ' Kopie auf dem Server belassen (nicht löschen)</label>' +
    '<label for="f-shost">SMTP-Server (Ausgang)</label>' +
    '<div class="grid2"><input id="f-shost" placeholder="smtp.meine-domain.ch"><input id="f-sport"></div>' +
    '<label for="f-user">Login-Name</label><input id="f-user" placeholder="name@meine-domain.ch">' +
    '<label for="f-pass">Passwort (App-Passwort)</label>' +
    `<input id="f-pass" type="password" autocomplete="new-password"${edit ? ' placeholder="leer lassen = unverändert"' : ''}>` +
    keyLine +
    '<hr class="sep">' +
    '<h3 style="font-size: 14px; margin: 0 0 4px">✍️ Absender &amp; Signatur</h3>' +
    '<label for="f-sig">Signatur (erscheint unter deinen Mails)</label>' +
    '<textarea id="f-sig" style="min-height: 70px" placeholder="Anna Muster&#10;Muster AG · +41 44"></textarea>' +
    '<label for="f-logo">Firmenlogo (optional, erscheint in der Signatur)</label>' +
    '<div class="logo-row"><input id="f-logo" type="file" accept="image/*">' +
    '<img id="f-logo-prev" class="logo-prev hidden" alt="">' +
    '<button id="f-logo-del" class="btn outline small hidden">Entfernen</button></div>' +
    '<p id="f-logo-note" class="muted" style="font-size: 12px; margin-top: 4px"></p>' +
    '<p id="f-err" class="err"></p>' +
    '<div class="rowbtns"><button id="f-test" class="btn ghost">Verbindung testen</button>' +
    '<button id="f-save" class="btn">Speichern</button></div>');
  const f = (id) => o.querySelector('#' + id);

  // Stored values go in through the DOM, character for character.
  const protocol = edit && existing.protocol === 'pop3' ? 'pop3' : 'imap';
  f('f-proto').value = protocol;
  f('l-in').textContent = inLabel(protocol);
  f('f-pop3keep-wrap').classList.toggle('hidden', protocol !== 'pop3');
  if (edit) {
    const incoming = protocol === 'pop3' ? existing.pop3 : existing.imap;
    const defPort = protocol === 'pop3' ? 995 : 993;
    f('f-label').value = existing.label || '';
    f('f-addr').value = existing.address || '';
    f('f-ihost').value = (incoming && incoming.host) || '';
    f('f-iport').value = String((incoming && incoming.port) || defPort);
    f('f-pop3keep').checked = protocol === 'pop3' && existing.pop3LeaveOnServer === true;
    f('f-shost').value = (existing.smtp && existing.smtp.host) || '';
    f('f-sport').value = String((existing.smtp && existing.smtp.port) || 587);
    f('f-user').value = existing.user || '';
    f('f-sig').value = existing.signature || '';
  } else {
    f('f-iport').value = '993';
    f('f-sport').value = '587';
  }
  // What a connection test stored is no longer lost by a close.
  let logoStored;
  const inputChanged = () => fieldsChanged(o, () => logoData !== logoStored);
  let changed = inputChanged();
  guardTypedInput(o, () => changed());
  if (edit && existing.hasLogo) {
    f('f-logo-prev').classList.remove('hidden');
    f('f-logo-del').classList.remove('hidden');
    f('f-logo-note').textContent = 'Logo vorhanden.';
    invoke('account_logo', { id: existing.id }).then((logo) => {
      if (typeof logo === 'string' && logo) f('f-logo-prev').src = logo;
    }, () => {});
  }

  f('f-proto').addEventListener('change', () => {
    const p = f('f-proto').value;
    f('l-in').textContent = inLabel(p);
    f('f-pop3keep-wrap').classList.toggle('hidden', p !== 'pop3');
    const port = f('f-iport').value.trim();
    if (port === '' || port === '993' || port === '995') f('f-iport').value = p === 'pop3' ? '995' : '993';
  });

  f('f-logo').addEventListener('change', () => {
    const file = f('f-logo').files && f('f-logo').files[0];
    if (!file) return;
    if (file.size > LOGO_MAX_BYTES) {
      f('f-logo-note').textContent = 'Logo zu groß (max. 300 KB).';
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      logoData = String(reader.result);
      f('f-logo-prev').src = logoData;
      f('f-logo-prev').classList.remove('hidden');
      f('f-logo-del').classList.remove('hidden');
      f('f-logo-note').textContent = 'Neues Logo gewählt.';
    };
    reader.readAsDataURL(file);
  });

  f('f-logo-del').addEventListener('click', () => {
    logoData = null;
    f('f-logo-prev').classList.add('hidden');
    f('f-logo-prev').removeAttribute('src');
    f('f-logo').value = '';
    f('f-logo-note').textContent = 'Logo wird entfernt.';
  });

  const body = () => {
    const p = f('f-proto').value === 'pop3' ? 'pop3' : 'imap';
    const addr = f('f-addr').value.trim();
    const sport = f('f-sport').value.trim();
    const ihost = f('f-ihost').value.trim();
    const iport = f('f-iport').value.trim();
    const b = {
      label: f('f-label').value.trim(),
      address: addr,
      protocol: p,
      smtp: { host: f('f-shost').value.trim(), port: sport, secure: sport === '465' },
      auth: { user: f('f-user').value.trim() || addr, pass: f('f-pass').value },
      generatePgp: Boolean(f('f-pgp') && f('f-pgp').checked),
      signature: f('f-sig').value,
    };
    if (savedId !== undefined) b.id = savedId;
    if (logoData !== undefined) b.logo = logoData;
    if (p === 'pop3') {
      b.pop3 = { host: ihost, port: iport, secure: iport !== '110' };
      b.pop3LeaveOnServer = f('f-pop3keep').checked;
      b.imap = { host: ihost, port: '993', secure: true };  // the router wants an IMAP host for every account
    } else {
      b.imap = { host: ihost, port: iport, secure: iport !== '143' };
    }
    return b;
  };

  // The saved account takes its place in the list (or joins it).
  const remember = (account) => {
    savedId = account.id;
    const i = accounts.findIndex((a) => a.id === account.id);
    if (i >= 0) accounts[i] = account;
    else accounts.push(account);
  };

  f('f-save').addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    f('f-save').disabled = true;
    f('f-err').textContent = '';
    let answer;
    try {
      answer = await api('POST', '/api/accounts', body());
    } catch (e) {
      f('f-err').style.color = '';  // a failure in the error colour, also after a test's success
      f('f-err').textContent = e.message;
      busy = false;
      f('f-save').disabled = false;
      return;
    }
    remember(answer.account);
    o.remove();
    renderAccounts();
    selectAccount(answer.account.id);
    toast(edit ? 'Konto aktualisiert' : 'Konto hinzugefügt');
  });

  f('f-test').addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    f('f-test').disabled = true;
    const status = f('f-err');
    status.style.color = '';
    status.textContent = 'Teste …';
    try {
      const saved = await api('POST', '/api/accounts', body());
      remember(saved.account);
      logoStored = logoData;
      changed = inputChanged();
      renderAccounts();
      const answer = await api('POST', '/api/accounts/test', { id: savedId });
      status.style.color = 'var(--ok)';
      status.textContent = accountTestText(answer);
      f('f-save').textContent = 'Fertig';
    } catch (e) {
      status.style.color = 'var(--danger)';
      status.textContent = 'Verbindung fehlgeschlagen: ' + e.message;
    }
    busy = false;
    f('f-test').disabled = false;
  });
  enterPresses(o.querySelectorAll('input:not([type="file"]):not([type="checkbox"])'), f('f-save'));
  return o;
}

// ---- folders and messages ------------------------------------------------------------------

const ALL_ACCOUNTS = '__all__';
const PICK_MESSAGE = '<p class="muted">Wähle eine Nachricht.</p>';
const INBOX_ENTRY = { path: 'INBOX', name: 'Posteingang', specialUse: '\\Inbox' };

// Keyed by the folder's specialUse; a Map, so that no folder text can name an inherited member.
const FOLDER_META = new Map([
  ['\\Inbox', { name: 'Posteingang', icon: '📥', order: 0 }],
  ['\\Sent', { name: 'Gesendet', icon: '📤', order: 1 }],
  ['\\Drafts', { name: 'Entwürfe', icon: '📝', order: 2 }],
  ['\\Archive', { name: 'Archiv', icon: '🗄️', order: 3 }],
  ['\\Junk', { name: 'Spam', icon: '⚠️', order: 4 }],
  ['\\Trash', { name: 'Papierkorb', icon: '🗑️', order: 5 }],
]);

// Every list, unified and search request takes the next number; an answer fills the list only
// while its number is the newest, so a late answer never shows rows of a view the user has left
// (their uids would be opened and acted on in the wrong account or folder).
let listGeneration = 0;
// Whether the open folder's last answer was full, so that it holds more than was asked for: rows
// removed from the list since (the reader's delete and move) leave that as it is.
let folderHasMore = false;
// Likewise for opening an account or the unified inbox: a late folder list or a finished POP3
// fetch of a view already left goes no further.
let viewGeneration = 0;
// The unified inbox's rows as last answered; `rows` holds the part that the search field lets
// through. `unifiedShown` is what the last filter put into `rows`, so that a row the reader has
// removed from `rows` since is dropped here too and does not come back with the next filter.
let unifiedAll = [];
let unifiedShown = [];

function folderLabel(mb) {
  const meta = mb ? FOLDER_META.get(mb.specialUse) : undefined;
  if (meta) return { ...meta };
  return { icon: '📁', name: mb && mb.name != null ? String(mb.name) : '', order: 10 };
}

function currentFolderName() {
  const mb = mailboxes.find((m) => m && m.path === currentMailbox);
  return mb ? folderLabel(mb).name : 'Posteingang';
}

function accountById(id) {
  return accounts.find((a) => a.id === id);
}

// Never fails: a failed fetch is a toast, and the list then shows what the local store holds.
async function syncIfPop3(id) {
  const a = accountById(id);
  if (!a || a.protocol !== 'pop3') return;
  try {
    const answer = await api('POST', '/api/pop3/sync', { id });
    const n = Number(answer && answer.new) || 0;
    if (n > 0) toast(`${n} neue Nachricht${n === 1 ? '' : 'en'} abgerufen`);
  } catch (e) {
    toast('Abrufen fehlgeschlagen: ' + e.message);
  }
}

async function selectAccount(id) {
  const view = ++viewGeneration;
  listGeneration++;  // an answer still under way belongs to the view being left
  currentId = id;
  currentMailbox = 'INBOX';
  currentLimit = 40;
  renderAccounts();
  // The previous view's rows go out of reach now: a click on one would open its uid in this account.
  showListLoading();
  $('folders').innerHTML = '<h3>Ordner</h3><p class="muted" style="font-size: 12px; padding: 4px 10px">Lade …</p>';
  let list;
  try {
    const answer = await api('GET', '/api/mailboxes?id=' + encodeURIComponent(id));
    list = answer && Array.isArray(answer.mailboxes) ? answer.mailboxes : null;
  } catch (e) {
    list = null;
  }
  if (view !== viewGeneration) return;
  mailboxes = list || [{ ...INBOX_ENTRY }];
  renderFolders();
  await syncIfPop3(id);
  if (view !== viewGeneration) return;
  await loadMessages();
}

function renderFolders() {
  const el = $('folders');
  if (currentId === null) {
    el.innerHTML = '';
    return;
  }
  const entries = mailboxes.map((mb) => ({ mb, ...folderLabel(mb) }));
  entries.sort((a, b) => a.order - b.order || a.name.localeCompare(b.name));
  el.innerHTML = '<h3>Ordner</h3>' + entries.map((e) =>
    `<div class="folder${e.mb.path === currentMailbox ? ' active' : ''}" data-mb="${esc(e.mb.path)}">` +
    `<span class="icon">${e.icon}</span><span class="name" title="${esc(e.name)}">${esc(e.name)}</span></div>`).join('');
  el.querySelectorAll('.folder').forEach((node, i) => {
    node.addEventListener('click', () => selectMailbox(entries[i].mb.path));
  });
}

async function selectMailbox(path) {
  currentMailbox = path;
  currentLimit = 40;
  renderFolders();
  await loadMessages();
}

// A list that is replaced starts at its top.
function showListLoading() {
  $('rows').innerHTML = '<div class="loading"><span class="spinner"></span> Nachrichten werden geladen …</div>';
  $('rows').scrollTop = 0;
}

function showListError(message) {
  $('rows').innerHTML = `<p class="err" style="padding: 14px">${esc(message)}</p>`;
}

function showRowsNote(html) {
  $('rows').innerHTML = `<p class="muted" style="padding: 14px">${html}</p>`;
  $('rows').scrollTop = 0;
}

// Empties the search field and drops a search still waiting for its delay.
function resetSearchField() {
  $('q-search').value = '';
  $('q-clear').classList.add('hidden');
  clearTimeout(searchTimer);
  searchTimer = undefined;
}

function folderListPath() {
  return `/api/inbox?id=${encodeURIComponent(currentId)}&mailbox=${encodeURIComponent(currentMailbox)}` +
    `&limit=${encodeURIComponent(currentLimit)}`;
}

async function loadMessages() {
  if (currentId === null) return;
  if (currentId === ALL_ACCOUNTS) {
    await loadUnified();
    return;
  }
  resetSearchField();
  const acct = accountById(currentId);
  $('list-title').textContent = currentFolderName() + ' · ' + (acct ? acct.address || '' : '');
  $('read').innerHTML = PICK_MESSAGE;
  showListLoading();
  await requestRows(folderListPath(), renderRows);
}

// "Mehr laden": the next 40 rows below the last one shown, added under it. The folder lists
// highest UID first, so those are the rows of a lower UID than the last one shown, whether or not
// that one is still there; mail that arrived meanwhile sits above and stays out, and the list is
// asked for again with room for it while the answer came short of 40 such rows and the folder has
// more. The rows shown keep their objects (the open message acts on its own), the reader and the
// scroll position stay; a failure leaves the list as it is.
async function loadMore() {
  const before = rows;
  const known = new Set(before.map((r) => r.uid));
  const anchor = before.length ? Number(before[before.length - 1].uid) : Infinity;
  let added = null;
  let answered = currentLimit;  // the limit of the last answer taken
  let limit = currentLimit + 40;
  for (let tries = 0; tries < 3; tries++) {
    currentLimit = limit;
    let answer = null;
    let failure = null;
    // The rows drawn stay in `rows` until the end: a click meanwhile opens the row it shows.
    await requestRows(folderListPath(), () => {
      answer = rows;
      rows = before;
    }, (message) => { failure = message; });
    if (failure !== null) {
      currentLimit = answered;
      if (added === null) {
        toast('Fehlgeschlagen: ' + failure);
        return;
      }
      break;  // what the earlier answer brought is shown
    }
    if (answer === null) return;  // the user went on to another view meanwhile
    answered = limit;
    added = answer.filter((r) => Number(r.uid) < anchor && !known.has(r.uid));
    if (added.length >= 40 || !folderHasMore) break;
    limit = answer.length - added.length + 40;
  }
  rows = before.concat(added);
  const el = $('rows');
  const at = el.scrollTop;
  renderRows();
  el.scrollTop = at;
}

// One list request under the next generation: its rows go into `rows` and `show` draws them,
// unless a newer request was sent meanwhile; a failure goes to `failed`, by default in place of
// the rows.
async function requestRows(path, show, failed = showListError) {
  const generation = ++listGeneration;
  const asked = currentLimit;
  searchShown = null;
  try {
    const answer = await api('GET', path);
    if (generation !== listGeneration) return;
    rows = answer && Array.isArray(answer.messages) ? answer.messages : [];
    // Past the router's cap (the 500 newest) an answer comes short and ends the list: nothing
    // older can be asked for.
    folderHasMore = rows.length >= asked;
    show();
  } catch (e) {
    if (generation !== listGeneration) return;
    failed(e.message);
  }
}

function loadInbox() {
  return loadMessages();
}

function rowHtml(m, i) {
  const star = m.flagged === true ? '⭐ ' : '';
  const account = m.acctLabel ? `<span class="muted" style="font-size: 11px">[${esc(m.acctLabel)}] </span>` : '';
  const chips = Array.isArray(m.keywords) ? m.keywords.map((k) => ` <span class="kw">${esc(k)}</span>`).join('') : '';
  const open = shown && shown.row === m ? ' active' : '';
  return `<div class="row${m.seen === false ? ' unread' : ''}${open}" data-i="${i}" tabindex="0">` +
    `<div class="top"><span class="from">${star}${esc(m.from)}</span><span class="date">${esc(fmtDate(m.date))}</span></div>` +
    `<div class="subj"><span class="subj-text">${account}${esc(m.subject)}</span>${chips}</div></div>`;
}

// The most hits an IMAP search answers with (the router's limit).
const SEARCH_MAX_HITS = 50;
const SEARCH_CAPPED = `Nur die ersten ${SEARCH_MAX_HITS} Treffer werden angezeigt.`;
// While search hits are listed: their query and whether the server's answer was full.
let searchShown = null;

function renderRows() {
  const el = $('rows');
  if (rows.length === 0) {
    showRowsNote('Keine Nachrichten.');
    return;
  }
  let html = rows.map(rowHtml).join('');
  // "Mehr laden" would leave the hits for the folder: under search results it is not offered.
  const more = currentId !== null && currentId !== ALL_ACCOUNTS && !searchShown && folderHasMore;
  if (searchShown && searchShown.capped) html += `<p id="q-capped" class="muted" style="padding: 10px 14px">${esc(SEARCH_CAPPED)}</p>`;
  if (more) {
    html += '<button id="load-more" class="btn ghost sm" style="width: calc(100% - 20px); margin: 10px">Mehr laden …</button>';
  }
  el.innerHTML = html;
  el.querySelectorAll('.row').forEach((node) => {
    node.addEventListener('click', () => openMessage(Number(node.dataset.i), node));
  });
  if (more) {
    const button = $('load-more');
    button.addEventListener('click', () => whileBusy(button, loadMore, 'Lade …'));
  }
}

// Newest first by the date text as the web view reads it; an unreadable date goes last (also
// behind dates before 1970), rows of equal dates keep the answer's order.
function sortByDate(list) {
  const key = (r) => {
    const t = Date.parse(r && r.date);
    return Number.isNaN(t) ? -Infinity : t;
  };
  return list.map((r, i) => ({ r, i, k: key(r) }))
    .sort((a, b) => (a.k === b.k ? a.i - b.i : (b.k > a.k ? 1 : -1)))
    .map((x) => x.r);
}

async function loadUnified() {
  const view = ++viewGeneration;
  const generation = ++listGeneration;
  currentId = ALL_ACCOUNTS;
  currentMailbox = 'INBOX';
  mailboxes = [];
  renderAccounts();
  $('folders').innerHTML = '';
  resetSearchField();
  $('list-title').textContent = '📥 Alle Konten';
  $('read').innerHTML = PICK_MESSAGE;
  showListLoading();
  await Promise.all(accounts.filter((a) => a.protocol === 'pop3').map((a) => syncIfPop3(a.id)));
  if (view !== viewGeneration || generation !== listGeneration) return;
  await requestRows('/api/unified', () => {
    unifiedAll = sortByDate(rows);
    unifiedShown = [];
    // Typed while the inbox was loading: the filter applies to the new rows at once.
    filterUnified($('q-search').value.trim());
  });
}

// The search of the unified inbox: the rows already shown whose sender, subject or account label
// holds the query, without asking the router (its search serves one account and folder).
function filterUnified(query) {
  const still = new Set(rows);
  unifiedAll = unifiedAll.filter((r) => still.has(r) || !unifiedShown.includes(r));
  const needle = query.toLowerCase();
  const hit = (r) => [r.from, r.subject, r.acctLabel].some((t) => String(t == null ? '' : t).toLowerCase().includes(needle));
  rows = needle ? unifiedAll.filter(hit) : unifiedAll.slice();
  unifiedShown = rows.slice();
  if (needle && rows.length === 0) showRowsNote(`Keine Treffer für „${esc(query)}“.`);
  else renderRows();
}

function runSearch() {
  const query = $('q-search').value.trim();
  $('q-clear').classList.toggle('hidden', !query);
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    searchTimer = undefined;
    searchNow(query);
  }, 350);
}

async function searchNow(query) {
  if (currentId === null) return;
  if (!query) {
    await loadMessages();
    return;
  }
  $('read').innerHTML = PICK_MESSAGE;
  if (currentId === ALL_ACCOUNTS) {
    filterUnified(query);
    return;
  }
  showRowsNote('Suche …');
  const params = `id=${encodeURIComponent(currentId)}&mailbox=${encodeURIComponent(currentMailbox)}` +
    `&q=${encodeURIComponent(query)}`;
  const account = accountById(currentId);
  await requestRows('/api/search?' + params, () => {
    searchShown = { capped: Boolean(account && account.protocol !== 'pop3') && rows.length >= SEARCH_MAX_HITS };
    if (rows.length === 0) showRowsNote(`Keine Treffer für „${esc(query)}“.`);
    else renderRows();
  });
}

function clearSearch() {
  resetSearchField();
  loadMessages();
}

async function refreshList() {
  if (currentId === null) return;
  await syncIfPop3(currentId);
  await loadInbox();
}

// ---- reader --------------------------------------------------------------------------------
// The reading pane. Each opened message fixes its context (row, account, folder, uid, trash
// flag) once; every action of that pane acts on it, whatever the list does meanwhile.

const LABEL_PRESETS = ['Wichtig', 'Spaeter', 'Erledigt', 'Privat', 'Geschaeftlich'];
const MAIL_FRAME_STYLE = 'body{font:14px/1.55 -apple-system,BlinkMacSystemFont,sans-serif;color:#111;margin:10px;' +
  'word-wrap:break-word;overflow-wrap:anywhere}img{max-width:100%;height:auto}a{color:#2f9e57}' +
  'table{max-width:100%!important}blockquote{border-left:3px solid #ddd;margin:0;padding-left:10px;color:#555}';
// The frame's own policy: nothing remote loads until the user asks for the images, and even then
// only images (the page's policy applies on top of it, as the frame inherits it).
const MAIL_FRAME_CSP = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";
const MAIL_FRAME_CSP_IMAGES = "default-src 'none'; style-src 'unsafe-inline'; img-src data: http: https:";

let shown = null;       // the context of the message the pane shows, or null
let openCounter = 0;    // only the latest opening may draw the pane

function readerPlaceholder(text) {
  shown = null;
  $('read').innerHTML = `<p class="muted">${esc(text)}</p>`;
}

function mailFrameDoc(html, withImages) {
  return '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${withImages ? MAIL_FRAME_CSP_IMAGES : MAIL_FRAME_CSP}">` +
    `<style>${MAIL_FRAME_STYLE}</style></head><body>${html}</body></html>`;
}

// The mail's HTML with the blocked sources put back, parsed inertly (nothing loads or runs).
function withRemoteImages(html) {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  for (const el of doc.querySelectorAll('[data-remote]')) {
    el.setAttribute('src', el.getAttribute('data-remote'));
    el.removeAttribute('data-remote');
  }
  for (const el of doc.querySelectorAll('[data-remote-bg]')) {
    el.setAttribute('background', el.getAttribute('data-remote-bg'));
    el.removeAttribute('data-remote-bg');
  }
  return doc.body.innerHTML;
}

// "Name <a@b>" -> "a@b"; otherwise the whole entry; trimmed and lower-cased.
function addressOf(entry) {
  const s = String(entry || '');
  const m = /<([^>]+)>/.exec(s);
  return (m ? m[1] : s).trim().toLowerCase();
}

// The To and Cc addresses without the account's own and the sender's. A quoted local part may
// hold a comma ("a,b"@x), so the list is split as the engine reads it.
function replyAllCc(message, ownAddress) {
  const own = String(ownAddress || '').toLowerCase();
  const sender = addressOf(message.from);
  return addressEntries(String(message.recipients || '')).map((e) => e.text)
    .filter((p) => addressOf(p) !== own && addressOf(p) !== sender)
    .join(', ');
}

function sizeKb(bytes) {
  return Math.max(1, Math.round((Number(bytes) || 0) / 1024));
}

function accountOf(id) {
  return accounts.find((a) => a.id === id);
}

function openMessage(i, el) {
  const row = rows[i];
  if (!row) return;
  for (const r of document.querySelectorAll('.row')) r.classList.remove('active');
  if (el) el.classList.add('active');
  const mailbox = row.mailbox || currentMailbox;
  const entry = mailboxes.find((mb) => mb.path === mailbox);
  const acct = row.acct || currentId;
  const account = accountOf(acct);
  const ctx = {
    row, acct, mailbox, uid: row.uid,
    trash: Boolean(entry && entry.specialUse === '\\Trash'),
    pop3: Boolean(account && account.protocol === 'pop3'),
  };
  const ticket = ++openCounter;
  shown = null;
  $('read').innerHTML = '<div class="loading"><span class="spinner"></span>Nachricht wird geöffnet …</div>';
  const query = `id=${encodeURIComponent(acct)}&mailbox=${encodeURIComponent(mailbox)}` +
    `&uid=${encodeURIComponent(row.uid)}`;
  api('GET', '/api/message?' + query).then((answer) => {
    if (ticket !== openCounter) return;
    if (row.seen === false) ownUnreadChange(acct, mailbox, -1);  // opening marked it read
    row.seen = true;
    if (el) el.classList.remove('unread');
    ctx.message = (answer && answer.message) || {};
    shown = ctx;
    drawMessage(ctx);
  }, (e) => {
    if (ticket !== openCounter) return;
    $('read').innerHTML = `<p class="err">${esc(e.message)}</p>`;
  });
}

function starCaption(flagged) {
  return flagged ? '⭐ Markiert' : '☆ Markieren';
}

// What the button does next: an unread message is marked read, a read one unread.
function seenCaption(seen) {
  return seen === false ? 'Als gelesen' : 'Als ungelesen';
}

// The new-mail poll counts the unread messages of every inbox; a change the page itself makes
// there moves the poll's baseline with it, so that only arrivals are announced as new mail, and
// the account's badge at once rather than at the next poll.
function ownUnreadChange(acct, mailbox, delta) {
  if (mailbox !== 'INBOX') return;
  if (lastUnseen !== null) lastUnseen = Math.max(0, lastUnseen + delta);
  const count = unreadByAccount ? unreadByAccount[acct] : undefined;
  if (typeof count !== 'number') return;  // not counted yet: the first poll brings it
  unreadByAccount[acct] = Math.max(0, count + delta);
  renderBadges();
}

// POP3 messages are deleted from the local store for good, and the button says so.
function deleteForGood(ctx) {
  return ctx.trash || ctx.pop3;
}

function drawMessage(ctx) {
  const m = ctx.message;
  const moveOptions = mailboxes.filter((mb) => mb.path !== ctx.mailbox).map((mb) => {
    const label = typeof folderLabel === 'function' ? folderLabel(mb) : { icon: '📁', name: mb.name || mb.path };
    return `<option value="${esc(mb.path)}">${esc(label.icon)} ${esc(label.name)}</option>`;
  }).join('');
  const date = m.date ? new Date(m.date) : null;
  const dateText = date && !Number.isNaN(date.getTime()) ? date.toLocaleString('de-CH') : '';
  const html = typeof m.html === 'string' ? m.html : '';
  const attachments = Array.isArray(m.attachments) ? m.attachments : [];
  let bodyHtml;
  if (html) {
    bodyHtml = (html.includes('data-remote')
      ? '<button id="load-imgs" class="btn outline small" style="margin: 2px 0 8px">🖼 Externe Bilder laden</button>'
      : '') +
      '<iframe id="mail-frame" sandbox="allow-same-origin" ' +
      'style="width: 100%; border: 0; background: #fff; border-radius: 8px; min-height: 120px"></iframe>';
  } else {
    bodyHtml = `<div class="rb">${esc(m.body)}</div>`;
  }
  let attHtml = '';
  if (attachments.length > 0) {
    attHtml = '<div style="margin-top: 12px"><div class="muted" style="font-size: 12px; margin-bottom: 4px">📎 Anhänge</div>' +
      attachments.map((a, ix) => {
        const open = a.isImage === true
          ? `<button class="btn outline small att-prev" data-ix="${esc(ix)}">👁 ${esc(a.name)}</button>`
          : `<span class="btn outline small" style="cursor: default">📄 ${esc(a.name)} (${esc(sizeKb(a.size))} KB)</span>`;
        return '<span style="display: inline-flex; gap: 2px; margin: 2px 6px 2px 0">' + open +
          `<button class="btn outline small att-save" data-ix="${esc(ix)}" title="Speichern">💾</button></span>`;
      }).join('') + '<div id="att-preview"></div></div>';
  }
  $('read').innerHTML =
    '<div class="msgactions">' +
    '<button id="a-reply" class="btn small">↩︎ Antworten</button>' +
    '<button id="a-replyall" class="btn outline small">↩︎↩︎ Allen</button>' +
    '<button id="a-forward" class="btn outline small">↪️ Weiterleiten</button>' +
    '<button id="a-event" class="btn outline small">📅 Als Termin</button>' +
    '<button id="a-task" class="btn outline small">☑ Als Aufgabe</button>' +
    `<button id="a-star" class="btn outline small">${starCaption(ctx.row.flagged)}</button>` +
    // A POP3 message lives in the local store alone: folders and labels are the server's.
    (ctx.pop3 ? '' : '<button id="a-junk" class="btn outline small">🚫 Junk</button>') +
    (ctx.pop3 ? '' : '<button id="a-label" class="btn outline small">🏷️ Label</button>') +
    '<button id="a-contact" class="btn outline small">＋ Kontakt</button>' +
    `<button id="a-seen" class="btn outline small">${seenCaption(ctx.row.seen)}</button>` +
    (ctx.pop3 ? '' : '<button id="a-archive" class="btn outline small">🗄️ Archivieren</button>') +
    `<button id="a-del" class="btn outline small">${deleteForGood(ctx) ? '❌ Endgültig löschen' : '🗑️ Löschen'}</button>` +
    (ctx.pop3 ? '' : `<select id="a-move" class="btn outline small"><option value="">📁 Verschieben …</option>${moveOptions}</select>`) +
    '</div>' +
    `<h3 style="margin: 0 0 4px">${m.subject ? esc(m.subject) : '(kein Betreff)'}` +
    `${m.encrypted === true ? ' <span class="badge">🔓 entschlüsselt</span>' : ''}</h3>` +
    `<p class="rh">Von: <b style="color: var(--text)">${esc(m.from)}</b></p>` +
    `<p class="rh">An: ${esc(m.to)}</p>` +
    `<p class="rh">${esc(dateText)}</p>` +
    bodyHtml + attHtml;
  if (html) showMailFrame(html);
  wireMessage(ctx);
}

// The address a mail's link names, if it is one a click may follow: an absolute http(s) or mailto
// address as written, or a "#fragment" of the mail itself (other relative ones would resolve
// against the page and stay inert).
function linkTarget(href) {
  const written = String(href).trim();
  if (written.startsWith('#')) return { fragment: written.slice(1) };
  let url;
  try {
    url = new URL(written);
  } catch (e) {
    return null;
  }
  if (url.protocol === 'http:' || url.protocol === 'https:') return { web: url.href };
  if (url.protocol === 'mailto:') {
    let to = url.pathname;
    try {
      to = decodeURIComponent(to);
    } catch (e) {
      // kept as written
    }
    return { mailto: to, ...mailtoFields(url.search) };
  }
  return null;
}

// RFC 6068: of a mailto link's fields only `subject` and `body` fill the new message (the first of
// each, names in any case); cc, bcc, to, attach and the rest are dropped, so that a link never adds
// a recipient or a file the user does not see. Control characters go, but the body's line breaks.
function mailtoFields(search) {
  const fields = {};
  for (const part of String(search || '').replace(/^\?/, '').split('&')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    const name = part.slice(0, eq).toLowerCase();
    if ((name !== 'subject' && name !== 'body') || fields[name] !== undefined) continue;
    const value = percentDecode(part.slice(eq + 1));
    fields[name] = name === 'body'
      ? value.replace(/\r\n?/g, '\n').replace(/[^\P{Cc}\n]/gu, '')
      : value.replace(/\p{Cc}/gu, '');
  }
  return fields;
}

// %XX runs as UTF-8 ("+" is no blank in a mailto link); a lone "%" stays, bytes that are no UTF-8
// become U+FFFD rather than losing the whole text.
function percentDecode(text) {
  return text.replace(/(?:%[0-9A-Fa-f]{2})+/g, (run) => {
    const bytes = new Uint8Array(run.length / 3);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(run.slice(i * 3 + 1, i * 3 + 3), 16);
    return new TextDecoder('utf-8').decode(bytes);
  });
}

// A click on a link of the mail: the view itself never follows it. A web address goes to the
// desktop's browser through the shell, a mailto address into a new message; others stay inert.
function followMailLink(event) {
  const a = event.target && event.target.closest ? event.target.closest('a[href]') : null;
  if (!a) return;
  event.preventDefault();
  if (event.type !== 'click' || event.button !== 0) return;
  const target = linkTarget(a.getAttribute('href'));
  if (!target) return;
  if (target.fragment !== undefined) {
    scrollMailTo(target.fragment);
    return;
  }
  if (target.mailto !== undefined) {
    mailLinkFromShell(a.getAttribute('href'), null);
    return;
  }
  invoke('open_link', { url: target.web }).catch((e) => toast('Fehlgeschlagen: ' + errorText(e)));
}

// The window's shell sees a click on a mail's link where the page cannot (in WebKit a frame
// sandboxed without scripts runs no listener, not even the page's): a mailto address comes here
// to open a new message, a "#fragment" to scroll the mail, a web address only when the desktop
// could not open it.
function mailLinkFromShell(href, error) {
  if (error) {
    toast('Fehlgeschlagen: ' + errorText(error));
    return;
  }
  const target = linkTarget(href);
  if (target && target.fragment !== undefined) scrollMailTo(target.fragment);
  if (target && target.mailto !== undefined) {
    const prefill = { mailto: true, to: target.mailto, subject: target.subject, body: target.body };
    handToCompose(shown ? { ...prefill, acct: shown.acct } : prefill);
  }
}

// Scrolls the reading pane to the mail's anchor that a fragment names, found as a browser finds
// it: the element with that id, else the <a> of that name, first as written, then decoded; an
// empty fragment or "top" is the mail's start. The page does it, as the frame has no script.
function scrollMailTo(fragment) {
  const frame = $('mail-frame');
  const doc = frame && frame.contentDocument;
  if (!doc) return;
  const names = [fragment];
  try {
    names.push(decodeURIComponent(fragment));
  } catch (e) {
    // only as written
  }
  for (const name of names) {
    const el = doc.getElementById(name) || [...doc.getElementsByName(name)].find((x) => x.localName === 'a');
    if (el) {
      el.scrollIntoView({ block: 'start' });
      return;
    }
  }
  if (fragment === '' || fragment.toLowerCase() === 'top') frame.scrollIntoView({ block: 'start' });
}

function showMailFrame(html) {
  const frame = $('mail-frame');
  const fit = () => {
    try {
      frame.style.height = (frame.contentDocument.body.scrollHeight + 24) + 'px';
    } catch (e) {
      // the frame keeps its height
    }
  };
  const watchLinks = () => {
    try {
      frame.contentDocument.addEventListener('click', followMailLink);
      frame.contentDocument.addEventListener('auxclick', followMailLink);
    } catch (e) {
      // no document to watch: its links stay inert under the sandbox
    }
  };
  frame.addEventListener('load', fit);
  frame.addEventListener('load', watchLinks);
  frame.srcdoc = mailFrameDoc(html, false);  // a DOM property: the mail's text is never attribute text
  const button = $('load-imgs');
  if (!button) return;
  button.addEventListener('click', () => {
    try {
      // A new document with the sources restored under a policy that admits images: changing the
      // blocked document in place would keep its policy.
      frame.srcdoc = mailFrameDoc(withRemoteImages(html), true);
      button.classList.add('hidden');
      setTimeout(fit, 400);
    } catch (e) {
      // the images stay blocked
    }
  });
}

// Every action of the pane is busy until its answer: a double click acts once.
function readerWire(id, handler) {
  const el = $(id);
  if (el) el.addEventListener('click', () => whileBusy(el, handler));
}

function wireMessage(ctx) {
  const m = ctx.message;
  const acctPrefill = { from: m.from, acct: ctx.acct };
  const quotePrefill = { quote: m.body, date: m.date };
  const thread = { inReplyTo: m.messageId, references: m.references };
  readerWire('a-reply', () => handToCompose({ to: m.from, subject: m.subject, ...quotePrefill, ...acctPrefill, ...thread }));
  readerWire('a-replyall', () => {
    const own = (accountOf(ctx.acct) || {}).address;
    handToCompose({ to: m.from, cc: replyAllCc(m, own), subject: m.subject, ...quotePrefill, ...acctPrefill, ...thread });
  });
  readerWire('a-forward', () => handToCompose({ forward: true, subject: m.subject, quote: m.body, ...acctPrefill,
    attachments: m.attachments, source: messageBody(ctx, {}) }));
  readerWire('a-event', () => {
    if (typeof openEventFromMessage === 'function') openEventFromMessage(m);
  });
  readerWire('a-task', () => {
    if (typeof openTaskFromMessage === 'function') openTaskFromMessage(m);
  });
  readerWire('a-star', () => toggleStar(ctx));
  readerWire('a-seen', () => toggleSeen(ctx));
  readerWire('a-junk', () => msgAction('junk', undefined, ctx));
  readerWire('a-archive', () => msgAction('archive', undefined, ctx));
  readerWire('a-del', () => msgAction('delete', ctx.trash, ctx));
  readerWire('a-label', () => openLabels(ctx));
  readerWire('a-contact', () => addSenderToContacts(ctx));
  const move = $('a-move');
  if (move) {
    move.addEventListener('change', () => {
      const target = move.value;
      move.value = '';
      if (target) msgAction('move', target, ctx);
    });
  }
  for (const b of document.querySelectorAll('#read .att-prev')) {
    b.addEventListener('click', () => previewAttachment(ctx, Number(b.dataset.ix)));
  }
  for (const b of document.querySelectorAll('#read .att-save')) {
    b.addEventListener('click', () => whileBusy(b, () => saveAttachment(ctx, Number(b.dataset.ix)), '💾 Speichere …'));
  }
}

// Compose is its own screen's; the prefill carries the message's own account as `acct`.
function handToCompose(prefill) {
  if (typeof openCompose === 'function') openCompose(prefill);
}

function messageBody(ctx, more) {
  return { id: ctx.acct, mailbox: ctx.mailbox, uid: ctx.uid, ...more };
}

function redrawRows() {
  if (typeof renderRows === 'function') renderRows();
}

async function toggleStar(ctx = shown) {
  if (!ctx) return;
  const flagged = !ctx.row.flagged;
  try {
    await api('POST', '/api/message/star', messageBody(ctx, { flagged }));
  } catch (e) {
    toast('Fehlgeschlagen: ' + e.message + failureNote());
    return;
  }
  ctx.row.flagged = flagged;
  redrawRows();
  if (ctx === shown && $('a-star')) $('a-star').textContent = starCaption(flagged);
  toast(flagged ? 'Markiert ⭐' : 'Markierung entfernt');
}

async function toggleSeen(ctx = shown) {
  if (!ctx) return;
  const seen = !ctx.row.seen;
  try {
    await api('POST', '/api/message/flag', messageBody(ctx, { seen }));
  } catch (e) {
    toast('Fehlgeschlagen: ' + e.message + failureNote());
    return;
  }
  ctx.row.seen = seen;
  ownUnreadChange(ctx.acct, ctx.mailbox, seen ? -1 : 1);
  redrawRows();
  if (ctx === shown && $('a-seen')) $('a-seen').textContent = seenCaption(seen);
  toast(seen ? 'Als gelesen markiert' : 'Als ungelesen markiert');
}

function openLabels(ctx) {
  const had = Array.isArray(ctx.row.keywords) ? ctx.row.keywords : [];
  const o = overlay('<h3>🏷️ Schlagwörter</h3>' +
    LABEL_PRESETS.map((p) =>
      `<label class="chk"><input type="checkbox" data-lbl="${esc(p)}"${had.includes(p) ? ' checked' : ''}> ${esc(p)}</label>`)
      .join('') +
    '<div class="rowbtns"><button id="lbl-close" class="btn">Fertig</button></div>');
  o.querySelector('#lbl-close').addEventListener('click', () => o.remove());
  for (const box of o.querySelectorAll('input[data-lbl]')) {
    box.addEventListener('change', () => whileBusy(box, async () => {
      const label = box.dataset.lbl;
      const on = box.checked;
      try {
        await api('POST', '/api/message/label', messageBody(ctx, { label, on }));
      } catch (e) {
        box.checked = !on;
        toast('Fehlgeschlagen: ' + e.message + failureNote());
        return;
      }
      const list = Array.isArray(ctx.row.keywords) ? ctx.row.keywords : [];
      if (on) {
        if (!list.includes(label)) list.push(label);
        ctx.row.keywords = list;
      } else {
        ctx.row.keywords = list.filter((k) => k !== label);
      }
      redrawRows();
      toast(`„${label}“` + (on ? ' hinzugefügt' : ' entfernt'));
    }));
  }
}

async function addSenderToContacts(ctx) {
  const from = String(ctx.message.from || '');
  // "Name <>" names no address at all.
  const email = /<\s*>/.test(from) && !/<[^>]+>/.test(from) ? '' : addressOf(from);
  if (!email) {
    toast('Keine Adresse gefunden');
    return;
  }
  const name = from.replace(/<[^>]*>/, '').trim();
  let stored;
  try {
    stored = await storeNewContact(name, email);
  } catch (e) {
    toast('Fehlgeschlagen: ' + e.message + failureNote());
    return;
  }
  toast(stored ? 'Zu Kontakten hinzugefügt 👤' : knownContact(email));
}

async function previewAttachment(ctx, ix) {
  const box = $('att-preview');
  if (!box) return;
  box.innerHTML = '<p class="muted" style="font-size: 12px; margin-top: 8px">Lade Vorschau …</p>';
  try {
    const answer = await api('POST', '/api/attachment/data', messageBody(ctx, { index: ix }));
    box.innerHTML = `<img src="${esc(answer.dataUri)}" alt="" ` +
      'style="max-width: 100%; max-height: 70vh; border-radius: 8px; margin-top: 8px; display: block">';
  } catch (e) {
    box.innerHTML = `<p class="err" style="margin-top: 8px">${esc(e.message)}</p>`;
  }
}

async function saveAttachment(ctx, ix) {
  try {
    const answer = await api('POST', '/api/attachment/save', messageBody(ctx, { index: ix }));
    toast('Gespeichert: ' + answer.path);
  } catch (e) {
    toast('Fehlgeschlagen: ' + e.message + failureNote());
  }
}

// Removes the message of the pane's context from its folder: "archive", "junk", "delete" (arg:
// the trash flag, sent as `permanent`) or "move" (arg: the target path). No confirmation.
async function msgAction(kind, arg, ctx = shown) {
  if (!ctx) return;
  const requests = {
    archive: ['/api/message/archive', messageBody(ctx, {}), 'Archiviert'],
    junk: ['/api/message/junk', messageBody(ctx, {}), 'Als Junk verschoben'],
    delete: ['/api/message/delete', messageBody(ctx, { permanent: arg === true }),
      arg === true || ctx.pop3 ? 'Endgültig gelöscht' : 'In den Papierkorb verschoben'],
    move: ['/api/message/move', messageBody(ctx, { target: arg }), 'Verschoben'],
  };
  const request = requests[kind];
  if (!request) return;
  try {
    await api('POST', request[0], request[1]);
  } catch (e) {
    toast('Fehlgeschlagen: ' + e.message + failureNote());
    return;
  }
  toast(request[2]);
  if (ctx.row.seen === false) {
    ownUnreadChange(ctx.acct, ctx.mailbox, -1);
    if (kind === 'move') ownUnreadChange(ctx.acct, arg, 1);
  }
  const at = rows.indexOf(ctx.row);
  if (at >= 0) rows.splice(at, 1);
  if (ctx === shown) readerPlaceholder('Wähle eine Nachricht.');
  redrawRows();
}

// ---- compose -------------------------------------------------------------------------------

const FORWARD_LINE = '---------- Weitergeleitete Nachricht ----------';
const DISCARD_QUESTION = 'Nachricht verwerfen?\n\nDer geschriebene Text geht verloren.';
const ENC_NOTE = 'Der Text wird mit dem öffentlichen PGP-Schlüssel des Empfängers Ende-zu-Ende verschlüsselt; ' +
  'ohne Schlüssel wird nicht gesendet. Betreff und Anhänge bleiben unverschlüsselt.';

function prefillText(v) {
  return typeof v === 'string' ? v : '';
}

// Re:/Fwd: in front unless the subject already starts with it (first characters only, any case).
function composeSubject(prefill) {
  const s = prefillText(prefill && prefill.subject);
  if (!s || prefill.mailto === true) return s;
  if (prefill.forward === true) return /^fwd:/i.test(s) ? s : 'Fwd: ' + s;
  return /^re:/i.test(s) ? s : 'Re: ' + s;
}

// The forward block, or the quoted reply under a line with the moment the dialog opened.
function composeBody(prefill, now) {
  if (!prefill) return '';
  if (prefill.mailto === true) return prefillText(prefill.body);
  const from = prefillText(prefill.from);
  const quote = prefillText(prefill.quote);
  if (prefill.forward === true) {
    return '\n\n' + FORWARD_LINE + '\nVon: ' + from + '\nBetreff: ' + prefillText(prefill.subject) + '\n\n' + quote;
  }
  if (!quote) return '';
  // The original's date when the reader knows it, else the moment of replying.
  const sent = prefill.date ? new Date(prefill.date) : null;
  const moment = sent && !Number.isNaN(sent.getTime()) ? sent : now;
  return '\n\n----- Am ' + moment.toLocaleString('de-CH') + ' schrieb ' + from + ': -----\n' +
    quote.split('\n').map((line) => '> ' + line).join('\n');
}

// The shell asks before the window closes (its ✕, the window manager), once no change is under way
// any more (it waits for those itself): true lets it close now; false keeps it while the page asks
// for each dialog still holding typed input, and the page then lets the window go itself.
let windowAsking = false;

// A send or a draft reads its files before its request goes out, and the shell knows of a change
// only from its request on: until then the close waits here. Each entry resolves true once its
// request is out, false when it ended before (a file that could not be read).
const requestsGettingReady = new Set();
let closeWaitsForFiles = false;
const NOT_SENT = Symbol('not sent');

// `ready` reads what the request needs and says whether it may go; `request` then posts it at once.
// Resolves what the request answers, or NOT_SENT.
async function readyThenRequest(ready, request) {
  let out;
  const entry = new Promise((resolve) => { out = resolve; });
  requestsGettingReady.add(entry);
  try {
    if (!(await ready())) return NOT_SENT;
    const answer = request();
    out(true);
    return await answer;
  } finally {
    requestsGettingReady.delete(entry);
    out(false);
  }
}

function windowCloseRequested() {
  if (windowAsking) return false;
  if (requestsGettingReady.size === 0 && dialogsHoldingInput().length === 0) return true;
  closeAfterAsking();
  return false;
}

async function closeAfterAsking() {
  windowAsking = true;
  try {
    if (requestsGettingReady.size > 0) {
      closeWaitsForFiles = true;
      showWorkNote();
      let out = [];
      try {
        while (requestsGettingReady.size > 0) out = out.concat(await Promise.all([...requestsGettingReady]));
        // What the request's own code does next (its failure shown) runs first.
        await new Promise((resolve) => setTimeout(resolve, 0));
      } finally {
        closeWaitsForFiles = false;
        showWorkNote();
      }
      if (out.includes(false)) return;  // its failure is in view: the window stays
      // The request is out: the shell waits for it, then asks again.
      invoke('window_close', {}).catch(() => {});
      return;
    }
    for (const g of dialogsHoldingInput()) if (!(await g.close())) return;
    // The shell waits for a change begun while the question was open.
    invoke('window_close', {}).catch(() => {});
  } finally {
    windowAsking = false;
  }
}

// A display name as an address list carries it: plain words stay, anything else is quoted.
function displayName(name) {
  if (/^"([^"\\]|\\.)*"$/.test(name) || /^[\p{L}\p{N}!#$%&'*+\-/=?^_`{|}~ ]+$/u.test(name)) return name;
  return `"${name.replace(/[\\"]/g, '\\$&')}"`;
}

// "Müller, Zoë <z@x>" as the reader shows a sender is no mailbox: the comma would split it. The
// display name is quoted unless it is plain words already (or quoted).
function mailboxText(s) {
  const m = /^\s*(.*?)\s*<([^<>]*)>\s*$/.exec(s);
  if (!m) return s;
  const [, name, addr] = m;
  if (!name) return s;
  return `${displayName(name)} <${addr}>`;
}

// The entries of an address list as the engine reads it: ",", ";" and line breaks separate only
// outside quotes, comments and angle brackets. Each entry: its trimmed text and where the
// text after its separator starts.
function addressEntries(text) {
  const out = [];
  let quoted = false, angle = false, comment = 0, start = 0;
  const finish = (end) => {
    const t = text.slice(start, end).trim();
    if (t) out.push({ text: t, start });
    start = end + 1;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if ((quoted || comment) && c === '\\') { i++; continue; }
    if (quoted) { if (c === '"') quoted = false; continue; }
    if (comment) { if (c === '(') comment++; else if (c === ')') comment--; continue; }
    if (c === '"') quoted = true;
    else if (c === '(') comment = 1;
    else if (c === '<') angle = true;
    else if (c === '>') angle = false;
    else if (!angle && (c === ',' || c === ';' || c === '\n' || c === '\r')) finish(i);
  }
  finish(text.length);
  return out;
}

// Where the entry being typed starts: after the last separator outside quotes and brackets.
function currentEntryStart(text) {
  let start = 0;
  for (const e of addressEntries(text + '\u0000')) start = e.start;
  return start;
}

// The message's own account, else the open one, else the first.
function composeAccount(prefill) {
  const byId = (id) => (typeof id === 'string' ? accounts.find((a) => a.id === id) : undefined);
  return byId(prefill && prefill.acct) || (currentId !== '__all__' && byId(currentId)) || accounts[0];
}

function readAsDataUri(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result);
    r.onerror = () => reject(new Error(file.name));
    r.onabort = () => reject(new Error(file.name));
    r.readAsDataURL(file);
  });
}

// Suggestions apply to the entry being typed, once it has a character: each offers the field's
// text up to that entry followed by "Name <address>", which the engine reads back as one
// mailbox. The list is the page's own, under the field: the web view's list for a datalist takes
// the pointer while it is open (a click on a field beside or below it only closes it), and it
// dropped over the fields below as soon as a field with suggestions took the focus.
// `list` is the dialog's empty list element, `fields` its address fields. Returns the setter of the
// address book's entries, which may come in after typing began.
function addressSuggestions(list, fields) {
  let contacts = [];
  let typedIn = null;  // the field the list is for
  let marked = -1;     // the entry the arrow keys marked
  const hideList = () => {
    list.classList.add('hidden');
    list.textContent = '';
    marked = -1;
  };
  const take = (value) => {
    typedIn.value = value;
    hideList();
  };
  const suggest = (field) => {
    hideList();
    typedIn = field;
    if (!field) return;
    const text = field.value;
    const start = currentEntryStart(text);
    const typed = text.slice(start).trim().toLowerCase();
    if (!typed) return;
    const head = text.slice(0, start).replace(/\s+$/, '');
    const prefix = head ? head + ' ' : '';
    for (const c of contacts) {
      const email = c && typeof c.email === 'string' ? c.email : '';
      const name = c && typeof c.name === 'string' ? c.name.trim() : '';
      if (!email) continue;
      if (!email.toLowerCase().includes(typed) && !name.toLowerCase().includes(typed)) continue;
      const item = document.createElement('div');
      item.className = 'c-sugg';
      item.setAttribute('role', 'option');
      item.dataset.value = prefix + (name ? `${displayName(name)} <${email}>` : email);
      const label = document.createElement('span');
      label.className = 'c-sugg-name';
      label.textContent = name || email;
      item.append(label);
      if (name) {
        const addr = document.createElement('span');
        addr.className = 'muted c-sugg-addr';
        addr.textContent = email;
        item.append(addr);
      }
      // On mousedown, so that the field keeps the focus.
      item.addEventListener('mousedown', (e) => {
        e.preventDefault();
        take(item.dataset.value);
      });
      list.append(item);
    }
    if (list.childElementCount === 0) return;
    list.style.top = field.offsetTop + field.offsetHeight + 2 + 'px';
    list.style.left = field.offsetLeft + 'px';
    list.style.width = field.offsetWidth + 'px';
    list.classList.remove('hidden');
  };
  const markEntry = (step) => {
    const n = list.childElementCount;
    marked = step > 0 ? (marked + 1) % n : (marked <= 0 ? n - 1 : marked - 1);
    [...list.children].forEach((item, i) => item.classList.toggle('marked', i === marked));
    list.children[marked].scrollIntoView({ block: 'nearest' });
  };
  for (const field of fields) {
    field.addEventListener('focus', () => suggest(null));
    field.addEventListener('blur', hideList);
    field.addEventListener('input', () => suggest(field));
    field.addEventListener('keydown', (e) => {
      if (list.classList.contains('hidden')) return;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        markEntry(e.key === 'ArrowDown' ? 1 : -1);
      } else if (e.key === 'Enter' && marked >= 0) {
        e.preventDefault();
        take(list.children[marked].dataset.value);
      } else if (e.key === 'Escape') {
        // Closes the list only, not the dialog.
        e.preventDefault();
        e.stopPropagation();
        hideList();
      }
    });
  }
  return (entries) => {
    contacts = entries;
    if (typedIn && typedIn === document.activeElement) suggest(typedIn);
  };
}

function openCompose(prefill) {
  if (accounts.length === 0) {
    toast('Zuerst ein Konto hinzufügen.');
    return;
  }
  const p = prefill && typeof prefill === 'object' ? prefill : {};
  const acct = composeAccount(p);
  const subject = composeSubject(p);
  const body = composeBody(p, new Date());
  // Drafts live in an IMAP folder: a POP3 account has none to offer.
  const drafts = acct.protocol !== 'pop3';
  const o = overlay(
    `<h3>Verfassen — ${esc(acct.address)}</h3>` +
    '<div id="c-contacts" class="c-suggest hidden" role="listbox"></div>' +
    '<label for="c-to">An</label>' +
    '<input id="c-to" autocomplete="off" placeholder="name@beispiel.ch">' +
    '<label for="c-cc">Kopie (CC) <span class="muted" style="font-size: 11px">— mehrere mit Komma</span></label>' +
    '<input id="c-cc" autocomplete="off" placeholder="optional">' +
    '<label for="c-bcc">Blindkopie (BCC)</label>' +
    '<input id="c-bcc" autocomplete="off" placeholder="optional">' +
    '<label for="c-subj">Betreff</label><input id="c-subj" autocomplete="off">' +
    '<label for="c-body">Nachricht</label><textarea id="c-body"></textarea>' +
    '<label for="c-att">Anhänge</label><input id="c-att" type="file" multiple>' +
    '<p id="c-attlist" class="muted c-attlist"></p>' +
    '<label class="chk"><input id="c-enc" type="checkbox"> 🔒 Verschlüsselt senden (PGP)</label>' +
    '<label id="c-keylbl" for="c-key" class="hidden">Öffentlicher PGP-Schlüssel des Empfängers</label>' +
    '<textarea id="c-key" class="hidden c-key" spellcheck="false" ' +
    'placeholder="-----BEGIN PGP PUBLIC KEY BLOCK----- …"></textarea>' +
    '<p id="c-note" class="muted"></p>' +
    '<p id="c-err" class="err"></p>' +
    '<div class="rowbtns"><button id="c-cancel" class="btn ghost">Abbrechen</button>' +
    (drafts ? '<button id="c-draft" class="btn outline">💾 Entwurf</button>' : '') +
    '<button id="c-send" class="btn">Senden</button></div>', () => close());
  const q = (sel) => o.querySelector(sel);
  const err = q('#c-err');
  if (p.to) q('#c-to').value = mailboxText(prefillText(p.to));
  if (p.cc) q('#c-cc').value = prefillText(p.cc);
  if (subject) q('#c-subj').value = subject;
  if (body) q('#c-body').value = body;
  // With the recipient given (a reply, a mail link) the writing starts at once, above the quote.
  if (p.forward !== true && q('#c-to').value) {
    const text = q('#c-body');
    text.focus();
    text.setSelectionRange(0, 0);
    text.scrollTop = 0;
  }

  // Files to send: the original's for a forward, then the chosen ones; each can be removed.
  // Every entry is read whole before Send and Draft go on.
  let attList = [];
  let attFailed = '';
  const selectionsReading = new Set();
  const drawAttachments = () => {
    const box = q('#c-attlist');
    box.textContent = '';
    if (attList.length === 0) return;
    box.append('📎 ');
    attList.forEach((a, i) => {
      if (i > 0) box.append(', ');
      const item = document.createElement('span');
      item.className = 'c-att';
      item.textContent = a.name;
      const del = document.createElement('button');
      del.type = 'button';
      del.className = 'c-attdel';
      del.title = 'Entfernen';
      del.setAttribute('aria-label', a.name + ' entfernen');
      del.addEventListener('click', () => {
        attList = attList.filter((x) => x !== a);
        if (a.failed && attFailed === a.message) {
          attFailed = (attList.find((x) => x.failed) || {}).message || '';
          if (err.textContent === a.message) err.textContent = attFailed;
        }
        drawAttachments();
      });
      item.append(del);
      box.append(item);
    });
  };
  const track = (entry, reading) => {
    entry.ready = reading.then((base64) => {
      entry.base64 = base64;
    }, (e) => {
      entry.failed = true;
      entry.message = entry.forwarded ? 'Anhang konnte nicht geladen werden: ' + entry.name + ': ' + e.message
        : 'Datei konnte nicht gelesen werden: ' + entry.name;
      if (attList.includes(entry)) {
        attFailed = entry.message;
        err.textContent = attFailed;
      }
    });
    return entry;
  };
  const forwarded = p.forward === true && Array.isArray(p.attachments) && p.source ? p.attachments : [];
  forwarded.forEach((a, index) => {
    const name = a && typeof a.name === 'string' ? a.name : '';
    const contentType = a && typeof a.content_type === 'string' && a.content_type ? a.content_type
      : 'application/octet-stream';
    const reading = api('POST', '/api/attachment/data', { ...p.source, index }).then((answer) => {
      if (!answer || typeof answer.dataUri !== 'string') throw new Error('Fehler');
      return answer.dataUri;
    });
    attList.push(track({ name, contentType, forwarded: true }, reading));
  });
  drawAttachments();
  q('#c-att').addEventListener('change', () => {
    const files = Array.from(q('#c-att').files);
    q('#c-att').value = '';  // the same file may be chosen again
    if (files.length === 0) return;
    // Each selection adds its files to those chosen before.
    const entries = files.map((f) => track({ name: f.name, contentType: f.type || 'application/octet-stream' },
      readAsDataUri(f)));
    const read = Promise.all(entries.map((e) => e.ready)).then(() => {
      selectionsReading.delete(read);
      // A selection with a file that could not be read is refused whole, and said.
      const failed = entries.find((e) => e.failed);
      if (!failed) attList = attList.concat(entries);
      attFailed = failed ? failed.message : (attList.find((a) => a.failed) || {}).message || '';
      if (failed) err.textContent = attFailed;
      drawAttachments();
    });
    selectionsReading.add(read);
  });
  const filesRead = async () => {
    while (selectionsReading.size > 0) await Promise.all([...selectionsReading]);
    await Promise.all(attList.map((a) => a.ready));
  };
  // Every file read; a failure is shown (with what it stopped) and keeps the request back.
  const filesReady = async () => {
    await filesRead();
    if (!attFailed) return true;
    showFailure(err, attFailed);
    return false;
  };
  const attachmentsToSend = () => attList.map((a) => ({ name: a.name, contentType: a.contentType, base64: a.base64 }));
  const openedAttachments = attList.length;

  // What the dialog opened with: closing it asks first once anything differs.
  const textIds = ['#c-to', '#c-cc', '#c-bcc', '#c-subj', '#c-body', '#c-key'];
  const opened = textIds.map((id) => q(id).value);
  const changed = () => textIds.some((id, i) => q(id).value !== opened[i]) ||
    selectionsReading.size > 0 || attList.length !== openedAttachments || attList.some((a) => !a.forwarded);
  const close = guardTypedInput(o, changed, DISCARD_QUESTION);
  q('#c-cancel').addEventListener('click', () => close());

  const takeContacts = addressSuggestions(q('#c-contacts'), ['#c-to', '#c-cc', '#c-bcc'].map(q));
  api('GET', '/api/contacts').then((answer) => {
    if (o.isConnected && answer && Array.isArray(answer.contacts)) takeContacts(answer.contacts);
  }, () => {});

  q('#c-enc').addEventListener('change', () => {
    const on = q('#c-enc').checked;
    for (const id of ['#c-keylbl', '#c-key']) q(id).classList.toggle('hidden', !on);
    q('#c-note').textContent = on ? ENC_NOTE : '';
  });

  const thread = { inReplyTo: prefillText(p.inReplyTo), references: prefillText(p.references) };
  const draftBtn = q('#c-draft');
  if (draftBtn) {
    // A change under way from the click on, while the files are still being read.
    draftBtn.addEventListener('click', () => whileBusy(draftBtn, async () => {
      err.textContent = '';
      try {
        const answer = await readyThenRequest(filesReady, () => api('POST', '/api/draft/save', {
          id: acct.id, to: q('#c-to').value.trim(), cc: q('#c-cc').value, bcc: q('#c-bcc').value,
          subject: q('#c-subj').value, body: q('#c-body').value, attachments: attachmentsToSend(), ...thread,
        }));
        if (answer === NOT_SENT) return;
      } catch (e) {
        showFailure(err, 'Entwurf fehlgeschlagen: ' + e.message);
        return;
      }
      o.remove();
      toast('Als Entwurf gespeichert');
    }));
  }

  const sendBtn = q('#c-send');
  sendBtn.addEventListener('click', () => {
    err.textContent = '';
    const to = q('#c-to').value.trim();
    if (!to) {
      err.textContent = 'Empfänger fehlt.';
      return;
    }
    whileBusy(sendBtn, async () => {
      const key = q('#c-key').value.trim();
      let answer;
      try {
        answer = await readyThenRequest(filesReady, () => api('POST', '/api/send', {
          id: acct.id, to, cc: q('#c-cc').value, bcc: q('#c-bcc').value,
          subject: q('#c-subj').value, body: q('#c-body').value, attachments: attachmentsToSend(),
          encrypt: q('#c-enc').checked, recipientPublicKeyArmored: key || null, ...thread,
        }));
        if (answer === NOT_SENT) return;
      } catch (e) {
        showFailure(err, 'Senden fehlgeschlagen: ' + e.message);
        return;
      }
      o.remove();
      toast(answer && answer.encrypted === true ? '🔒 Verschlüsselt gesendet (PGP)' : 'Gesendet');
    }, 'Sende …');
  });
}

// ---- contacts and calendar -----------------------------------------------------------------

// A colour from the vault goes into a style only as plain hex; anything else could carry more
// declarations or url() into the page.
function safeColor(c) {
  return typeof c === 'string' && /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(c)
    ? c : 'var(--accent)';
}

function isoDay(d) {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// "Aus E-Mail von …", a blank line and the first 600 characters of the text body, counted in code
// points so that an emoji is never cut in half (a lone surrogate makes the request unreadable).
function noteFromMessage(msg) {
  const body = msg && typeof msg.body === 'string' ? msg.body : '';
  const from = msg && msg.from ? String(msg.from) : '';
  return 'Aus E-Mail von ' + from + '\n\n' + Array.from(body).slice(0, 600).join('');
}

function knownContact(email) {
  return '„' + email + '" ist schon ein Kontakt';
}

// Adds the contact unless its address is in the address book already (compared without regard to
// case): true when it was stored, false when it was there; rejects with the engine's message.
async function storeNewContact(name, email) {
  const answer = await api('GET', '/api/contacts');
  const book = answer && Array.isArray(answer.contacts) ? answer.contacts : [];
  const key = email.toLowerCase();
  if (book.some((c) => c && typeof c.email === 'string' && c.email.trim().toLowerCase() === key)) return false;
  await api('POST', '/api/contacts', { name, email });
  return true;
}

function renderContactList(list) {
  if (list.length === 0) return '<p class="muted">Noch keine Kontakte.</p>';
  return list.map((c) =>
    `<div class="ct-line"><div class="ct-main"><span>${esc(c.name)}</span>` +
    ` <span class="muted ct-mail">${esc(c.email)}</span></div>` +
    `<button class="btn outline small" data-delc="${esc(c.id)}">🗑</button></div>`).join('');
}

// The list is asked for before the dialog opens; a click meanwhile opens no second one.
let contactsOpening = false;

async function openContacts() {
  if (contactsOpening) return;
  contactsOpening = true;
  let list = [];
  try {
    const answer = await api('GET', '/api/contacts');
    if (answer && Array.isArray(answer.contacts)) list = answer.contacts;
  } catch (e) {
    // shown as an empty list
  } finally {
    contactsOpening = false;
  }
  const o = overlay(
    '<h3>👤 Kontakte</h3><div id="ct-list" class="ct-list"></div><hr class="sep">' +
    '<div class="cols2"><input id="ct-name" placeholder="Name (optional)">' +
    '<input id="ct-email" placeholder="anna@beispiel.ch" autocapitalize="off" spellcheck="false"></div>' +
    '<p id="ct-err" class="err"></p>' +
    '<div class="rowbtns"><button id="ct-close" class="btn ghost">Schließen</button>' +
    '<button id="ct-add" class="btn">Hinzufügen</button></div>');
  const q = (sel) => o.querySelector(sel);
  const draw = () => {
    q('#ct-list').innerHTML = renderContactList(list);
    q('#ct-list').querySelectorAll('[data-delc]').forEach((b) => b.addEventListener('click', () => whileBusy(b, async () => {
      const id = b.getAttribute('data-delc');
      try {
        await api('DELETE', '/api/contacts', { id });
      } catch (e) {
        toast(e.message);
        return;
      }
      list = list.filter((c) => c.id !== id);
      draw();
    })));
  };
  draw();
  guardTypedInput(o, fieldsChanged(o));
  q('#ct-close').addEventListener('click', () => o.remove());
  const add = q('#ct-add');
  add.addEventListener('click', () => whileBusy(add, async () => {
    const email = q('#ct-email').value.trim();
    if (!email) {
      q('#ct-err').textContent = 'E-Mail fehlt.';
      return;
    }
    try {
      if (!(await storeNewContact(q('#ct-name').value.trim(), email))) {
        q('#ct-err').textContent = knownContact(email);
        return;
      }
      const answer = await api('GET', '/api/contacts');
      list = answer && Array.isArray(answer.contacts) ? answer.contacts : [];
    } catch (e) {
      q('#ct-err').textContent = e.message;
      return;
    }
    q('#ct-name').value = '';
    q('#ct-email').value = '';
    q('#ct-err').textContent = '';
    draw();
  }));
  enterPresses([q('#ct-name'), q('#ct-email')], add);
}

function renderAgenda(events, errors) {
  let html = '';
  if (Array.isArray(errors) && errors.length > 0) {
    html += `<p class="err" style="font-size: 12px">${errors.map((e) => esc(e)).join('<br>')}</p>`;
  }
  if (!Array.isArray(events) || events.length === 0) return html + '<p class="muted">Keine kommenden Termine.</p>';
  const days = new Map();  // in the order of each day's first event
  for (const ev of events) {
    const key = new Date(ev.start).toDateString();
    if (!days.has(key)) days.set(key, []);
    days.get(key).push(ev);
  }
  for (const group of days.values()) {
    const day = new Date(group[0].start).toLocaleDateString('de-CH', { weekday: 'long', day: '2-digit', month: 'long' });
    html += `<div class="ag-day">${esc(day)}</div>`;
    for (const ev of group) {
      const time = ev.allDay ? 'ganztägig'
        : new Date(ev.start).toLocaleTimeString('de-CH', { hour: '2-digit', minute: '2-digit' });
      html += `<div class="ag-ev"><span class="ag-dot" style="background: ${safeColor(ev.color)}"></span>` +
        `<span class="muted ag-time">${esc(time)}</span><span class="ag-title">${esc(ev.title)}` +
        (ev.location ? `<span class="muted"> · ${esc(ev.location)}</span>` : '') + '</span></div>';
    }
  }
  return html;
}

function openCalendar() {
  const o = overlay(
    '<h3>📅 Kalender</h3><div id="cal-subs"></div>' +
    '<details class="cal-new"><summary>＋ iCal-Abo hinzufügen</summary>' +
    '<label for="cal-name">Name</label><input id="cal-name" placeholder="Familienkalender">' +
    '<label for="cal-url">iCal-Link (.ics)</label>' +
    '<input id="cal-url" placeholder="https://kalender.example.org/ical/kalender.ics" autocapitalize="off" spellcheck="false">' +
    '<p id="cal-err" class="err"></p><button id="cal-add" class="btn full">Abo hinzufügen</button></details>' +
    '<hr class="sep"><h4 class="cal-h">Kommende Termine</h4><div id="cal-agenda"><p class="muted">Lade …</p></div>' +
    '<div class="rowbtns"><button id="cal-close" class="btn outline">Schliessen</button></div>');
  const q = (sel) => o.querySelector(sel);
  const loadSubs = async () => {
    let answer;
    try {
      answer = await api('GET', '/api/calendars');
    } catch (e) {
      return;
    }
    const subs = answer && Array.isArray(answer.calendars) ? answer.calendars : [];
    q('#cal-subs').innerHTML = subs.length === 0 ? '<p class="muted">Noch kein Kalender abonniert.</p>'
      : subs.map((c) =>
        `<div class="cal-sub"><span class="cal-dot" style="background: ${safeColor(c.color)}"></span>` +
        `<span class="cal-name">${esc(c.name)}</span>` +
        `<button class="btn outline small" data-delc="${esc(c.id)}">Entfernen</button></div>`).join('');
    q('#cal-subs').querySelectorAll('[data-delc]').forEach((b) => b.addEventListener('click', () => whileBusy(b, async () => {
      try {
        await api('DELETE', '/api/calendars', { id: b.getAttribute('data-delc') });
      } catch (e) {
        toast(e.message);
        return;
      }
      loadSubs();
      loadAgenda();
    })));
  };
  const loadAgenda = async () => {
    const area = q('#cal-agenda');
    area.innerHTML = '<p class="muted">Lade …</p>';
    try {
      const answer = await api('GET', '/api/agenda');
      area.innerHTML = renderAgenda(answer && answer.events, answer && answer.errors);
    } catch (e) {
      area.innerHTML = `<p class="err">${esc(e.message)}</p>`;
    }
  };
  guardTypedInput(o, fieldsChanged(o));
  q('#cal-close').addEventListener('click', () => o.remove());
  const add = q('#cal-add');
  add.addEventListener('click', () => {
    const name = q('#cal-name').value.trim();
    const url = q('#cal-url').value.trim();
    if (!name || !url) {
      q('#cal-err').textContent = 'Name und Link nötig.';
      return;
    }
    q('#cal-err').textContent = '';
    whileBusy(add, async () => {
      try {
        const answer = await api('POST', '/api/calendars', { name, url });
        q('#cal-name').value = '';
        q('#cal-url').value = '';
        const n = answer.events;
        toast('Kalender „' + answer.calendar.name + '" hinzugefügt (' + n + (n === 1 ? ' Termin)' : ' Termine)'));
        loadSubs();
        loadAgenda();
      } catch (e) {
        q('#cal-err').textContent = 'Fehlgeschlagen: ' + e.message;
      }
    }, 'Prüfe …');
  });
  enterPresses([q('#cal-name'), q('#cal-url')], add);
  loadSubs();
  loadAgenda();
}

// Posts the entry; the toast also shows when the dialog was closed meanwhile.
function postEntry(o, btn, errEl, entry, doneText, busyCaption) {
  return whileBusy(btn, async () => {
    try {
      const answer = await api('POST', '/api/calendar/event', entry);
      o.remove();
      toast(doneText + ' in „' + answer.calendar + '" eingetragen');
    } catch (e) {
      errEl.textContent = e.message;
    }
  }, busyCaption);
}

function openEventFromMessage(msg) {
  const now = new Date();
  const hour = String((now.getHours() + 1) % 24).padStart(2, '0');
  const durations = [[30, '30 Minuten'], [60, '1 Stunde'], [90, '1,5 Stunden'], [120, '2 Stunden'],
    [480, 'Ganzer Arbeitstag']];
  const o = overlay(
    '<h3>📅 Als Termin in den Kalender</h3>' +
    '<label for="ev-title">Titel</label><input id="ev-title">' +
    '<div class="cols2"><div><label for="ev-date">Datum</label><input id="ev-date" type="date"></div>' +
    '<div><label for="ev-time">Uhrzeit</label><input id="ev-time" type="time"></div></div>' +
    '<label for="ev-dur">Dauer</label><select id="ev-dur">' +
    durations.map(([v, t]) => `<option value="${v}"${v === 60 ? ' selected' : ''}>${t}</option>`).join('') +
    '</select><label for="ev-note">Notiz</label><textarea id="ev-note" style="min-height: 80px"></textarea>' +
    '<p class="muted">Wird in deinen abonnierten Familienkalender eingetragen (📅 Kalender-Abo nötig).</p>' +
    '<p id="ev-err" class="err"></p>' +
    '<div class="rowbtns"><button id="ev-cancel" class="btn ghost">Abbrechen</button>' +
    '<button id="ev-save" class="btn">In Kalender eintragen</button></div>');
  const q = (sel) => o.querySelector(sel);
  q('#ev-title').value = msg && msg.subject ? String(msg.subject) : '';
  q('#ev-date').value = isoDay(now);
  q('#ev-time').value = hour + ':00';
  q('#ev-note').value = noteFromMessage(msg);
  guardTypedInput(o, fieldsChanged(o));
  q('#ev-cancel').addEventListener('click', () => o.remove());
  q('#ev-save').addEventListener('click', () => {
    const err = q('#ev-err');
    err.textContent = '';
    const title = q('#ev-title').value.trim();
    const date = q('#ev-date').value;
    const time = q('#ev-time').value;
    if (!title || !date || !time) {
      err.textContent = 'Titel, Datum und Uhrzeit nötig.';
      return;
    }
    const start = new Date(`${date}T${time}`).getTime();  // no offset: a local moment
    if (!Number.isFinite(start)) {
      err.textContent = 'Ungültiges Datum/Uhrzeit.';
      return;
    }
    const end = start + Number(q('#ev-dur').value) * 60000;
    postEntry(o, q('#ev-save'), err, { title, startMs: start, endMs: end, note: q('#ev-note').value },
      'Termin', 'Trage ein …');
  });
}

function openTaskFromMessage(msg) {
  const o = overlay(
    '<h3>☑ Als Aufgabe in den Kalender</h3>' +
    '<label for="tk-title">Titel</label><input id="tk-title">' +
    '<label for="tk-date">Fällig am</label><input id="tk-date" type="date">' +
    '<label for="tk-note">Notiz</label><textarea id="tk-note" style="min-height: 70px"></textarea>' +
    '<p id="tk-err" class="err"></p>' +
    '<div class="rowbtns"><button id="tk-cancel" class="btn ghost">Abbrechen</button>' +
    '<button id="tk-save" class="btn">Eintragen</button></div>');
  const q = (sel) => o.querySelector(sel);
  q('#tk-title').value = '☑ ' + (msg && msg.subject ? String(msg.subject) : 'Aufgabe');
  q('#tk-date').value = isoDay(new Date());
  q('#tk-note').value = noteFromMessage(msg);
  guardTypedInput(o, fieldsChanged(o));
  q('#tk-cancel').addEventListener('click', () => o.remove());
  q('#tk-save').addEventListener('click', () => {
    const err = q('#tk-err');
    const date = q('#tk-date').value;
    if (!date) {
      err.textContent = 'Datum fehlt.';
      return;
    }
    err.textContent = '';
    const start = new Date(`${date}T09:00:00`).getTime();
    postEntry(o, q('#tk-save'), err,
      { title: q('#tk-title').value, startMs: start, endMs: start + 3600000, note: q('#tk-note').value }, 'Aufgabe');
  });
}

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
  renderBadges();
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
  guardTypedInput(o, fieldsChanged(o));
  el('sk-cancel').addEventListener('click', () => o.remove());
  el('sk-go').addEventListener('click', async () => {
    const email = el('sk-email').value.trim();
    if (!email) {
      el('sk-err').textContent = 'E-Mail fehlt.';
      return;
    }
    el('sk-err').textContent = 'Verbinde …';
    await whileBusy(el('sk-go'), async () => {
      try {
        const r = await api('POST', '/api/suite/connect', { email });
        o.remove();
        toast('Mit Kelvane verbunden (' + r.accountId + ') 🔗');
      } catch (e) {
        el('sk-err').textContent = e.message;
      }
    });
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
  guardTypedInput(o, fieldsChanged(o));
  el('sl-cancel').addEventListener('click', () => o.remove());
  el('sl-go').addEventListener('click', async () => {
    const email = el('sl-email').value.trim();
    const passphrase = el('sl-pass').value;
    if (!email || !passphrase) {
      el('sl-err').textContent = 'E-Mail und Passphrase nötig.';
      return;
    }
    el('sl-err').textContent = 'Hole Identität …';
    await whileBusy(el('sl-go'), async () => {
      try {
        const r = await api('POST', '/api/suite/login', { email, passphrase });
        o.remove();
        showMainScreen(r.accounts);
        toast('Mit Kelvane angemeldet 🔗');
      } catch (e) {
        el('sl-err').textContent = e.message;
      }
    });
  });
  el('sl-email').focus();
}

// ---- keyboard ------------------------------------------------------------------------------
// Dialogs: the first control takes the focus, Tab stays inside the topmost dialog, Escape closes it
// as a click on its backdrop does (so a dialog holding typed input still asks first), and the focus
// goes back to where it was. Message rows: reached with Tab, opened with Enter.

const FOCUSABLE = 'input:not([type="hidden"]), select, textarea, button, summary, a[href], [tabindex]:not([tabindex="-1"])';
const dialogReturnFocus = new WeakMap();

function topDialog() {
  const open = document.querySelectorAll('.overlay');
  return open.length ? open[open.length - 1] : null;
}

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.getClientRects().length > 0);
}

function dialogOpened(o) {
  const before = document.activeElement;
  if (before && before !== document.body) dialogReturnFocus.set(o, before);
  const first = focusables(o)[0];
  if (first) first.focus({ preventScroll: true });
}

// Removed dialogs hand the focus back when it was left inside them (it now falls to the body).
new MutationObserver((changes) => {
  for (const change of changes) {
    for (const node of change.removedNodes) {
      if (node.classList && node.classList.contains('overlay')) dialogChangedIn = pressSequence;
      const back = dialogReturnFocus.get(node);
      if (!back) continue;
      dialogReturnFocus.delete(node);
      if (document.activeElement && document.activeElement !== document.body) continue;
      const top = topDialog();
      if (back.isConnected && (!top || top.contains(back))) back.focus({ preventScroll: true });
      else if (top && focusables(top)[0]) focusables(top)[0].focus({ preventScroll: true });
    }
  }
}).observe(document.body, { childList: true });

document.addEventListener('keydown', (e) => {
  const dialog = topDialog();
  if (!dialog) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    dialog.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    return;
  }
  if (e.key !== 'Tab') return;
  const list = focusables(dialog);
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement);
  let next = null;
  if (at < 0) next = e.shiftKey ? list[list.length - 1] : list[0];
  else if (e.shiftKey && at === 0) next = list[list.length - 1];
  else if (!e.shiftKey && at === list.length - 1) next = list[0];
  if (next) {
    e.preventDefault();
    next.focus();
  }
});

wire('rows', 'keydown', (e) => {
  const row = e.target;
  if (e.key === 'Enter' && row.classList && row.classList.contains('row')) {
    e.preventDefault();
    row.click();
  }
});

// ---- wiring --------------------------------------------------------------------------------

// A button that opens a dialog opens it once per double click: its second click repeats the first.
function opener(open) {
  return (e) => {
    if (e.detail > 1) return;
    open();
  };
}

function wire(id, event, handler) {
  const el = $(id);
  if (el) el.addEventListener(event, handler);
}

wire('ul-btn', 'click', () => unlockOnce());
wire('ul-pass', 'keydown', (e) => {
  if (e.key === 'Enter') unlockFromFirstField();
});
wire('ul-pass2', 'keydown', (e) => {
  if (e.key === 'Enter') unlockOnce();
});
wire('ul-reset', 'click', () => resetVault());
wire('btn-lock', 'click', () => lockVault());
wire('btn-add', 'click', opener(() => openAddAccount()));
wire('btn-compose', 'click', opener(() => openCompose()));
wire('btn-contacts', 'click', opener(() => openContacts()));
wire('btn-calendar', 'click', opener(() => openCalendar()));
wire('ul-suite', 'click', opener(() => openSuiteLogin()));
wire('btn-suite', 'click', opener(() => openSuiteConnect()));
wire('btn-refresh', 'click', () => refreshList());
wire('q-search', 'input', () => runSearch());
wire('q-clear', 'click', () => clearSearch());

init();
