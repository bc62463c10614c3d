#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window, right-clicks through the X server: the view's menu offers editing in a text
field and copying elsewhere, in German, and nothing that navigates, reloads, downloads, opens a
window or inspects; on a mail's plain text with nothing selected it shows no menu at all. An
image of the mail's own (inline, a data: picture) offers "Bild kopieren" only, never its whole
picture as an address; a remote one, once loaded, its address as well. The
mail's link is never fetched, and F5, Ctrl+R and Alt+Left do not reload the page or go back:
compose keeps its text. Screenshots of the X screen with each menu open."""

import base64
import os
import subprocess

from journey import main
from journey_close import Program
from journey_mail import open_row
from journey_reading import png
from journey_unlock import unlock_with_account
from peers import DovecotUser, HttpDouble
from webdriver import wait_for

PASSPHRASE = "Nur kopieren 3"
EDITING = ["Ausschneiden", "Kopieren", "Einfügen", "-", "Alles auswählen"]
ALLOWED = set(EDITING) | {"Link-Adresse kopieren", "Bild kopieren", "Bildadresse kopieren"}


def offer(server):
    link = server.url("/preisliste.zip")
    html = ('<p id="gruss">Guten Tag Frau Brändli</p><p>Die neue <a id="preise" href="%s">Preisliste</a> '
            'ist da.</p>' % link)
    return ("From: Verkauf <verkauf@example.org>\r\nTo: me@example.org\r\nSubject: Preisliste 2027\r\n"
            "Date: Wed, 16 Dec 2026 10:00:00 +0100\r\nMessage-ID: <preise-2027@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n")


PICTURE = png(64, (200, 120, 40))


def pictures(server):
    """A mail with an inline picture of its own and a remote one."""
    html = ('<p>Vom Fest:</p><p><img id="eigen" src="cid:fest@example.org" width="64" height="64"></p>'
            '<p><img id="fern" src="%s" width="64" height="64"></p>' % server.url("/bild.png"))
    return ("From: Verein <verein@example.org>\r\nTo: me@example.org\r\nSubject: Bilder vom Fest\r\n"
            "Date: Wed, 16 Dec 2026 09:00:00 +0100\r\nMessage-ID: <bilder-fest@example.org>\r\nMIME-Version: 1.0\r\n"
            'Content-Type: multipart/related; boundary="r1"\r\n\r\n--r1\r\n'
            "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--r1\r\n"
            "Content-Type: image/png\r\nContent-ID: <fest@example.org>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            base64.encodebytes(PICTURE).decode().replace("\n", "\r\n") + "--r1--\r\n")


class Menus:
    """The menus the view showed, as the test build logs them, and the screen they appear on."""

    def __init__(self, j, program):
        self.j = j
        self.program = program
        self.log = os.path.join(j.home, "menus.txt")

    def lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def windows(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.pid)],
                             capture_output=True, text=True).stdout.split()
        return len(out)

    def right_click(self, x, y, shot):
        """Right-clicks at a point of the view; returns the labels of the menu it brought."""
        before = len(self.lines())
        subprocess.run(["xdotool", "mousemove", "--window", str(self.program.window), str(x), str(y),
                        "click", "3"], check=True)
        wait_for("the view's menu", lambda: len(self.lines()) > before)
        line = self.lines()[before]
        labels = line.split(" | ") if line else []
        if labels:
            wait_for("the menu on the screen", lambda: self.windows() > 1)
            path = os.path.join(self.j.shots, "%s-menu-%s.png" % (self.j.name, shot))
            subprocess.run(["import", "-window", "root", path], check=True)
            print("screenshot:", path, flush=True)
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            wait_for("the menu to close", lambda: self.windows() == 1)
        return labels


def point_in_frame(d, css):
    return d.execute("""
        const f = document.getElementById('mail-frame'), e = f.contentDocument.querySelector(arguments[0]);
        const fr = f.getBoundingClientRect(), r = e.getBoundingClientRect();
        return [Math.round(fr.left + r.left + Math.min(r.width / 2, 30)), Math.round(fr.top + r.top + r.height / 2)];""",
                     css)


def select_in_frame(d, css):
    d.execute("""const doc = document.getElementById('mail-frame').contentDocument;
        const range = doc.createRange(); range.selectNodeContents(doc.querySelector(arguments[0]));
        doc.getSelection().removeAllRanges(); if (arguments[0]) doc.getSelection().addRange(range);""", css)


def clear_frame_selection(d):
    d.execute("document.getElementById('mail-frame').contentDocument.getSelection().removeAllRanges()")


def journey(j):
    server = HttpDouble([{"status": 200, "body": "PK", "repeat": True}], tls=False)
    images = HttpDouble([{"status": 200, "body_b64": base64.b64encode(PICTURE).decode(), "content_type": "image/png",
                          "repeat": True}], tls=False)
    try:
        u = DovecotUser("window-menu")
        u.save("INBOX", pictures(images))
        u.save("INBOX", offer(server))
        d = j.start("--seed-vault", PASSPHRASE, "--menu-log", os.path.join(j.home, "menus.txt"))
        unlock_with_account(d, PASSPHRASE, u.account_form(label="Einkauf"))
        open_row(d, "Preisliste 2027")
        wait_for("the mail in its frame", lambda: d.execute("""const f = document.getElementById('mail-frame');
            return Boolean(f && f.contentDocument && f.contentDocument.getElementById('preise'))"""), timeout=30)
        d.execute("window.__sameDocument = true")
        menus = Menus(j, Program(j))

        # Where the click lands, what is selected there, and the menu it must bring.
        mail_cases = [
            ("the mail's text, nothing selected", "#gruss", None, [], "text"),
            ("the mail's text, selected", "#gruss", "#gruss", ["Kopieren"], "selection"),
            ("a mail's link", "#preise", None, ["Link-Adresse kopieren"], "link"),
        ]
        for what, css, selected, want, shot in mail_cases:
            clear_frame_selection(d)
            if selected:
                select_in_frame(d, selected)
            labels = menus.right_click(*point_in_frame(d, css), shot)
            assert labels == want, (what, labels)
            j.check("the menu on " + what)
        clear_frame_selection(d)

        open_row(d, "Bilder vom Fest")
        wait_for("the inline picture", lambda: d.execute("""const f = document.getElementById('mail-frame');
            const i = f && f.contentDocument && f.contentDocument.getElementById('eigen');
            return Boolean(i && i.complete && i.naturalWidth === 64 && i.src.startsWith('data:'))"""), timeout=30)
        d.click(d.wait_element("#load-imgs"))
        wait_for("the remote picture", lambda: d.execute("""const f = document.getElementById('mail-frame');
            const i = f && f.contentDocument && f.contentDocument.getElementById('fern');
            return Boolean(i && i.complete && i.naturalWidth === 64)"""), timeout=30)
        image_cases = [
            ("the mail's own picture", "#eigen", ["Bild kopieren"], "inline-image"),
            ("a remote picture", "#fern", ["Bild kopieren", "Bildadresse kopieren"], "remote-image"),
        ]
        for what, css, want, shot in image_cases:
            labels = menus.right_click(*point_in_frame(d, css), shot)
            assert sorted(labels) == sorted(want), (what, labels)  # in WebKit's order
            j.check("the menu on " + what)

        d.click(d.wait_element("#btn-compose"))
        body = d.wait_element("#c-body")
        d.type(body, "Bitte um Offerte")
        for width, height in ((1100, 720), (720, 500)):
            d.cmd("POST", "/window/rect", {"width": width, "height": height})
            wait_for("the window at %dx%d" % (width, height),
                     lambda: abs(d.execute("return window.innerWidth") - width) <= 40)
            x, y = d.execute("const r = arguments[0].getBoundingClientRect(); "
                             "return [Math.round(r.left + 40), Math.round(r.top + 12)]", body)
            labels = menus.right_click(x, y, "compose-%dx%d" % (width, height))
            assert set(labels) <= ALLOWED and "Einfügen" in labels and "Alles auswählen" in labels, labels
        j.check("the menu in compose's text edits only")

        subprocess.run(["xdotool", "windowfocus", "--sync", str(menus.program.window)], check=True)
        d.execute("arguments[0].focus(); arguments[0].setSelectionRange(999, 999)", body)
        for keys in ("F5", "ctrl+r", "ctrl+shift+r", "alt+Left"):
            subprocess.run(["xdotool", "key", keys], check=True)
        # The keys reached the page: a letter typed after them is in the text.
        subprocess.run(["xdotool", "type", "n"], check=True)
        wait_for("the letter after the keys", lambda: d.prop(d.find("#c-body"), "value") == "Bitte um Offerten")
        assert d.execute("return window.__sameDocument === true"), "the page was reloaded"
        j.check("F5, Ctrl+R and Alt+Left neither reload nor go back")

        every = menus.lines()
        assert not any(label not in ALLOWED for line in every if line for label in line.split(" | ")), every
        assert not any("Reload" in line or "Neu laden" in line for line in every), every
        assert server.requests() == [], server.requests()
        j.check("no menu offered more; nothing was fetched from the mail's link")
    finally:
        server.stop()
        images.stop()


if __name__ == "__main__":
    main("window_journey_menu", journey)
