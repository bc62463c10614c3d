#!/usr/bin/python3
# The list routes through the headless driver (tavimo-api) against Python's imaplib sending the
# same commands to the same Dovecot, taken in turns in one run; medians in milliseconds.
#   lists_raw.py seed MAILDIR N
#   lists_raw.py run TAVIMO_API CA_FILE PORT PASS BIG_USER USER1 ... USER5
# Prints "inbox OURS RAW" and "unified OURS RAW".
# Raw inbox: LOGIN, SELECT, UID SEARCH ALL, UID FETCH of the newest 500 (UID FLAGS ENVELOPE), LOGOUT.
# Raw unified: the same with the newest 15, for each of the five accounts one after the other.
import json, imaplib, os, ssl, statistics, subprocess, sys, tempfile, time


def seed(maildir, n):
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for i in range(1, n + 1):
        msg = (
            "From: Absender %d <sender%d@example.org>\r\nTo: bench@example.org\r\n"
            "Subject: Nachricht Nummer %d\r\nDate: Tue, 2 Jan 2024 10:%02d:00 +0100\r\n"
            "Message-ID: <m%d@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n%s"
        ) % (i, i, i, i % 60, i, ("Zeile %d des Textes.\r\n" % i) * 20)
        with open(os.path.join(maildir, "cur", "%010d.bench:2," % i), "w", newline="") as f:
            f.write(msg)


class Driver:
    """One tavimo-api process on a data folder of its own, unlocked, with the given accounts."""

    def __init__(self, tool, ca, port, password, users):
        self.dir = tempfile.mkdtemp(prefix="tavimo-bench-lists-")
        self.proc = subprocess.Popen([tool, "--data-dir", self.dir, "--trust-pem", ca],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.call("POST", "/api/unlock", {"passphrase": "bench"})
        self.ids = []
        for u in users:
            form = {"label": u, "address": u, "protocol": "imap",
                    "imap": {"host": "127.0.0.1", "port": str(port), "secure": True},
                    "smtp": {"host": "127.0.0.1", "port": "1", "secure": True},
                    "auth": {"user": u, "pass": password}}
            self.ids.append(self.call("POST", "/api/accounts", form)["account"]["id"])

    def call(self, method, path, body=None):
        self.proc.stdin.write(json.dumps({"method": method, "path": path, "body": body}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise RuntimeError("%s %s: %s" % (method, path, answer["error"]))
        return answer["ok"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()
        subprocess.run(["rm", "-rf", self.dir])


def raw_list(ctx, port, user, password, count):
    m = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ctx)
    m.login(user, password)
    m.select('"INBOX"')
    typ, data = m.uid("SEARCH", "ALL")
    newest = sorted({int(x) for x in data[0].split()})[-count:][::-1]
    typ, data = m.uid("FETCH", ",".join(map(str, newest)), "(UID FLAGS ENVELOPE)")
    assert typ == "OK" and len(data) >= len(newest)
    m.logout()


def timed(f):
    t0 = time.perf_counter()
    f()
    return (time.perf_counter() - t0) * 1000


def in_turns(ours, raw, rounds):
    a, b = [], []
    ours(), raw()  # warm-up: Dovecot's indexes, the interpreter, the driver
    for i in range(rounds):
        # Alternate who goes first, so that a drift in the machine's load hits both alike.
        if i % 2:
            a.append(timed(ours)); b.append(timed(raw))
        else:
            b.append(timed(raw)); a.append(timed(ours))
    return statistics.median(a), statistics.median(b)


def run(tool, ca, port, password, big, users):
    ctx = ssl.create_default_context(cafile=ca)
    one = Driver(tool, ca, port, password, [big])
    path = "/api/inbox?id=%s&limit=500" % one.ids[0]
    # The clamps on the big folder, once: 40 by default, 500 at most.
    assert len(one.call("GET", "/api/inbox?id=%s" % one.ids[0])["messages"]) == 40
    assert len(one.call("GET", path + "1")["messages"]) == 500
    o, r = in_turns(lambda: one.call("GET", path), lambda: raw_list(ctx, port, big, password, 500), 21)
    print("inbox %.3f %.3f" % (o, r))
    one.close()

    five = Driver(tool, ca, port, password, users)
    assert len(five.call("GET", "/api/unified")["messages"]) == 15 * len(users)

    def raw_unified():
        for u in users:
            raw_list(ctx, port, u, password, 15)

    o, r = in_turns(lambda: five.call("GET", "/api/unified"), raw_unified, 15)
    print("unified %.3f %.3f" % (o, r))
    five.close()


if __name__ == "__main__":
    if sys.argv[1] == "seed":
        seed(sys.argv[2], int(sys.argv[3]))
    else:
        a = sys.argv
        run(a[2], a[3], int(a[4]), a[5], a[6], a[7:])
