#!/usr/bin/python3
"""The two halves of bench/unified.sh.
    unified_view.py seed      three Dovecot users with 60 mails each, a vault with their accounts
    unified_view.py measure   the unified inbox through tavimo-api, then in the real window
Environment: BENCH_T (the bench's folder with ca/ and dovecot/), TAVIMO_API, TAVIMO_AUTOMATION."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
from webdriver import Driver, wait_for  # noqa: E402

T = os.environ["BENCH_T"]
D = os.path.join(T, "dovecot")
CA = os.path.join(T, "ca", "ca.crt")
DATA = os.path.join(T, "data", "ch.brekko.tavimo")
PASSPHRASE = "bench-vault"
USERS = ["uni%d" % i for i in range(3)]
PASSWORD = "bench-pw"
ROUNDS = int(os.environ.get("ROUNDS", "7"))


def env():
    values = {}
    for line in open(os.path.join(D, "env")):
        k, _, v = line.strip().partition("=")
        values[k] = v
    return values


def seed():
    with open(os.path.join(D, "users"), "a") as f:
        for u in USERS:
            f.write("%s@example.org:{PLAIN}%s::::::\n" % (u, PASSWORD))
    for n, u in enumerate(USERS):
        maildir = os.path.join(D, "home", u, "Maildir")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, sub), exist_ok=True)
        for i in range(60):
            msg = ("From: Absender %d <s%d@example.org>\r\nTo: %s@example.org\r\nSubject: Konto %d, Nachricht %d\r\n"
                   "Date: Tue, %d Dec 2026 %02d:%02d:00 +0100\r\nMessage-ID: <u%d-%d@example.org>\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText %d\r\n") % (
                i, i, u, n, i, 1 + i % 28, i % 24, (i * 7 + n) % 60, n, i, i)
            with open(os.path.join(maildir, "cur", "%06d.%s:2," % (i, u)), "w", newline="") as f:
                f.write(msg)
    subprocess.run(["chown", "-R", "nobody:nogroup", os.path.join(D, "home")], check=True)
    for u in USERS:
        for _ in range(50):
            if subprocess.run(["doveadm", "-c", os.path.join(D, "dovecot.conf"), "auth", "test",
                               u + "@example.org", PASSWORD], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
    port = env()["IMAPS_PORT"]
    requests = [{"method": "POST", "path": "/api/unlock", "body": {"passphrase": PASSPHRASE}}]
    for n, u in enumerate(USERS):
        requests.append({"method": "POST", "path": "/api/accounts", "body": {
            "label": "Konto %d" % n, "address": u + "@example.org", "protocol": "imap",
            "imap": {"host": "localhost", "port": port, "secure": True},
            "smtp": {"host": "localhost", "port": "1", "secure": True},
            "auth": {"user": u + "@example.org", "pass": PASSWORD}}})
    answers = api(requests)
    for a in answers:
        if "error" in a:
            sys.exit("unified bench: seeding the vault failed: %s" % a["error"])


def api(requests):
    os.makedirs(DATA, exist_ok=True)
    out = subprocess.run([os.environ["TAVIMO_API"], "--data-dir", DATA, "--trust-pem", CA],
                         input="".join(json.dumps(r) + "\n" for r in requests), capture_output=True, text=True,
                         check=True)
    return [json.loads(line) for line in out.stdout.splitlines() if line.strip()]


def through_api():
    """ms of each GET /api/unified in one tavimo-api process, after the unlock (and a warm-up)."""
    proc = subprocess.Popen([os.environ["TAVIMO_API"], "--data-dir", DATA, "--trust-pem", CA],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(r):
        proc.stdin.write(json.dumps(r) + "\n")
        proc.stdin.flush()
        return json.loads(proc.stdout.readline())

    ask({"method": "POST", "path": "/api/unlock", "body": {"passphrase": PASSPHRASE}})
    times, rows = [], 0
    for _ in range(ROUNDS + 1):
        start = time.perf_counter()
        answer = ask({"method": "GET", "path": "/api/unified"})
        times.append((time.perf_counter() - start) * 1000)
        rows = len(answer["ok"]["messages"])
    proc.stdin.close()
    proc.wait()
    return times[1:], rows


# In the page: click the entry, then wait until the list holds the rows and a frame has been drawn.
CLICK_AND_WAIT = """
const [want, done] = arguments;
const rows = document.getElementById('rows');
const start = performance.now();
const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
const ready = () => rows.querySelectorAll('.row').length >= want;
const watch = new MutationObserver(() => { if (ready()) { watch.disconnect(); drawn(); } });
watch.observe(rows, {childList: true, subtree: true});
document.querySelector('#accts [data-unified]').click();
if (ready()) { watch.disconnect(); drawn(); }
"""


def in_window(want):
    home = tempfile.mkdtemp(prefix="tavimo-unified-home-")
    try:
        shutil.copytree(os.path.dirname(DATA), os.path.join(home, "data"))
        e = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                 XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"))
        d = Driver(os.environ["TAVIMO_AUTOMATION"], ["--trust-pem", CA], env=e)
        try:
            wait_for("the unlock screen", lambda: d.execute("return document.getElementById('ul-hint').textContent"),
                     timeout=30)
            if d.execute("return typeof window.syncIfPop3 !== 'function'"):
                return None  # the page has no message list yet
            d.execute("""const p = document.getElementById('ul-pass'); p.value = arguments[0];
                         document.getElementById('ul-btn').click();""", PASSPHRASE)
            wait_for("the unified entry", lambda: d.find("#accts [data-unified]"), timeout=60)
            times = []
            for r in range(ROUNDS + 1):
                # Away to one account first, so that every round draws the unified rows anew.
                d.execute("document.querySelector('#accts [data-sel]').click()")
                wait_for("one account's rows", lambda: d.execute(
                    "return document.querySelectorAll('#rows .row').length > 0 && "
                    "!document.querySelector('#accts .acct.active [data-unified]')"), timeout=60)
                d.execute("document.getElementById('rows').innerHTML = ''")
                try:
                    times.append(d.execute_async(CLICK_AND_WAIT, want))
                except Exception:
                    print("rows drawn: %s of %d; list: %r" % (
                        d.execute("return document.querySelectorAll('#rows .row').length"), want,
                        d.execute("return [document.getElementById('rows').textContent.slice(0, 300), "
                                  "currentId, window.__pageErrors, document.getElementById('accts').innerHTML.slice(0, 400)]")),
                        file=sys.stderr)
                    raise
            return times[1:]
        finally:
            d.quit()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def measure():
    # The API's rounds before and after the window's, so that a drift in the machine's load meets both.
    api_times, rows = through_api()
    view_times = in_window(rows)
    if view_times is None:
        print("unified bench: the page has no message list yet; no figure", file=sys.stderr)
        return
    api_times += through_api()[0]
    a, v = statistics.median(api_times), statistics.median(view_times)
    print("unified inbox, %d rows: tavimo-api %.0f ms, the window %.0f ms (medians of %d)" % (rows, a, v, ROUNDS),
          file=sys.stderr)
    print("BENCH unified_view_vs_api %.2f ratio target <= 1.5" % (v / a))


if __name__ == "__main__":
    {"seed": seed, "measure": measure}[sys.argv[1]]()
