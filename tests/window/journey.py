"""What every journey in the real window shares: a fresh user (its own HOME and XDG folders), the
test build of the program started by WebKitWebDriver, a check for page errors after every step,
and a screenshot under build/ at the end (and where a journey fails).

Run under Xvfb with a session bus and the fake notification server (tests/window/run.sh).
Environment: TAVIMO_AUTOMATION (the test build), TAVIMO_SHOTS (screenshot folder), TAVIMO_TESTENV
(the fixtures' folder; its test CA is trusted when present)."""

import fcntl
import os
import shutil
import sys
import tempfile
import traceback

from webdriver import Driver, wait_for

IDENTIFIER = "ch.brekko.tavimo"
# The exit code CTest reads as "skipped" (SKIP_RETURN_CODE in tests/window/window.cmake).
SKIPPED = 77


class SkipJourney(Exception):
    """Raised by a journey whose screens are not in the page yet."""


class Journey:
    def __init__(self, name):
        self.name = name
        self.shots = os.environ.get("TAVIMO_SHOTS", "build/window")
        self.home = tempfile.mkdtemp(prefix="tavimo-journey-")
        self.data_dir = os.path.join(self.home, "data", IDENTIFIER)
        self.driver = None
        self._started = False
        self.log_path = os.path.join(self.shots, name + ".log")

    def env(self):
        env = dict(os.environ)
        for var, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_CONFIG_HOME", "config"), ("XDG_STATE_HOME", "state")):
            env[var] = os.path.join(self.home, sub) if sub else self.home
        env.setdefault("LANG", "C.UTF-8")
        env.setdefault("TZ", "Europe/Zurich")
        return env

    def start(self, *extra_args):
        """Starts (or restarts) the program for this user; returns the driver."""
        self.stop()
        args = list(extra_args)
        testenv = os.environ.get("TAVIMO_TESTENV")
        if testenv and os.path.exists(os.path.join(testenv, "ca", "ca.crt")):
            args += ["--trust-pem", os.path.join(testenv, "ca", "ca.crt")]
        os.makedirs(self.shots, exist_ok=True)
        self._log = open(self.log_path, "ab" if self._started else "wb")
        self._started = True
        self.driver = Driver(os.environ["TAVIMO_AUTOMATION"], args, env=self.env(), log=self._log)
        # The page has loaded and asked for the vault's status once this global and the first
        # screen are there.
        wait_for("the page", lambda: self.driver.execute(
            "return document.readyState === 'complete' && Array.isArray(window.__pageErrors)"), timeout=30)
        return self.driver

    def stop(self):
        if self.driver:
            self.driver.quit()
            self.driver = None
            self._log.close()
            # The program may outlive its driver for a moment on a busy machine; a restart before
            # it is gone would find its data folder still locked.
            wait_for("the program to let go of its data folder", self._folder_free, timeout=20)

    def _folder_free(self):
        try:
            fd = os.open(os.path.join(self.data_dir, "tavimo.lock"), os.O_RDWR | os.O_CLOEXEC)
        except FileNotFoundError:
            return True
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(fd, fcntl.LOCK_UN)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(fd)

    def new_device(self):
        """Stops the program and gives the user a fresh home, as on another computer."""
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)
        self.home = tempfile.mkdtemp(prefix="tavimo-journey-")
        self.data_dir = os.path.join(self.home, "data", IDENTIFIER)

    def data_file_exists(self, name):
        return os.path.exists(os.path.join(self.data_dir, name))

    def page_errors(self):
        return self.driver.execute("return window.__pageErrors.slice()")

    def check(self, what):
        """Fails the journey on any page error so far; prints the step."""
        errors = self.page_errors()
        if errors:
            raise AssertionError("page errors after '%s': %s" % (what, errors))
        print("ok:", what, flush=True)

    def screenshot(self, suffix=""):
        path = os.path.join(self.shots, self.name + suffix + ".png")
        # WebKit's screenshot is the last frame it painted: let the latest changes reach the screen.
        self.driver.execute_async(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        self.driver.screenshot(path)
        return path

    def screenshots(self, suffix):
        """Screenshots at the usual window size and at the smallest one (-1100x720, -720x500)."""
        d = self.driver
        paths = []
        for width, height in ((720, 500), (1100, 720)):
            d.cmd("POST", "/window/rect", {"width": width, "height": height})
            wait_for("the window at %dx%d" % (width, height),
                     lambda: abs(d.execute("return window.innerWidth") - width) <= 40)
            paths.append(self.screenshot("%s-%dx%d" % (suffix, width, height)))
        return paths

    def run(self, body):
        """Runs body(journey); returns the process exit code."""
        code = 0
        try:
            body(self)
            if self.driver:  # else the journey itself ended the program
                self.check("end of the journey")
                print("screenshot:", self.screenshot(), flush=True)
        except SkipJourney as e:
            print("skipped:", e, flush=True)
            code = SKIPPED
        except Exception:
            traceback.print_exc()
            code = 1
            if self.driver:
                try:
                    print("screenshot:", self.screenshot("-failed"), flush=True)
                    print("page errors:", self.page_errors(), flush=True)
                except Exception:
                    pass
            if os.path.exists(self.log_path):
                with open(self.log_path, errors="replace") as f:
                    sys.stdout.write("--- program and driver log ---\n" + f.read()[-6000:])
        finally:
            self.stop()
            shutil.rmtree(self.home, ignore_errors=True)
        return code


def enter_passphrase(d, passphrase):
    """Types the passphrase into the unlock card once its texts are there (the first-run card asks
    for it twice) and presses Enter."""
    wait_for("the unlock texts", lambda: d.execute("return document.getElementById('ul-hint').textContent !== ''"))
    d.type(d.find("#ul-pass"), passphrase)
    second = d.find("#ul-pass2")
    if second and d.displayed(second):
        d.type(second, passphrase + "\ue007")
    else:
        d.type(d.find("#ul-pass"), "\ue007")


def last_toast(d):
    """The text of the latest toast, also once it has faded (a busy machine may look late)."""
    return d.execute("return document.getElementById('toast').textContent")


def watch_toasts(d):
    """From now on every toast is kept, so one that the next replaced quickly is still seen."""
    d.execute("if (!window.__toasts) { window.__toasts = []; const t = document.getElementById('toast');"
              " new MutationObserver(() => window.__toasts.push(t.textContent))"
              ".observe(t, {childList: true, characterData: true, subtree: true}); }")


def toast_shown(d, want):
    return d.execute("return (window.__toasts || []).includes(arguments[0])"
                     " || document.getElementById('toast').textContent === arguments[0]", want)


def main(name, body):
    sys.exit(Journey(name).run(body))
