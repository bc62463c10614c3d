#!/usr/bin/python3
"""In the real window: a first run asks for the new passphrase twice (a mismatch and blanks are
refused) and unlocks, locks and unlocks again; a returning user is asked once, is refused a wrong
passphrase, unlocks with the right one and locks."""

from journey import enter_passphrase, main
from webdriver import wait_for

FIRST_HINT = "Erstes Mal? Wähle jetzt eine Master-Passphrase — sie verschlüsselt alle Konten."
RETURNING_HINT = "Gib deine Master-Passphrase ein, um deine Konten zu entsperren."
WRONG = "Passphrase falsch oder Tresor beschädigt."
ENTER = "\ue007"
PASSPHRASE = "Korrekt Pferd ✓ Heftklammer 42"


def shown(d, element_id):
    e = d.find("#" + element_id)
    return bool(e) and d.displayed(e)


def text(d, element_id):
    return d.text(d.find("#" + element_id))


def unlock_screen(d, hint, label, reset_shown):
    wait_for("the hint " + hint, lambda: text(d, "ul-hint") == hint)
    assert shown(d, "unlock") and not shown(d, "app")
    assert text(d, "ul-label") == label, text(d, "ul-label")
    assert shown(d, "ul-reset") == reset_shown
    assert d.active_id() == "ul-pass", d.active_id()


def main_screen(j):
    d = j.driver
    wait_for("the main screen", lambda: shown(d, "app") and not shown(d, "unlock"), timeout=30)
    # A first run opens the account editor: closed on its backdrop without saving.
    while d.find(".overlay"):
        d.click_at(4, 4)


def unlock_with_account(d, passphrase, form):
    """Unlocks a seeded vault and adds the account of `form` through the router; the account is
    then selected as a click on it selects it."""
    wait_for("the unlock screen", lambda: shown(d, "unlock"))
    d.type(d.find("#ul-pass"), passphrase + ENTER)
    wait_for("the main screen", lambda: shown(d, "app"), timeout=30)
    d.execute_async("""
        const [form, done] = arguments;
        api('POST', '/api/accounts', form).then(async (a) => {
          accounts = (await api('GET', '/api/accounts')).accounts;
          for (const o of document.querySelectorAll('.overlay')) o.remove();  // the empty vault's account editor
          renderAccounts();
          await selectAccount(a.account.id);
          done(true);
        }, (e) => done(String(e)));""", form)


def lock(j):
    d = j.driver
    d.execute("window.__beforeLock = true")
    d.click(d.find("#btn-lock"))
    # The page reloads: the marker is gone with the old document.
    wait_for("the reload", lambda: d.execute(
        "return window.__beforeLock === undefined && document.readyState === 'complete'"), timeout=20)


def journey(j):
    d = j.start()
    unlock_screen(d, FIRST_HINT, "Neue Master-Passphrase", reset_shown=False)
    j.check("first run: the first-run texts, the field focused")

    field = d.find("#ul-pass")
    d.type(field, ENTER)
    d.click(d.find("#ul-btn"))
    assert text(d, "ul-err") == "" and not shown(d, "app")
    j.check("an empty passphrase sends nothing")

    assert shown(d, "ul-pass2") and text(d, "ul-btn") == "Tresor anlegen", text(d, "ul-btn")
    second = d.find("#ul-pass2")
    d.type(field, PASSPHRASE + ENTER)
    assert d.active_id() == "ul-pass2", d.active_id()
    d.type(second, PASSPHRASE[:-1] + ENTER)
    assert text(d, "ul-err") == "Die beiden Passphrasen stimmen nicht überein.", text(d, "ul-err")
    j.screenshots("-first-run-mismatch")
    j.check("first run: a mistyped repetition is refused")
    d.clear(field)
    d.clear(second)
    d.type(field, "   ")
    d.type(second, "   " + ENTER)
    assert text(d, "ul-err") == "Die Passphrase darf nicht nur aus Leerzeichen bestehen.", text(d, "ul-err")
    assert not shown(d, "app")
    j.check("first run: blanks only are refused")
    d.clear(field)
    d.clear(second)
    d.type(field, PASSPHRASE)
    d.type(second, PASSPHRASE + ENTER)
    main_screen(j)
    j.check("first run: unlocked with a new passphrase")
    j.screenshot("-first-run")

    lock(j)
    # Nothing was saved yet, so there may be no vault file: the texts follow the file.
    has_store = j.data_file_exists("accounts.json")
    unlock_screen(d, RETURNING_HINT if has_store else FIRST_HINT,
                  "Master-Passphrase" if has_store else "Neue Master-Passphrase", reset_shown=has_store)
    j.check("locked: the unlock screen again")
    enter_passphrase(d, PASSPHRASE)
    main_screen(j)
    j.check("unlocked again")

    # A returning user: the program starts again on a vault file under the same passphrase.
    d = j.start("--seed-vault", PASSPHRASE)
    unlock_screen(d, RETURNING_HINT, "Master-Passphrase", reset_shown=True)
    assert not shown(d, "ul-pass2") and text(d, "ul-btn") == "Entsperren", "a returning user is asked once"
    field = d.find("#ul-pass")
    d.type(field, PASSPHRASE[:-1] + ENTER)
    wait_for("the refusal", lambda: text(d, "ul-err") == WRONG, timeout=30)
    assert not shown(d, "app")
    assert d.prop(field, "value") == PASSPHRASE[:-1], "the field keeps what was typed"
    j.check("a wrong passphrase is refused")

    d.clear(field)
    d.type(field, PASSPHRASE + ENTER)
    main_screen(j)
    j.check("the right passphrase unlocks")
    lock(j)
    unlock_screen(d, RETURNING_HINT, "Master-Passphrase", reset_shown=True)
    j.check("locked again")


if __name__ == "__main__":
    main("window_journey_unlock", journey)
