"""A small WebDriver client for the journeys in the real window: WebKitWebDriver (Debian's
webkit2gtk-driver) starts build/tavimo-automation and drives its one web view over the W3C
WebDriver HTTP API on loopback. Only what the journeys use."""

import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def _time_factor():
    try:
        f = float(os.environ.get("TAVIMO_TEST_TIME_FACTOR", ""))
    except ValueError:
        return 4.0
    return f if f >= 1 else 4.0


# The suite's one time factor (TAVIMO_TEST_TIME_FACTOR, default 4): every wait limit of the
# journeys is multiplied by it, so the waits hold on a busy machine.
TIME_FACTOR = _time_factor()


def limit(seconds):
    """A wait limit in seconds, scaled by the suite's time factor."""
    return seconds * TIME_FACTOR
DRIVER = "/usr/bin/WebKitWebDriver"


class WebDriverError(Exception):
    pass


class Element(str):
    """An element's reference; passed to execute() it becomes the element itself."""


def _wrap(value):
    if isinstance(value, Element):
        return {ELEMENT: str(value)}
    if isinstance(value, (list, tuple)):
        return [_wrap(v) for v in value]
    return value


def _unwrap(value):
    if isinstance(value, dict):
        if set(value) == {ELEMENT}:
            return Element(value[ELEMENT])
        return {k: _unwrap(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_unwrap(v) for v in value]
    return value


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=15.0, interval=0.1):
    """Polls check() until it returns a true value, which is returned; fails after the scaled
    timeout."""
    deadline = time.monotonic() + limit(timeout)
    last = None
    while True:
        try:
            last = check()
            if last:
                return last
        except WebDriverError as e:
            last = e
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))
        time.sleep(interval)


def _gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    with open("/proc/%d/stat" % pid) as f:  # a zombie has ended too
        return f.read().rsplit(")", 1)[1].split()[0] == "Z"


def _end_process(pid):
    """Waits for `pid` to end, then asks it to (SIGTERM), then makes it (SIGKILL)."""
    for sig in (None, signal.SIGTERM, signal.SIGKILL):
        try:
            if sig:
                os.kill(pid, sig)
            wait_for("process %d to end" % pid, lambda: _gone(pid), timeout=10)
            return
        except (ProcessLookupError, FileNotFoundError):
            return
        except AssertionError:
            continue


class Driver:
    """One WebKitWebDriver process and one session with the program it launched."""

    def __init__(self, binary, args=(), env=None, log=None):
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.proc = subprocess.Popen([DRIVER, "--port=%d" % self.port], env=env,
                                     stdout=log or subprocess.DEVNULL, stderr=subprocess.STDOUT)
        wait_for("WebKitWebDriver", self._ready, timeout=20)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        self.session = self._call("POST", "/session", caps, timeout=60)["sessionId"]

    def _ready(self):
        try:
            return self._call("GET", "/status", timeout=2).get("ready")
        except (OSError, WebDriverError):
            return False

    def _call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=limit(timeout)) as r:
                answer = json.loads(r.read().decode() or "{}")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            try:
                v = json.loads(text)["value"]
                raise WebDriverError("%s %s: %s: %s" % (method, path, v.get("error"), v.get("message"))) from None
            except (ValueError, KeyError, AttributeError):
                raise WebDriverError("%s %s: HTTP %d %s" % (method, path, e.code, text)) from None
        return answer.get("value")

    def cmd(self, method, path, body=None, timeout=30):
        return self._call(method, "/session/%s%s" % (self.session, path), body, timeout)

    def quit(self):
        try:
            if getattr(self, "session", None):
                self._call("DELETE", "/session/" + self.session, timeout=20)
        except (OSError, WebDriverError):
            pass
        finally:
            # The program the driver started, should it still run: on a busy machine it can
            # outlive the driver, and would hold its data folder for the next start.
            programs = self._children()
            self.proc.terminate()
            try:
                self.proc.wait(limit(10))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            for pid in programs:
                _end_process(pid)

    def _children(self):
        out = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % name) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if ppid == self.proc.pid:
                out.append(int(name))
        return out

    # Page
    def execute(self, script, *args):
        return _unwrap(self.cmd("POST", "/execute/sync", {"script": script, "args": _wrap(list(args))}))

    def execute_async(self, script, *args):
        """script gets its arguments and, last, the callback that ends it."""
        return _unwrap(self.cmd("POST", "/execute/async", {"script": script, "args": _wrap(list(args))},
                                timeout=60))

    def url(self):
        return self.cmd("GET", "/url")

    def window_handles(self):
        return self.cmd("GET", "/window/handles")

    def screenshot(self, path):
        """The window as the X server shows it. (WebDriver's own screenshot never answers while
        the view paints without the GL compositor, as the program's view does.)"""
        rect = self.cmd("GET", "/window/rect")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", "root", "-crop",
                        "%(width)dx%(height)d+%(x)d+%(y)d" % rect, "+repage", path], check=True, timeout=limit(30))
        return path

    # Elements
    def find(self, css, within=None):
        """The first element matching css, or None."""
        path = "/element/%s/elements" % within if within else "/elements"
        found = self.cmd("POST", path, {"using": "css selector", "value": css})
        return Element(found[0][ELEMENT]) if found else None

    def find_all(self, css):
        return [Element(e[ELEMENT]) for e in self.cmd("POST", "/elements", {"using": "css selector", "value": css})]

    def wait_element(self, css, timeout=15, visible=True):
        def check():
            e = self.find(css)
            return e if e and (not visible or self.displayed(e)) else None
        return wait_for("element " + css, check, timeout)

    def click(self, element):
        # WebKit's driver scrolls only the page to an element, not a dialog that scrolls inside.
        self.execute("arguments[0].scrollIntoView({block: 'center'})", element)
        self.cmd("POST", "/element/%s/click" % element, {})

    def click_css(self, css, timeout=15):
        """Clicks the first element matching css; finds it anew when a redraw (a list that the
        page rebuilds after a poll) replaced it between finding and clicking."""
        def attempt():
            e = self.find(css)
            if not e:
                return None
            try:
                self.click(e)
            except WebDriverError as err:
                if "stale element" in str(err):
                    return None
                raise
            return True
        wait_for("a click on " + css, attempt, timeout)

    def type(self, element, text):
        self.cmd("POST", "/element/%s/value" % element, {"text": text})

    def clear(self, element):
        self.cmd("POST", "/element/%s/clear" % element, {})

    def text(self, element):
        return self.cmd("GET", "/element/%s/text" % element)

    def prop(self, element, name):
        return self.cmd("GET", "/element/%s/property/%s" % (element, name))

    def displayed(self, element):
        return self.cmd("GET", "/element/%s/displayed" % element)

    def click_at(self, x, y):
        """A real click at a point of the view (for a dialog's backdrop, say)."""
        self.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        self.cmd("DELETE", "/actions")

    def active_id(self):
        return self.execute("return document.activeElement && document.activeElement.id")
