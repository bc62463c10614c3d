#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window, against Dovecot: senders and subjects written in encoded words read
decoded in the list; a newsletter shows its own logo from its parts with nothing fetched; a real
click on its web link hands the address to the shell (recorded by the test build instead of a
browser) while the view stays on its page; a mailto link opens a new message to that address
with its subject (and no other field).
Screenshots at the default size and at the window's minimum."""

import base64
import os
import struct
import zlib

from journey import SkipJourney, main
from journey_unlock import unlock_with_account
from peers import DovecotUser
from webdriver import wait_for

PASSPHRASE = "Lesen mit Logo 7"


def png(size, rgb):
    """A square PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(rgb) * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


LOGO = base64.b64encode(png(16, (47, 158, 87))).decode()
OFFER = "https://shop.example/angebot?id=7"

NEWSLETTER = (
    "From: =?utf-8?q?K=C3=A4serei_Br=C3=A4ndli?= <news@kaeserei.example>\r\nTo: me@example.org\r\n"
    "Subject: =?utf-8?q?Neu_im_Dezember:_K=C3=A4se_f=C3=BCr_das_Fondue?=\r\n"
    "Date: Mon, 14 Dec 2026 08:00:00 +0100\r\nMessage-ID: <news-window@kaeserei.example>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=r\r\n\r\n"
    "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    '<p><img src="cid:logo@kaeserei.example" alt="Logo" width="64" height="64"></p>'
    "<h2>Neu im Dezember</h2><p>Unser Fondue-K\u00e4se ist da.</p>"
    '<p><a href="%s">Zum Angebot</a> \u00b7 <a href="mailto:laden@kaeserei.example?subject=Torte&amp;cc=chef@kaeserei.example">'
    "Schreib uns</a></p>\r\n"
    "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@kaeserei.example>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "%s\r\n--r--\r\n") % (OFFER, LOGO)

OTHER = ("From: =?ISO-8859-1?Q?J=FCrg_M=FCller?= <j@example.org>\r\nTo: me@example.org\r\n"
         "Subject: =?iso-8859-1?q?Gr=FC=DFe?= =?utf-8?q?_aus_K=C3=B6ln?=\r\n"
         "Date: Mon, 14 Dec 2026 07:00:00 +0100\r\nMessage-ID: <other-window@example.org>\r\n\r\nHallo\r\n")


def rows(d):
    return d.execute("return [...document.querySelectorAll('#rows .row')].map(r => r.textContent)")


def logo_state(d):
    return d.execute("""
        const f = document.getElementById('mail-frame');
        const img = f && f.contentDocument && f.contentDocument.images[0];
        return img ? {complete: img.complete, width: img.naturalWidth, data: img.src.startsWith('data:image/png;base64,')}
                   : null;""")


def click_in_frame(d, link_text):
    """A real pointer click on a link inside the mail's frame, at its place in the view."""
    point = d.execute("""
        const f = document.getElementById('mail-frame');
        const a = [...f.contentDocument.querySelectorAll('a')].find(x => x.textContent === arguments[0]);
        a.scrollIntoView({block: 'center'});
        const fr = f.getBoundingClientRect(), r = a.getBoundingClientRect();
        return [Math.round(fr.left + r.left + r.width / 2), Math.round(fr.top + r.top + r.height / 2)];""", link_text)
    d.click_at(point[0], point[1])


def resize(d, width, height):
    d.cmd("POST", "/window/rect", {"width": width, "height": height})
    wait_for("the window at %dx%d" % (width, height),
             lambda: d.execute("return [innerWidth, innerHeight]") == [width, height], timeout=20)


def journey(j):
    link_log = os.path.join(j.home, "links.txt")
    d = j.start("--seed-vault", PASSPHRASE, "--link-log", link_log)
    if d.execute("return typeof followMailLink !== 'function'"):
        raise SkipJourney("the reader does not follow links yet")
    u = DovecotUser("window-reading")
    u.save("INBOX", OTHER)
    u.save("INBOX", NEWSLETTER)

    unlock_with_account(d, PASSPHRASE, u.account_form(label="Post"))
    wait_for("two rows", lambda: len(rows(d)) == 2, timeout=60)
    listed = rows(d)
    assert "Käserei Brändli" in listed[0] and "Neu im Dezember: Käse für das Fondue" in listed[0], listed
    assert "Jürg Müller" in listed[1] and "Grüße aus Köln" in listed[1], listed
    assert not any("=?" in r for r in listed), listed
    j.check("encoded senders and subjects read decoded")

    d.click_css("#rows .row")
    wait_for("the logo from the message's own part", lambda: (logo_state(d) or {}).get("width") == 16, timeout=30)
    assert logo_state(d)["data"], logo_state(d)
    assert not d.find("#load-imgs"), "the own logo is no remote image"
    j.check("the newsletter shows its own logo")
    j.screenshot("-newsletter")

    page = d.url()
    click_in_frame(d, "Zum Angebot")
    wait_for("the address handed to the shell",
             lambda: os.path.exists(link_log) and open(link_log).read().splitlines() == [OFFER], timeout=20)
    assert d.url() == page, d.url()
    assert len(d.window_handles()) == 1
    assert d.execute("return document.getElementById('mail-frame').contentDocument.querySelectorAll('a').length === 2")
    j.check("a click on a web link goes to the desktop's browser; the view stays")

    click_in_frame(d, "Schreib uns")
    to = d.wait_element("#c-to")
    assert d.prop(to, "value") == "laden@kaeserei.example", d.prop(to, "value")
    fields = [d.prop(d.find(f), "value") for f in ("#c-subj", "#c-cc")]
    assert fields == ["Torte", ""], fields
    assert open(link_log).read().splitlines() == [OFFER]
    j.check("a mailto link opens a new message to its address with its subject, no other field")
    d.execute("for (const o of document.querySelectorAll('.overlay')) o.remove()")

    resize(d, 720, 500)
    j.screenshot("-small")
    resize(d, 1100, 720)


if __name__ == "__main__":
    main("window_journey_reading", journey)
