"""The test peers of the window journeys, as the CTest fixtures left them below TAVIMO_TESTENV:
Dovecot users of their own (seeded and checked with doveadm) and the account form for them."""

import itertools
import os
import subprocess
import time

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
        for _ in range(50):
            if subprocess.run(["doveadm", "-c", self.conf, "auth", "test", self.user, password],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("Dovecot did not take user " + self.user)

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
