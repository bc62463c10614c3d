#!/usr/bin/python3
# The baseline of bench/imap.sh, and its seeding.
#   imap_raw.py seed MAILDIR N        N small messages into MAILDIR/cur, one 5 MB message into .Big,
#                                     one plain-text mail of 5 MB into .Text5 and of 20 MB into .Text20
#   imap_raw.py list|open|fetch PORT USER PASS CA_FILE UID REPS [FOLDER]
# The raw client is Python's imaplib over ssl sending exactly the commands our client sends:
# LOGIN, SELECT, UID SEARCH ALL and one UID FETCH of the newest 500 (UID FLAGS ENVELOPE), LOGOUT;
# or LOGIN, SELECT, UID FETCH uid (UID FLAGS BODY[]) / (BODY.PEEK[]), LOGOUT. Prints the median ms.
import base64, imaplib, os, random, ssl, statistics, sys, time


def text_mail(size):
    """One text/plain part as log reports and exports make them: many short lines, some markup
    characters and umlauts among them."""
    head = (
        "From: Berichte <reports@example.org>\r\nTo: bench@example.org\r\nSubject: Bericht %d MB\r\n"
        "Date: Tue, 2 Jan 2024 12:00:00 +0100\r\nMessage-ID: <text%d@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    ) % (size >> 20, size >> 20)
    lines, total, i = [], len(head), 0
    while total < size:
        line = "2024-01-02 12:%02d:%02d INFO Auftrag %07d <worker-%d> fertig: %d ms & Größe > 0\r\n" % (
            i // 60 % 60, i % 60, i, i % 8, i % 997)
        if i % 50 == 49:
            line += "\r\n"
        lines.append(line)
        total += len(line.encode())
        i += 1
    return head + "".join(lines)


def seed(maildir, n):
    for sub in ("cur", "new", "tmp", ".Big/cur", ".Big/new", ".Big/tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for i in range(1, n + 1):
        body = ("Zeile %d des Textes.\r\n" % i) * 20
        msg = (
            "From: Absender %d <sender%d@example.org>\r\n"
            "To: bench@example.org\r\n"
            "Subject: Nachricht Nummer %d\r\n"
            "Date: Tue, 2 Jan 2024 10:%02d:00 +0100\r\n"
            "Message-ID: <m%d@example.org>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s"
        ) % (i, i, i, i % 60, i, body)
        with open(os.path.join(maildir, "cur", "%010d.bench:2," % i), "w", newline="") as f:
            f.write(msg)
    rnd = random.Random(7)
    blob = base64.encodebytes(bytes(rnd.getrandbits(8) for _ in range(3_700_000))).decode().replace("\n", "\r\n")
    big = (
        "From: Gross <big@example.org>\r\nTo: bench@example.org\r\nSubject: 5 MB\r\n"
        "Date: Tue, 2 Jan 2024 11:00:00 +0100\r\nMessage-ID: <big@example.org>\r\nMIME-Version: 1.0\r\n"
        'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n'
        "Anbei die Daten.\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        'Content-Disposition: attachment; filename="daten.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\n'
        + blob + "--b--\r\n"
    )
    with open(os.path.join(maildir, ".Big", "cur", "0000000001.big:2,"), "w", newline="") as f:
        f.write(big)
    for mb in (5, 20):
        folder = os.path.join(maildir, ".Text%d" % mb)
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        with open(os.path.join(folder, "cur", "0000000001.text:2,"), "w", newline="", encoding="utf-8") as f:
            f.write(text_mail(mb << 20))
    print(len(big))


def run(mode, port, user, password, ca_file, uid, reps, folder="Big"):
    ctx = ssl.create_default_context(cafile=ca_file)
    times = []
    for i in range(reps + 1):  # the first run warms up the interpreter and is not counted
        t0 = time.perf_counter()
        m = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ctx)
        m.login(user, password)
        if mode == "list":
            m.select('"INBOX"')
            typ, data = m.uid("SEARCH", "ALL")
            uids = sorted({int(x) for x in data[0].split()})
            newest = uids[-500:][::-1]
            typ, data = m.uid("FETCH", ",".join(map(str, newest)), "(UID FLAGS ENVELOPE)")
            assert typ == "OK" and len(data) >= len(newest)
        else:
            m.select('"%s"' % folder)
            items = "(UID FLAGS BODY[])" if mode == "open" else "(BODY.PEEK[])"
            typ, data = m.uid("FETCH", str(uid), items)
            assert typ == "OK" and len(data[0][1]) > 1_000_000
        m.logout()
        if i > 0:
            times.append((time.perf_counter() - t0) * 1000)
    print("%.3f" % statistics.median(times))


if __name__ == "__main__":
    if sys.argv[1] == "seed":
        seed(sys.argv[2], int(sys.argv[3]))
    else:
        a = sys.argv
        run(a[1], int(a[2]), a[3], a[4], a[5], int(a[6]), int(a[7]), *a[8:9])
