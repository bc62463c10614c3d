#!/usr/bin/python3
# GET /api/inbox of a folder whose one mail has a 384 KiB Subject of openings that never close
# ("=?c?q?a" repeated), against the same folder with a plain Subject of the same size; taken in
# turns in one run, medians in milliseconds.
#   hostile_subject.py seed MAILDIR hostile|plain
#   hostile_subject.py run TAVIMO_API CA_FILE PORT PASS HOSTILE_USER PLAIN_USER
# Prints "hostile HOSTILE PLAIN".
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lists_raw import Driver, in_turns  # noqa: E402

SIZE = 384 * 1024


def subject(kind):
    unit = "=?c?q?a" if kind == "hostile" else "Nachricht "
    return (unit * (SIZE // len(unit) + 1))[:SIZE].strip()


def seed(maildir, kind):
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    msg = ("From: Absender <sender@example.org>\r\nTo: bench@example.org\r\nSubject: %s\r\n"
           "Date: Tue, 2 Jan 2024 10:00:00 +0100\r\nMessage-ID: <m1@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHallo.\r\n") % subject(kind)
    with open(os.path.join(maildir, "cur", "0000000001.bench:2,"), "w", newline="") as f:
        f.write(msg)


def run(tool, ca, port, password, hostile, plain):
    ours = Driver(tool, ca, port, password, [hostile, plain])
    paths = ["/api/inbox?id=%s" % i for i in ours.ids]
    for path, kind in zip(paths, ("hostile", "plain")):
        got = ours.call("GET", path)["messages"]
        assert len(got) == 1 and got[0]["subject"] == subject(kind), kind
    h, p = in_turns(lambda: ours.call("GET", paths[0]), lambda: ours.call("GET", paths[1]), 9)
    print("hostile %.3f %.3f" % (h, p))
    ours.close()


if __name__ == "__main__":
    if sys.argv[1] == "seed":
        seed(sys.argv[2], sys.argv[3])
    else:
        a = sys.argv
        run(a[2], a[3], int(a[4]), a[5], a[6], a[7])
