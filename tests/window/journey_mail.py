#!/usr/bin/python3
# fixtures: test_ca dovecot aiosmtpd
"""In the real window, against Dovecot and the recording SMTP server: a first run adds an IMAP
account in the editor, the inbox lists its mail, an HTML mail opens in its frame with the remote
image blocked and then loaded on request, the reply arrives at the SMTP server and lands in Sent;
a mail full of script-injection vectors opens with nothing run; a POP3 account is synced and read;
the unified inbox shows both accounts' mail, newest first."""

import base64
import email
import os
import time

from journey import SkipJourney, enter_passphrase, main
from journey_unlock import PASSPHRASE, shown, text
from peers import DovecotUser, HttpDouble, read_env
from webdriver import wait_for

# A 1x1 PNG.
PIXEL = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


def mail(sender, to, subject, date, html=None, text_body=None):
    head = "From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%s@example.org>\r\nMIME-Version: 1.0\r\n" % (
        sender, to, subject, date, abs(hash(subject + date)))
    if html is not None:
        return head + "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n"
    return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text_body + "\r\n"


INJECTION = """<p>Hallo</p>
<script>parent.__pwned = 'script'</script>
<img src="x" onerror="parent.__pwned = 'onerror'">
<a id="js" href="javascript:parent.__pwned = 'href'">klick</a>
<svg><script>parent.__pwned = 'svg'</script></svg>
<iframe src="javascript:parent.__pwned = 'iframe'"></iframe>
<form action="javascript:parent.__pwned = 'form'"><button>los</button></form>
<math><mtext><table><mglyph><style><img src=x onerror="parent.__pwned = 'mxss'">
<object data="javascript:parent.__pwned = 'object'"></object>
<div style="background:url(javascript:parent.__pwned = 'css')">Ende</div>"""


def rows(d):
    return d.execute("return [...document.querySelectorAll('#rows .row')].map(r => r.textContent)")


def open_row(d, subject):
    wait_for("the row " + subject, lambda: any(subject in r for r in rows(d)), timeout=30)
    d.execute("""[...document.querySelectorAll('#rows .row')].find(r => r.textContent.includes(arguments[0]))
                   .scrollIntoView()""", subject)
    row = d.execute("return [...document.querySelectorAll('#rows .row')].find(r => r.textContent.includes(arguments[0]))",
                    subject)
    d.click(row)


def fill(d, element_id, value):
    e = d.wait_element("#" + element_id)
    d.clear(e)
    d.type(e, value)


def add_account(j, u, label, protocol="imap"):
    d = j.driver
    wait_for("the account editor", lambda: d.find("#f-label"), timeout=30)
    if protocol == "pop3":
        d.execute("const s = document.getElementById('f-proto'); s.value = 'pop3'; s.dispatchEvent(new Event('change'))")
    fill(d, "f-label", label)
    fill(d, "f-addr", u.user)
    fill(d, "f-ihost", "localhost")
    fill(d, "f-iport", str(u.pop3s_port if protocol == "pop3" else u.imaps_port))
    fill(d, "f-shost", "localhost")
    fill(d, "f-sport", read_env("aiosmtpd")["STARTTLS_PORT"])
    fill(d, "f-user", u.user)
    fill(d, "f-pass", u.password)
    pgp = d.find("#f-pgp")
    if pgp and d.prop(pgp, "checked"):
        d.click(pgp)
    d.click(d.find("#f-save"))
    wait_for("the saved account", lambda: d.execute(
        "return !document.getElementById('f-label') && document.getElementById('accts').textContent.includes(arguments[0])",
        label), timeout=60)


def received_since(before):
    mail_dir = read_env("aiosmtpd")["MAIL_DIR"]
    names = sorted(n for n in os.listdir(mail_dir) if n.endswith(".json") and n not in before)
    return names


def frame_state(d):
    return d.execute("""
        const f = document.getElementById('mail-frame');
        if (!f || !f.contentDocument || !f.contentDocument.body) return null;
        const doc = f.contentDocument;
        return {text: doc.body.textContent,
                imgs: [...doc.images].map(i => i.getAttribute('src')),
                active: doc.querySelectorAll('script,iframe,object,embed,form,[onerror],[onload]').length,
                js: [...doc.querySelectorAll('[href],[src],[action]')].filter(
                      e => /^\\s*javascript:/i.test(e.getAttribute('href') || e.getAttribute('src') || e.getAttribute('action') || '')).length,
                sandbox: f.getAttribute('sandbox')};""")


def imap_journey(j, images):
    d = j.driver
    u = DovecotUser("window")
    picture = images.url("/bild.png")
    u.save("INBOX", mail("Newsletter <news@example.org>", u.user, "Newsletter mit Bild",
                         "Mon, 14 Dec 2026 08:00:00 +0100",
                         html='<h1>Neu im Dezember</h1><p>Ein <b>Bild</b>:</p><img src="%s" alt="Bild">' % picture))
    u.save("INBOX", mail("Mallory <mallory@example.org>", u.user, "Angriff", "Mon, 14 Dec 2026 07:00:00 +0100",
                         html=INJECTION))

    wait_for("the unlock screen", lambda: text(d, "ul-hint"))
    enter_passphrase(d, PASSPHRASE)
    wait_for("the main screen", lambda: shown(d, "app"), timeout=30)
    add_account(j, u, "Arbeit")
    wait_for("two rows", lambda: len(rows(d)) == 2, timeout=60)
    j.check("IMAP account added in the editor; the inbox lists its mail")

    open_row(d, "Newsletter mit Bild")
    state = wait_for("the mail's frame", lambda: frame_state(d), timeout=30)
    wait_for("the mail's text", lambda: "Neu im Dezember" in (frame_state(d) or {}).get("text", ""))
    state = frame_state(d)
    assert state["imgs"] == [None], state
    time.sleep(0.5)
    assert not images.requests(), "the remote image loaded before it was asked for"
    j.check("HTML mail in its frame, the remote image blocked")
    d.click(d.wait_element("#load-imgs"))
    wait_for("the image request", lambda: any(r.get("path") == "/bild.png" for r in images.requests()), timeout=20)
    j.check("the remote image loads on request")
    j.screenshot("-html-mail")

    smtp_dir = read_env("aiosmtpd")["MAIL_DIR"]
    before = set(os.listdir(smtp_dir))
    d.click(d.find("#a-reply"))
    to = d.wait_element("#c-to")
    assert "news@example.org" in d.prop(to, "value"), d.prop(to, "value")
    assert d.prop(d.find("#c-subj"), "value") == "Re: Newsletter mit Bild"
    body = d.find("#c-body")
    d.execute("arguments[0].focus(); arguments[0].setSelectionRange(0, 0)", body)
    d.type(body, "Danke, schön! ")
    d.click(d.find("#c-send"))
    wait_for("the sent toast", lambda: text(d, "toast") == "Gesendet", timeout=60)
    names = wait_for("the mail at the SMTP server", lambda: received_since(before), timeout=20)
    sent = [email.message_from_bytes(base64.b64decode(
        __import__("json").load(open(os.path.join(smtp_dir, n)))["content"])) for n in names]
    assert any(m["Subject"] == "Re: Newsletter mit Bild" and "Danke, sch" in m.get_payload(decode=True).decode("utf-8", "replace")
               if not m.is_multipart() else m["Subject"] == "Re: Newsletter mit Bild" for m in sent), \
        [m["Subject"] for m in sent]
    wait_for("the copy in Sent", lambda: u.doveadm("search", "mailbox", "Sent", "subject", "Re: Newsletter").strip(),
             timeout=20)
    j.check("the reply arrived at the SMTP server and is in Sent")

    open_row(d, "Angriff")
    wait_for("the hostile mail", lambda: "Hallo" in (frame_state(d) or {}).get("text", ""), timeout=30)
    time.sleep(0.5)
    state = frame_state(d)
    assert d.execute("return window.__pwned === undefined"), d.execute("return window.__pwned")
    assert state["active"] == 0 and state["js"] == 0, state
    j.check("a mail with script-injection vectors ran nothing")
    return u


def pop3_journey(j):
    d = j.driver
    u = DovecotUser("window-pop")
    u.save("INBOX", mail("Anna <anna@example.org>", u.user, "Per POP3 abgeholt", "Tue, 15 Dec 2026 09:00:00 +0100",
                         text_body="Grüsse aus Bern.\r\nAnna"))
    d.click(d.find("#btn-add"))
    add_account(j, u, "Privat", protocol="pop3")
    wait_for("the synced row", lambda: any("Per POP3 abgeholt" in r for r in rows(d)), timeout=60)
    open_row(d, "Per POP3 abgeholt")
    wait_for("the message text", lambda: "Grüsse aus Bern." in (frame_state(d) or {}).get("text", ""), timeout=30)
    j.check("a POP3 account synced and read")


def unified(j):
    d = j.driver
    all_accounts = wait_for("the unified entry", lambda: d.find("#accts [data-unified]"))
    d.click(all_accounts)
    wait_for("the unified rows", lambda: len(rows(d)) == 3, timeout=60)
    listed = rows(d)
    order = [next(s for s in ("Per POP3 abgeholt", "Newsletter mit Bild", "Angriff") if s in r) for r in listed]
    assert order == ["Per POP3 abgeholt", "Newsletter mit Bild", "Angriff"], listed
    assert "[Privat]" in listed[0] and "[Arbeit]" in listed[1], listed
    j.check("the unified inbox: both accounts, newest first")


# The screens this journey walks through; while one of them is not in the page yet, the journey
# is reported as skipped (CTest's SKIP_RETURN_CODE), not passed.
SCREENS = ("openAddAccount", "syncIfPop3", "loadUnified", "openMessage", "openCompose")


def journey(j):
    d = j.start()
    missing = d.execute("return arguments[0].filter(f => typeof window[f] !== 'function')", list(SCREENS))
    if missing:
        raise SkipJourney("the page has no %s yet" % ", ".join(missing))
    images = HttpDouble([{"status": 200, "content_type": "image/png", "body_b64": base64.b64encode(PIXEL).decode(),
                          "repeat": True}], tls=False)
    try:
        imap_journey(j, images)
        pop3_journey(j)
        unified(j)
    finally:
        images.stop()


if __name__ == "__main__":
    main("window_journey_mail", journey)
