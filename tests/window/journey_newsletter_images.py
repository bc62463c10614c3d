#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window, against Dovecot: a newsletter that shows its 300 KB banner at the top and
at the bottom and a small icon five times shows all seven pictures from its own parts, the
second banner as whole as the first. Screenshots of the mail at the default size and at the
window's minimum."""

import base64
import random
import struct
import zlib

from journey import main
from journey_reading import png, resize
from journey_unlock import unlock_with_account
from peers import DovecotUser
from webdriver import wait_for

PASSPHRASE = "Zweimal das Banner 5"


def banner(width, height):
    """A PNG banner: a gradient under fine grain, so that it stays about as big as its pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    grain = random.Random(7)
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            row += bytes((40 + x * 160 // width + grain.randrange(56), 90 + y * 80 // height + grain.randrange(56),
                          150 + grain.randrange(56)))
        rows.append(bytes(row))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


BANNER = banner(640, 200)
ICON = png(24, (230, 140, 30))


def part(cid, data):
    text = base64.b64encode(data).decode()
    lines = "\r\n".join(text[k:k + 76] for k in range(0, len(text), 76))
    return ("--r\r\nContent-Type: image/png\r\nContent-ID: <%s>\r\nContent-Transfer-Encoding: base64\r\n\r\n%s\r\n"
            % (cid, lines))


BANNER_TAG = '<p><img src="cid:banner@kaeserei.example" alt="Banner" width="320" height="100"></p>'
ICON_TAG = '<img src="cid:stern@kaeserei.example" alt="*" width="24" height="24"> '
NEWSLETTER = (
    "From: =?utf-8?q?K=C3=A4serei_Br=C3=A4ndli?= <news@kaeserei.example>\r\nTo: me@example.org\r\n"
    "Subject: Adventsangebote\r\nDate: Mon, 14 Dec 2026 08:00:00 +0100\r\n"
    "Message-ID: <banner-window@kaeserei.example>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=r\r\n\r\n"
    "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + BANNER_TAG +
    "<h2>Adventsangebote</h2><p>" + ICON_TAG * 5 + "</p><p>F\u00fcnf Sterne f\u00fcr unseren Fondue-K\u00e4se.</p>" +
    BANNER_TAG + "\r\n" + part("banner@kaeserei.example", BANNER) + part("stern@kaeserei.example", ICON) + "--r--\r\n")


def pictures(d):
    return d.execute("""
        const f = document.getElementById('mail-frame');
        const doc = f && f.contentDocument;
        return doc ? [...doc.images].map(i => ({shown: i.complete && i.naturalWidth > 0, width: i.naturalWidth,
                                                own: i.src.startsWith('data:image/png;base64,')})) : [];""")


def journey(j):
    assert len(BANNER) >= 300 * 1024, len(BANNER)
    d = j.start("--seed-vault", PASSPHRASE)
    u = DovecotUser("window-banner")
    u.save("INBOX", NEWSLETTER)

    unlock_with_account(d, PASSPHRASE, u.account_form(label="Post"))
    wait_for("the newsletter's row", lambda: d.execute("return document.querySelectorAll('#rows .row').length") == 1,
             timeout=60)
    d.click_css("#rows .row")
    wait_for("seven pictures shown", lambda: sum(p["shown"] for p in pictures(d)) == 7, timeout=60)
    shown = pictures(d)
    assert len(shown) == 7 and all(p["own"] for p in shown), shown
    assert [p["width"] for p in shown] == [640] + [24] * 5 + [640], shown
    assert not d.find("#load-imgs"), "the own pictures are no remote images"
    j.check("the banner shows at the top and at the bottom, the icon five times")
    for width, height in ((1100, 720), (720, 500)):
        resize(d, width, height)
        d.execute("document.getElementById('mail-frame').scrollIntoView({block: 'start'})")
        j.screenshot("-banner-%dx%d" % (width, height))


if __name__ == "__main__":
    main("window_journey_newsletter_images", journey)
