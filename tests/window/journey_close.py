#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window, the window manager's close as the X server carries it (a WM_DELETE_WINDOW
message, what a title bar's ✕ or Alt+F4 sends): with typed text in compose the page asks the
dialog's own question first; "Abbrechen" keeps window and text, "Verwerfen" ends the program.
Without typed text the window closes at once, and so it does when the page cannot answer (hung, or
its web process gone). A browser launch that answers only after the window is gone reaches no view:
the program ends without a GLib critical."""

import ctypes
import os
import signal
import subprocess

from journey import enter_passphrase, main
from journey_links import click_link
from journey_mail import open_row
from journey_unlock import PASSPHRASE, shown, unlock_with_account
from peers import DovecotUser
from webdriver import WebDriverError, limit, wait_for

QUESTION = "Nachricht verwerfen?\n\nDer geschriebene Text geht verloren."


class ClientMessage(ctypes.Structure):
    # XClientMessageEvent, padded to the size of an XEvent.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def wm_close(window):
    """What a window manager sends for its close (ICCCM 4.2.8.1): WM_PROTOCOLS with WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(ClientMessage)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(None)
    assert d, "no X display"
    try:
        ev = ClientMessage(type=33, window=window, format=32,  # ClientMessage
                           message_type=x11.XInternAtom(d, b"WM_PROTOCOLS", 0))
        ev.l[0] = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        ev.l[1] = 0  # CurrentTime
        assert x11.XSendEvent(d, window, 0, 0, ctypes.byref(ev)), "XSendEvent failed"
        x11.XSync(d, 0)
    finally:
        x11.XCloseDisplay(d)


def descendants(pid):
    kids = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    kids.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(name))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out


def web_processes(pid):
    found = []
    for p in descendants(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(p)
        except OSError:
            pass
    return found


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Program:
    """The program the driver started, and its window on the X server."""

    def __init__(self, j):
        programs = j.driver._children()
        assert len(programs) == 1, programs
        self.pid = programs[0]
        self.window = wait_for("the program's window", self.find_window)

    def find_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                             capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None

    def close(self):
        wm_close(self.window)

    def ended(self, j, what):
        wait_for(what, lambda: not running(self.pid), timeout=20)
        j.stop()


def open_compose(j, u):
    d = j.driver
    enter_passphrase(d, PASSPHRASE)
    wait_for("the main screen", lambda: shown(d, "app"), timeout=30)
    if u:  # the first run: the account goes in as the editor would save it
        err = d.execute_async("""const [form, done] = arguments;
            api('POST', '/api/accounts', form).then(async () => {
              accounts = (await api('GET', '/api/accounts')).accounts;
              for (const o of document.querySelectorAll('.overlay')) o.remove();
              renderAccounts();
              done('');
            }, (e) => done(String(e)));""", u.account_form(label="Büro"))
        assert err == "", err
    d.click_css("#btn-compose")
    return d.wait_element("#c-to")


def compose_values(d):
    return d.execute("return ['c-to', 'c-subj', 'c-body'].map((f) => document.getElementById(f).value)")


def question_shown(d):
    return d.execute("""const t = document.querySelector('.overlay .confirm-text');
        return t && t.textContent === arguments[0] && document.getElementById('cd-yes').textContent === 'Verwerfen'
          && document.getElementById('cd-no').textContent === 'Abbrechen';""", QUESTION)


def close_and_discard(j, program, what):
    """The window's close asks about compose's text; "Verwerfen" ends the program."""
    d = j.driver
    program.close()
    wait_for("the question at the close" + what, lambda: question_shown(d))
    try:
        d.click(d.find("#cd-yes"))
    except WebDriverError:
        pass  # the window may be gone before the driver hears that the click was done
    program.ended(j, "the program to end after Verwerfen" + what)


def typed_text(j):
    d = j.start()
    u = DovecotUser("window-close")
    to = open_compose(j, u)
    d.type(to, "anna@example.org")
    d.type(d.find("#c-subj"), "Offerte Dachsanierung")
    d.type(d.find("#c-body"), "Guten Tag, anbei die Zahlen.")
    typed = compose_values(d)
    assert typed == ["anna@example.org", "Offerte Dachsanierung", "Guten Tag, anbei die Zahlen."], typed
    program = Program(j)

    program.close()
    wait_for("the question", lambda: question_shown(d))
    j.screenshots("-question")
    j.check("the window's close asks while compose holds typed text")
    d.click(d.find("#cd-no"))
    wait_for("the question to go", lambda: d.execute("return document.querySelectorAll('.overlay').length === 1"))
    assert compose_values(d) == typed, compose_values(d)
    assert running(program.pid) and program.find_window() == program.window
    j.check("Abbrechen keeps the window and the text")

    close_and_discard(j, program, "")
    print("ok: Verwerfen ends the program", flush=True)


def at_unlock(j):
    j.start()


def compose_empty(j):
    j.start()
    open_compose(j, None)


def page_hung(j):
    j.start()
    # The page's answer to the close never comes: asked, its thread stays busy for longer than
    # the journey takes.
    j.driver.execute("""const end = Date.now() + arguments[0];
        window.windowCloseRequested = () => { while (Date.now() < end); return true; };""", limit(30) * 1000)


def web_process_gone(j):
    j.start()
    pid = Program(j).pid
    gone = wait_for("the web process", lambda: web_processes(pid))
    for p in gone:
        os.kill(p, signal.SIGKILL)
    wait_for("the web process to end", lambda: not any(running(p) for p in gone))


# Each case ends with the window closed by as many requests as a user would send.
CLOSES_AT_ONCE = [
    ("at the unlock screen", at_unlock, 1),
    ("compose open, nothing typed", compose_empty, 1),
    ("a page that never answers", page_hung, 2),
    ("the web process gone", web_process_gone, 1),
]


SHOP = "https://shop.example/fondue"
LINK_MAIL = ("From: Laden <laden@example.org>\r\nTo: me@example.org\r\nSubject: Fondue-Abend\r\n"
             "Date: Wed, 16 Dec 2026 11:00:00 +0100\r\nMessage-ID: <fondue@example.org>\r\nMIME-Version: 1.0\r\n"
             'Content-Type: text/html; charset=utf-8\r\n\r\n<p>Heute <a href="%s">Zum Shop</a></p>\r\n' % SHOP)


def late_launch(j):
    u = DovecotUser("window-late")
    u.save("INBOX", LINK_MAIL)
    links = os.path.join(j.home, "links.txt")
    logged = os.path.getsize(j.log_path)  # what the program's earlier starts wrote
    d = j.start("--seed-vault", PASSPHRASE, "--link-log", links, "--late-link-answers")
    unlock_with_account(d, PASSPHRASE, u.account_form(label="Laden"))
    open_row(d, "Fondue-Abend")
    wait_for("the mail's link", lambda: d.execute("""const f = document.getElementById('mail-frame');
        return Boolean(f && f.contentDocument && f.contentDocument.querySelector('a'))"""), timeout=30)
    click_link(d, "Zum Shop")
    d.execute("invoke('open_link', {url: arguments[0] + '?seite'}).catch(() => {})", SHOP)
    wait_for("both hand-overs at the shell",
             lambda: os.path.exists(links) and open(links).read().splitlines() == [SHOP, SHOP + "?seite"])
    program = Program(j)
    program.close()
    program.ended(j, "the program to end with two launches unanswered")
    with open(j.log_path, errors="replace") as f:
        f.seek(logged)
        # The guarded fault is the program's own; WebKit's helper processes may log criticals of
        # their own while they are torn down with it.
        criticals = [line for line in f if "CRITICAL" in line and not line.startswith("(WebKit")]
    assert not criticals, criticals
    print("ok: launches answered after the window reach no view", flush=True)


def journey(j):
    typed_text(j)
    for what, setup, closes in CLOSES_AT_ONCE:
        setup(j)
        program = Program(j)
        leftovers = web_processes(program.pid)
        for _ in range(closes):
            program.close()
        program.ended(j, "the program to end: " + what)
        for p in leftovers:  # a hung web process may outlive the program that started it
            if running(p):
                os.kill(p, signal.SIGKILL)
        print("ok: the window closes at once:", what, flush=True)
    late_launch(j)


if __name__ == "__main__":
    main("window_journey_close", journey)
