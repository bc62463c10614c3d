#!/usr/bin/python3
"""In the real window the page stays on its own origin: a script's navigation, a clicked link and
a submitted form to another origin are refused, window.open opens nothing (with and without a
click), and a file dropped onto the window does not replace the page. "Another origin" is an HTTP
server on loopback that must never see a request."""

import http.server
import os
import subprocess
import tempfile
import threading
import time

from journey import main
from webdriver import limit, wait_for

PAGE = "tavimo://localhost/index.html"


class Recorder(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Recorder.seen.append(self.path)
        body = b"<!doctype html><title>elsewhere</title><p>elsewhere</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET

    def log_message(self, *args):
        pass


def still_home(j, what):
    """Gives a refused navigation time to happen, then checks that nothing moved."""
    d = j.driver
    time.sleep(0.8)
    assert d.url() == PAGE, "%s: the view went to %s" % (what, d.url())
    assert d.execute("return window.__marker") == "still here", what + ": the document was replaced"
    assert len(d.window_handles()) == 1, what + ": another window opened"
    assert not Recorder.seen, "%s: the other origin was asked for %s" % (what, Recorder.seen)
    j.check(what)


def journey(j):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    elsewhere = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        d = j.start()
        wait_for("the unlock screen", lambda: d.text(d.find("#ul-hint")))
        d.execute("window.__marker = 'still here'")

        d.execute("location.href = arguments[0]", elsewhere + "/script")
        still_home(j, "a script's navigation to another origin is refused")

        link = d.execute("""
            const a = document.createElement('a');
            a.href = arguments[0]; a.textContent = 'anderswo'; a.id = 'elsewhere-link';
            a.style = 'position:fixed;left:10px;top:10px;z-index:99';
            document.body.append(a);
            return a;""", elsewhere + "/link")
        d.click(link)
        still_home(j, "a clicked link to another origin is refused")

        d.execute("document.getElementById('elsewhere-link').target = '_blank'")
        d.click(link)
        still_home(j, "a link to a new window opens nothing")

        form = d.execute("""
            const f = document.createElement('form');
            f.method = 'post'; f.action = arguments[0];
            document.body.append(f);
            return f;""", elsewhere + "/form")
        d.execute("arguments[0].submit()", form)
        # The page's policy refuses it first (form-action): the one violation this step expects.
        wait_for("the form-action violation", lambda: d.execute("return window.__pageErrors.length > 0"))
        errors = d.execute("return window.__pageErrors.splice(0)")
        assert errors and all(e.startswith("csp: form-action") for e in errors), errors
        still_home(j, "a form sent to another origin is refused")

        opened = d.execute("""
            return [window.open(arguments[0]), window.open(arguments[1])].map(w => w === null);""",
                           elsewhere + "/open", PAGE)
        assert opened == [True, True], opened
        still_home(j, "window.open opens nothing")

        # With a real click, as a page's own button would call it.
        button = d.execute("""
            const b = document.createElement('button');
            b.textContent = 'öffnen'; b.style = 'position:fixed;left:10px;top:40px;z-index:99';
            b.addEventListener('click', () => { window.__opened = window.open(arguments[0]); });
            document.body.append(b);
            return b;""", elsewhere + "/open-click")
        d.click(button)
        assert d.execute("return window.__opened === null"), "window.open gave a window"
        still_home(j, "window.open from a click opens nothing")

        drop_file(j)
    finally:
        server.shutdown()


def drop_file(j):
    """A real drag and drop of a file from another program onto the window (XDND under Xvfb)."""
    d = j.driver
    # Without a handler that cancels dragover, the page gets no drop event: the view's default is
    # to load the dropped file, which the navigation guard refuses.
    d.execute("""
        window.__drags = [];
        document.addEventListener('dragover', e => window.__drags.push(e.dataTransfer.types.join(',')), true);""")
    mail = tempfile.NamedTemporaryFile("w", suffix=".eml", delete=False)
    mail.write("From: a@example.org\r\nSubject: dropped\r\n\r\nhello\r\n")
    mail.close()
    try:
        rect = d.cmd("GET", "/window/rect")
        x = rect["x"] + rect["width"] // 2
        y = rect["y"] + rect["height"] // 2
        out = subprocess.run([os.environ["TAVIMO_DROP_FILE"], "file://" + mail.name, str(x), str(y)],
                             capture_output=True, text=True, timeout=limit(30))
        assert out.stdout.strip() == "dropped", (out.stdout, out.stderr)
        drags = d.execute("return window.__drags")
        assert any("text/uri-list" in t for t in drags), "the drag never reached the page: %r" % drags
    finally:
        os.unlink(mail.name)
    still_home(j, "a dropped file does not replace the page")


if __name__ == "__main__":
    main("window_journey_origin", journey)
