#!/usr/bin/python3
# fixtures: test_ca
"""In the real window: the contacts dialog (add, a known address said, a hostile name shown as
text, remove, the list again after reopening, the backdrop closes it); compose's suggestions,
the toolkit's own list, only once a character is typed, and a real click on a field the list
covers reaches that field; and the calendar dialog (subscribe to a feed from an HTTPS double, the
agenda by day with JavaScriptCore's de-CH dates, unsubscribe)."""

import datetime
import subprocess

from journey import enter_passphrase, last_toast, main
from journey_layout import SIZES, keys, resize
from journey_unlock import PASSPHRASE, main_screen, text
from peers import HttpDouble
from webdriver import wait_for

HOSTILE = '<img src=x onerror="window.__pwned=1">'
WEEKDAYS = ["Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"]
MONTHS = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
          "November", "Dezember"]


def texts(d, css):
    return d.execute("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", css)


def pwned(d):
    return d.execute("return window.__pwned === 1 || document.querySelector('.modal img') !== null")


def contacts(j):
    d = j.driver
    d.click(d.find("#btn-contacts"))
    wait_for("the contact list", lambda: text(d, "ct-list") == "Noch keine Kontakte.")
    d.click(d.find("#ct-add"))
    assert text(d, "ct-err") == "E-Mail fehlt."
    d.type(d.find("#ct-name"), "  Ada  ")
    d.type(d.find("#ct-email"), "  ada@example.org ")
    d.click(d.find("#ct-add"))
    wait_for("one contact", lambda: len(d.find_all("#ct-list [data-delc]")) == 1)
    d.type(d.find("#ct-email"), "ADA@example.org")
    d.click(d.find("#ct-add"))
    wait_for("the known address said", lambda: text(d, "ct-err") == "„ADA@example.org\" ist schon ein Kontakt")
    d.clear(d.find("#ct-email"))
    d.type(d.find("#ct-name"), HOSTILE)
    d.type(d.find("#ct-email"), "bob@example.org")
    d.click(d.find("#ct-add"))
    wait_for("two contacts", lambda: len(d.find_all("#ct-list [data-delc]")) == 2)
    assert texts(d, "#ct-list .ct-line") == ["Ada ada@example.org🗑", HOSTILE + " bob@example.org🗑"]
    assert not pwned(d)
    j.check("contacts: added, a hostile name shown as text")
    j.screenshot("-contacts")
    d.click(d.find_all("#ct-list [data-delc]")[0])
    wait_for("one contact left", lambda: len(d.find_all("#ct-list [data-delc]")) == 1)
    d.click(d.find("#ct-close"))
    assert not d.find(".overlay")
    d.click(d.find("#btn-contacts"))
    wait_for("the stored list", lambda: texts(d, "#ct-list .ct-line") == [HOSTILE + " bob@example.org🗑"])
    d.click_at(5, 5)
    wait_for("the dialog to close", lambda: not d.find(".overlay"))
    j.check("contacts: removed, reopened, closed on the backdrop")


def rect(d, css):
    return d.execute("return document.querySelector(arguments[0]).getBoundingClientRect().toJSON()", css)


def compose_suggestions(j):
    """With contacts in the book, at both sizes: a new compose shows no suggestions; typed
    characters open the list below An, over the top of Kopie (CC); a real pointer click through
    the X server on the rest of that field puts the focus there and the list goes."""
    d = j.driver
    d.execute_async("""const done = arguments[0];
        (async () => {
          await api('POST', '/api/accounts', {label: 'Vorschlag', address: 'ich@example.org',
            imap: {host: 'localhost', port: '1'}, smtp: {host: 'localhost', port: '1'}, auth: {user: 'ich'}});
          accounts = (await api('GET', '/api/accounts')).accounts;
          renderAccounts();
          await api('POST', '/api/contacts', {name: 'Anna Beispiel', email: 'anna@example.org'});
        })().then(() => done(true), (e) => done(String(e)));""")
    shown = lambda: d.execute("return !document.getElementById('c-contacts').classList.contains('hidden')")
    for size in SIZES:
        resize(j, *size)
        d.click(d.find("#btn-compose"))
        d.wait_element("#c-to")
        assert d.active_id() == "c-to"
        j.screenshot("-compose-%dx%d" % size)
        assert not shown(), "a list before anything is typed"
        keys(d, "A", "n", "n", "a")
        wait_for("the suggestion", lambda: shown() and d.execute(
            "return document.getElementById('c-contacts').textContent") == "Anna Beispielanna@example.org")
        j.screenshot("-compose-%dx%d-typed" % size)
        lst, cc = rect(d, "#c-contacts"), rect(d, "#c-cc")
        assert cc["top"] < lst["bottom"] < cc["bottom"], (lst, cc)
        win = d.cmd("GET", "/window/rect")
        x, y = win["x"] + cc["left"] + cc["width"] / 2, win["y"] + (lst["bottom"] + cc["bottom"]) / 2
        subprocess.run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "1"], check=True)
        wait_for("the click to reach the field under the list", lambda: d.active_id() == "c-cc" and not shown())
        j.check("compose at %dx%d: no list before typing, a click on a field the list covers reaches it" % size)
        keys(d, "\ue00c")  # Escape: the typed name makes compose ask first
        d.click(d.wait_element("#cd-yes"))
        wait_for("compose closed", lambda: not d.find(".overlay"))
    d.execute_async("""const done = arguments[0];
        (async () => {
          for (const a of accounts) await api('DELETE', '/api/accounts', {id: a.id});
          accounts = [];
          renderAccounts();
        })().then(() => done(true), (e) => done(String(e)));""")


def ics(dt, with_time=True):
    return dt.strftime("%Y%m%dT%H%M00" if with_time else "%Y%m%d")


def calendar(j):
    d = j.driver
    tomorrow = (datetime.datetime.now() + datetime.timedelta(days=1)).replace(hour=9, minute=30, second=0,
                                                                              microsecond=0)
    feed = "\r\n".join([
        "BEGIN:VCALENDAR", "BEGIN:VEVENT", "SUMMARY:Tee " + HOSTILE, "LOCATION:Stube",
        "DTSTART;TZID=Europe/Zurich:" + ics(tomorrow), "END:VEVENT",
        "BEGIN:VEVENT", "SUMMARY:Ferientag", "DTSTART;VALUE=DATE:" + ics(tomorrow, False), "END:VEVENT",
        "END:VCALENDAR", ""])
    service = HttpDouble([{"status": 200, "content_type": "text/calendar", "body": feed, "repeat": True}])
    try:
        d.click(d.find("#btn-calendar"))
        wait_for("no subscription", lambda: text(d, "cal-subs") == "Noch kein Kalender abonniert.")
        wait_for("an empty agenda", lambda: text(d, "cal-agenda") == "Keine kommenden Termine.")
        d.click(d.find(".cal-new summary"))
        d.type(d.wait_element("#cal-name"), " Familie ")
        d.type(d.find("#cal-url"), service.url("/familie.ics"))
        d.click(d.find("#cal-add"))
        wait_for("the subscription toast",
                 lambda: last_toast(d) == "Kalender „Familie\" hinzugefügt (2 Termine)", timeout=30)
        wait_for("the agenda", lambda: d.find("#cal-agenda .ag-day"))
        day = "%s, %02d. %s" % (WEEKDAYS[tomorrow.weekday()], tomorrow.day, MONTHS[tomorrow.month - 1])
        assert texts(d, "#cal-agenda .ag-day") == [day], texts(d, "#cal-agenda .ag-day")
        assert texts(d, "#cal-agenda .ag-ev") == ["ganztägigFerientag", "09:30Tee %s · Stube" % HOSTILE], \
            texts(d, "#cal-agenda .ag-ev")
        assert not pwned(d)
        j.check("calendar: subscribed, the agenda in de-CH dates")
        j.screenshot("-calendar")
        d.click(d.find("#cal-subs [data-delc]"))
        wait_for("no subscription again", lambda: text(d, "cal-subs") == "Noch kein Kalender abonniert.")
        wait_for("an empty agenda again", lambda: text(d, "cal-agenda") == "Keine kommenden Termine.")
        d.click(d.find("#cal-close"))
        assert not d.find(".overlay")
        j.check("calendar: unsubscribed and closed")
    finally:
        service.stop()


def journey(j):
    d = j.start()
    wait_for("the unlock screen", lambda: text(d, "ul-hint"))
    enter_passphrase(d, PASSPHRASE)
    main_screen(j)
    contacts(j)
    compose_suggestions(j)
    calendar(j)


if __name__ == "__main__":
    main("window_journey_contacts_calendar", journey)
