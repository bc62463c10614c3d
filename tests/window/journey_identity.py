#!/usr/bin/python3
# fixtures: test_ca
"""In the real window: the vault goes to the identity service from one computer (connect dialog)
and comes back on another (login dialog on the unlock screen), against the HTTPS double of the
service; a wrong passphrase is refused in the dialog."""

from journey import enter_passphrase, last_toast, main
from peers import identity_service
from webdriver import wait_for
from journey_unlock import FIRST_HINT, PASSPHRASE, main_screen, shown, text

EMAIL = "anna@example.ch"


def journey(j):
    service = identity_service()
    try:
        identity = ("--identity-url", service.url("/api/identity"))
        d = j.start(*identity)
        wait_for("the first-run texts", lambda: text(d, "ul-hint") == FIRST_HINT)
        enter_passphrase(d, PASSPHRASE)
        main_screen(j)
        d.click(d.find("#btn-suite"))
        d.type(d.wait_element("#sk-email"), "  Anna@Example.CH ")
        d.click(d.find("#sk-go"))
        want = "Mit Kelvane verbunden (%s) 🔗" % EMAIL
        wait_for("the connect toast", lambda: last_toast(d) == want, timeout=60)
        assert not d.find("#sk-email"), "the dialog closed"
        j.check("connected: the vault is at the identity service")
        j.screenshot("-connected")

        j.new_device()
        d = j.start(*identity)
        wait_for("the first-run texts", lambda: text(d, "ul-hint") == FIRST_HINT)
        d.click(d.find("#ul-suite"))
        d.type(d.wait_element("#sl-email"), EMAIL)
        d.type(d.find("#sl-pass"), "falsch")
        d.click(d.find("#sl-go"))
        wait_for("the refusal", lambda: text(d, "sl-err") == "Passphrase passt nicht zur Kelvane-Identität",
                 timeout=60)
        assert shown(d, "unlock")
        j.check("login with a wrong passphrase is refused in the dialog")

        field = d.find("#sl-pass")
        d.clear(field)
        d.type(field, PASSPHRASE)
        d.click(d.find("#sl-go"))
        wait_for("the main screen", lambda: shown(d, "app"), timeout=60)
        wait_for("the login toast", lambda: last_toast(d) == "Mit Kelvane angemeldet 🔗")
        status = d.execute_async("""
            const done = arguments[0];
            window.tavimo.invoke('api_call', {method: 'GET', path: '/api/status'}).then(done, e => done(String(e)));""")
        assert status == {"hasStore": True, "unlocked": True}, status
        j.check("another computer: logged in, the vault restored")
    finally:
        service.stop()


if __name__ == "__main__":
    main("window_journey_identity", journey)
