"""The test peers of the window journeys, as the CTest fixtures left them below TAVIMO_TESTENV:
Dovecot users of their own (seeded and checked with doveadm) and the account form for them."""

import itertools
import os
import subprocess
from webdriver import wait_for

TESTENV = os.environ.get("TAVIMO_TESTENV", "")
# The recording SMTP server takes any login name with this password, so one account login can
# read (Dovecot) and send (the recorder).
SMTP_PASS = 'Geh\u00e9im "pw"'
_counter = itertools.count()


def read_env(name):
    env = {}
    with open(os.path.join(TESTENV, name, "env"), encoding="utf-8") as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            if k:
                env[k] = v
    return env


class DovecotUser:
    def __init__(self, hint, password=SMTP_PASS, instance="dovecot"):
        env = read_env(instance)
        self.user = "%s-%d-%d@example.org" % (hint.lower(), os.getpid(), next(_counter))
        self.password = password
        self.conf = env["CONF"]
        self.imaps_port = int(env["IMAPS_PORT"])
        self.pop3s_port = int(env["POP3S_PORT"])
        with open(os.path.join(TESTENV, instance, "users"), "a", encoding="utf-8") as f:
            f.write("%s:{PLAIN}%s::::::\n" % (self.user, password))
        # Dovecot re-reads its users file at most once a second.
        wait_for("Dovecot to take user " + self.user,
                 lambda: subprocess.run(["doveadm", "-c", self.conf, "auth", "test", self.user, password],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0,
                 timeout=5)

    def doveadm(self, command, *args):
        return subprocess.run(["doveadm", "-c", self.conf, command, "-u", self.user, *args],
                              check=True, capture_output=True, text=True).stdout

    def save(self, mailbox, message):
        subprocess.run(["doveadm", "-c", self.conf, "save", "-u", self.user, "-m", mailbox],
                       input=message.encode(), check=True)

    def account_form(self, protocol="imap", label="Testkonto"):
        """The account editor's form for this user; SMTP at the recorder when it runs."""
        smtp = {"host": "localhost", "port": "1", "secure": True}
        try:
            smtp = {"host": "localhost", "port": read_env("aiosmtpd")["IMPLICIT_PORT"], "secure": True}
        except OSError:
            pass
        form = {"label": label, "address": self.user,
                "imap": {"host": "localhost", "port": str(self.imaps_port), "secure": True},
                "smtp": smtp, "auth": {"user": self.user, "pass": self.password}, "protocol": protocol}
        if protocol == "pop3":
            form["pop3"] = {"host": "localhost", "port": str(self.pop3s_port), "secure": True}
        return form


class HttpDouble:
    """tests/servers/http_double.py as a child process: scripted answers in order, every request
    recorded; TLS with the test CA's certificate for localhost."""

    def __init__(self, answers, tls=True):
        import json
        import tempfile
        self.dir = tempfile.mkdtemp(prefix="tavimo-double-")
        self.tls = tls
        with open(os.path.join(self.dir, "script.json"), "w", encoding="utf-8") as f:
            json.dump(answers, f)
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "http_double.py")
        args = ["/usr/bin/python3", script, self.dir]
        if tls:
            args += ["--tls", os.path.join(TESTENV, "ca", "server.crt"), os.path.join(TESTENV, "ca", "server.key")]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.dir, "port")
        try:
            wait_for("the HTTP double", lambda: os.path.exists(port_file) and open(port_file).read().strip(),
                     timeout=5, interval=0.05)
        except AssertionError:
            self.stop()
            raise RuntimeError("HTTP double did not start")
        self.port = int(open(port_file).read().strip())

    def url(self, path=""):
        return "%s:%d%s" % ("https://localhost" if self.tls else "http://127.0.0.1", self.port, path)

    def requests(self):
        import json
        with open(os.path.join(self.dir, "requests.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        import shutil
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def identity_service():
    """The identity service double: keeps what connects upload, answers logins from it."""
    return HttpDouble([{"identity_service": True, "repeat": True}])


class HeldRelay:
    """A loopback TCP relay in front of a real server whose client bytes can be held: the server
    then waits as behind a stalled network, and once released it gets them unchanged. `held`
    counts the bytes that arrived while holding, `held_by` the same per connection, in the order
    they opened; `active` the connections open now."""

    def __init__(self, port):
        import socket
        import threading
        self.target = port
        self.flowing = threading.Event()
        self.flowing.set()
        self.held = 0
        self.held_by = []
        self.active = 0
        self._count = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        import socket
        import threading
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target))
            index = len(self.held_by)
            self.held_by.append(0)
            with self._count:
                self.active += 1
            threading.Thread(target=self._pump, args=(client, server, index), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, None), daemon=True).start()

    def _pump(self, src, dst, index):
        from_client = index is not None
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if from_client and not self.flowing.is_set():
                    self.held += len(data)
                    self.held_by[index] += len(data)
                if from_client:
                    self.flowing.wait()
                dst.sendall(data)
        except OSError:
            pass
        finally:
            if from_client:
                with self._count:
                    self.active -= 1
            for s in (src, dst):
                try:
                    s.close()
                except OSError:
                    pass

    def hold(self):
        self.held = 0
        self.flowing.clear()

    def opened(self):
        return len(self.held_by)

    def held_since(self, opened):
        """Whether a connection opened after `opened()` said so is held."""
        return any(self.held_by[opened:])

    def release(self):
        self.flowing.set()

    def stop(self):
        self.release()
        self.listener.close()
