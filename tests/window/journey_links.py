#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window, against Dovecot, with the desktop's own link launch (no test hook): a
newsletter's table of contents scrolls the mail to the part a link names while the frame keeps
showing the mail; its relative links (the page's own files and addresses) do nothing; on a desktop
with no browser registered a web link, clicked or handed over by the page, ends in the failure
toast; once a browser is registered, the same click reaches it. Screenshots of the scrolled mail
and of the toast at the default size and at the window's minimum."""

import os
import stat

from journey import main
from journey_reading import resize
from journey_unlock import unlock_with_account
from peers import DovecotUser
from webdriver import wait_for

PASSPHRASE = "Inhalt mit Teilen 4"
SHOP = "https://shop.example/dezember"
FILLER = "<p>Lorem ipsum dolor sit amet, consetetur sadipscing elitr, sed diam nonumy.</p>" * 40
RELATIVE = [("Skript", "app.js"), ("Start", "index.html"), ("Abfrage", "?x"), ("Wurzel", "/"),
            ("Fehlt", "#fehlt"), ("Anderswo", "app.js#teil2")]
CONTENTS = ('<h1 id="top">Dezember bei uns</h1><p><a href="#teil2">Teil 2</a> \u00b7 <a href="#teil3">Teil 3</a> \u00b7 ' +
            " \u00b7 ".join('<a href="%s">%s</a>' % (href, text) for text, href in RELATIVE) + "</p>" + FILLER +
            '<h2 id="teil2">Teil 2: Fondue</h2><p>Unser Fondue-K\u00e4se ist da. <a href="%s">Zum Shop</a></p>' % SHOP +
            FILLER + '<p><a href="#top">Nach oben</a></p><a name="teil3"></a><h2>Teil 3: Raclette</h2>' + FILLER)
NEWSLETTER = ("From: Kaeserei <news@kaeserei.example>\r\nTo: me@example.org\r\nSubject: Inhalt im Dezember\r\n"
              "Date: Mon, 14 Dec 2026 08:00:00 +0100\r\nMessage-ID: <contents-window@kaeserei.example>\r\n"
              "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + CONTENTS + "\r\n")
NO_BROWSER = "Fehlgeschlagen: Der Browser lässt sich nicht öffnen"


def desktop_without_browsers(j):
    """The machine's shared data without its application entries (among them a browser) and no
    configured default: no program takes web addresses unless this user registers one."""
    share = os.path.join(j.home, "share")
    os.makedirs(share, exist_ok=True)
    for name in os.listdir("/usr/share"):
        if name != "applications":
            os.symlink(os.path.join("/usr/share", name), os.path.join(share, name))
    os.environ["XDG_DATA_DIRS"] = share
    os.environ["XDG_CONFIG_DIRS"] = os.path.join(j.home, "no-config")
    os.environ.pop("BROWSER", None)


def register_browser(j, log):
    """A browser of this user's own desktop: a program that notes each address it is given."""
    program = os.path.join(j.home, "testbrowser")
    with open(program, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % log)
    os.chmod(program, stat.S_IRWXU)
    apps = os.path.join(j.home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "testbrowser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Testbrowser\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % program)
    os.makedirs(os.path.join(j.home, "config"), exist_ok=True)
    with open(os.path.join(j.home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=testbrowser.desktop\n"
                "x-scheme-handler/https=testbrowser.desktop\n")


def open_newsletter(j, u):
    d = j.start("--seed-vault", PASSPHRASE)
    unlock_with_account(d, PASSPHRASE, u.account_form(label="Post"))
    wait_for("the newsletter's row", lambda: d.execute("return document.querySelectorAll('#rows .row').length") == 1,
             timeout=60)
    d.click_css("#rows .row")
    wait_for("the newsletter in its frame", lambda: d.execute("""
        const f = document.getElementById('mail-frame');
        return Boolean(f && f.contentDocument && f.contentDocument.getElementById('teil2') &&
                       parseInt(f.style.height, 10) > 2000);"""), timeout=30)
    d.execute("window.mailDocument = document.getElementById('mail-frame').contentDocument")
    return d


def click_link(d, text):
    """A real pointer click on a mail's link where it stands in the view, which must be in sight."""
    point = d.execute("""
        const f = document.getElementById('mail-frame'), pane = document.getElementById('read').getBoundingClientRect();
        const a = [...f.contentDocument.querySelectorAll('a')].find(x => x.textContent === arguments[0]);
        const r = a.getBoundingClientRect(), fr = f.getBoundingClientRect();
        const x = fr.left + r.left + r.width / 2, y = fr.top + r.top + r.height / 2;
        return y > pane.top && y < pane.bottom ? [Math.round(x), Math.round(y)] : null;""", text)
    assert point, "the link %r is out of sight" % text
    d.click_at(*point)


def below_pane_top(d, css):
    """How far an element of the mail stands below the reading pane's top edge, in pixels."""
    return d.execute("""
        const f = document.getElementById('mail-frame');
        return Math.round(f.getBoundingClientRect().top + f.contentDocument.querySelector(arguments[0]).getBoundingClientRect().top -
                          document.getElementById('read').getBoundingClientRect().top);""", css)


def at_top(d, css):
    """The element stands at the reading pane's top edge: WebKit lines up the line box of an empty
    anchor, a few pixels above the anchor itself."""
    return abs(below_pane_top(d, css)) <= 6


def pane_scroll(d, top=None):
    if top is not None:
        d.execute("document.getElementById('read').scrollTop = arguments[0]", top)
    return d.execute("return document.getElementById('read').scrollTop")


def still_the_mail(d, page):
    assert d.url() == page, d.url()
    assert d.execute("return document.getElementById('mail-frame').contentDocument === window.mailDocument"), \
        "the frame shows another document"
    assert d.execute("return Boolean(document.getElementById('mail-frame').contentDocument.getElementById('teil2'))")


def toast(d):
    return d.execute("const t = document.getElementById('toast'); return t.classList.contains('hidden') ? '' : t.textContent")


def journey(j):
    u = DovecotUser("window-links")
    u.save("INBOX", NEWSLETTER)
    desktop_without_browsers(j)
    d = open_newsletter(j, u)
    page = d.url()

    assert below_pane_top(d, "#teil2") > 1000, "the second part starts out of sight"
    for text, _ in RELATIVE:
        click_link(d, text)
        assert pane_scroll(d) == 0, text
    # Each would have replaced or scrolled the mail by now had it been followed: the fragment
    # click after them is handled in the same order.
    click_link(d, "Teil 2")
    wait_for("the second part at the pane's top", lambda: at_top(d, "#teil2"))
    still_the_mail(d, page)
    assert toast(d) == "", toast(d)
    j.check("relative links do nothing; the table of contents scrolls the mail")

    for css, text in (("#top", "Nach oben"), ('a[name="teil3"]', "Teil 3")):
        d.execute("""[...document.getElementById('mail-frame').contentDocument.querySelectorAll('a')]
                       .find(x => x.textContent === arguments[0]).scrollIntoView({block: 'center'})""", text)
        click_link(d, text)
        wait_for("%s at the pane's top" % css, lambda: at_top(d, css))
    still_the_mail(d, page)
    j.check("an id and an <a name> both take a fragment")

    for width, height in ((1100, 720), (720, 500)):
        wait_for("no toast", lambda: toast(d) == "")  # the one of the size before is gone
        resize(d, width, height)
        pane_scroll(d, 0)
        click_link(d, "Teil 2")
        wait_for("the second part at the pane's top", lambda: at_top(d, "#teil2"))
        j.screenshot("-fragment-%dx%d" % (width, height))
        click_link(d, "Zum Shop")
        wait_for("the failure toast", lambda: toast(d).startswith(NO_BROWSER), timeout=20)
        j.screenshot("-no-browser-%dx%d" % (width, height))
    still_the_mail(d, page)
    print("toast:", toast(d), flush=True)
    j.check("with no browser registered a click on a web link says it failed")

    answer = d.execute_async("""
        const [url, done] = arguments;
        invoke('open_link', {url}).then(() => done('opened'), (e) => done(errorText(e)));""", SHOP)
    assert ("Fehlgeschlagen: " + answer).startswith(NO_BROWSER), answer
    j.check("the page's own hand-over answers the launch's failure")

    j.new_device()
    desktop_without_browsers(j)
    log = os.path.join(j.home, "browser.txt")
    register_browser(j, log)
    d = open_newsletter(j, u)
    pane_scroll(d, 0)
    click_link(d, "Teil 2")
    wait_for("the second part at the pane's top", lambda: at_top(d, "#teil2"))
    click_link(d, "Zum Shop")
    wait_for("the address in the browser", lambda: os.path.exists(log) and open(log).read().splitlines() == [SHOP],
             timeout=30)
    assert d.execute_async("""
        const [url, done] = arguments;
        invoke('open_link', {url}).then((v) => done(v === null), (e) => done(errorText(e)));""",
                           SHOP + "?again") is True
    wait_for("the second address in the browser",
             lambda: open(log).read().splitlines() == [SHOP, SHOP + "?again"], timeout=30)
    assert toast(d) == "", toast(d)
    j.check("with a browser registered the same click reaches it")


if __name__ == "__main__":
    main("window_journey_links", journey)
