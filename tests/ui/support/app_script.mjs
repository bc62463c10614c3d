// Loads ui/app.js into a node VM context with a minimal document, a fixed clock and a stand-in
// for the shell's interface, so that its pure functions can be called directly.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const APP_JS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'ui', 'app.js');

function element() {
  return {
    textContent: '', value: '', innerHTML: '',
    classList: { add() {}, remove() {}, toggle() {} },
    addEventListener() {}, focus() {}, remove() {}, appendChild() {}, querySelectorAll: () => [],
  };
}

// A Date whose "now" is `nowIso` (read in the process's time zone); everything else is Date's.
function fixedDate(nowIso) {
  const now = new Date(nowIso).getTime();
  return class FixedDate extends Date {
    constructor(...args) {
      super(...(args.length ? args : [now]));
    }
    static now() {
      return now;
    }
  };
}

// `invoke(cmd, args)` answers the page's calls; the default rejects everything like a locked vault.
// `globals` adds to or replaces what the script sees (timers, the notification facility, ...).
export function loadApp({ now = '2026-12-14T15:30:00', invoke = () => Promise.reject('locked'), notification, globals = {} } = {}) {
  const elements = new Map();
  const document = {
    getElementById(id) {
      if (!elements.has(id)) elements.set(id, element());
      return elements.get(id);
    },
    createElement: element,
    body: element(),
    addEventListener() {},
  };
  const context = vm.createContext({
    window: { tavimo: Object.freeze({ invoke: (cmd, args) => invoke(cmd, args), notification }) },
    document,
    location: { reload() {} },
    setTimeout, clearTimeout, console,
    Date: fixedDate(now),
    setInterval, clearInterval,
    MutationObserver: class { observe() {} },
    ...globals,
  });
  vm.runInContext(readFileSync(APP_JS, 'utf8'), context, { filename: 'app.js' });
  return (name) => vm.runInContext(name, context);
}
