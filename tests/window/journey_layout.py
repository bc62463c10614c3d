#!/usr/bin/python3
# fixtures: test_ca dovecot aiosmtpd
"""In the real window at the default size and at the smallest the shell allows: after every step
the controls the step needs lie inside the viewport and are the element at their own centre
(nothing covers them); a long list scrolled down and then a short folder opened; message rows by
Tab and Enter; every dialog with its action buttons in view, closed by Escape (compose asks
before dropping typed text); the panes' scrollbars under a dialog; form controls readable in
the dark colours, a selection's open list included. A screenshot of each size stays under the build
folder."""

import os
import shutil
import subprocess

from journey import enter_passphrase, main
from journey_mail import add_account, mail, rows
from journey_unlock import ENTER, PASSPHRASE, shown, text
from peers import DovecotUser
from webdriver import wait_for

SIZES = ((1100, 720), (720, 500))
ESCAPE = "\ue00c"
TAB = "\ue004"
LONG_INBOX = 60
READING_WIDTH = 340  # the reader's least width in CSS pixels: lines of about 40 characters
CONTRAST = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "support",
                             "control_contrast.js"), encoding="utf-8").read()

# Each control inside the viewport and the element hit at its centre (or inside it).
IN_VIEW = """
const faults = [];
for (const css of arguments[0]) {
  const all = [...document.querySelectorAll(css)].filter(e => e.getClientRects().length > 0);
  if (all.length === 0) { faults.push(css + ': not shown'); continue; }
  const e = all[all.length - 1];
  const r = e.getBoundingClientRect();
  if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5 || r.width < 1) {
    faults.push(css + ': outside the viewport ' + JSON.stringify([r.left, r.top, r.right, r.bottom]));
    continue;
  }
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (!hit || (hit !== e && !e.contains(hit))) {
    faults.push(css + ': covered by ' + (hit ? hit.tagName + '#' + hit.id + '.' + hit.className : 'nothing'));
  }
}
return faults;"""


def keys(d, *values):
    """Real key presses, to whatever has the focus."""
    actions = []
    for v in values:
        actions += [{"type": "keyDown", "value": v}, {"type": "keyUp", "value": v}]
    d.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    d.cmd("DELETE", "/actions")


def wheel(d, css, delta):
    """A real wheel turn over the middle of the element."""
    r = d.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                  "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", css)
    d.cmd("POST", "/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [
        {"type": "scroll", "x": r[0], "y": r[1], "deltaX": 0, "deltaY": delta, "origin": "viewport"}]}]})
    d.cmd("DELETE", "/actions")


def in_view(d, step, controls):
    faults = d.execute(IN_VIEW, list(controls))
    assert not faults, "%s: %s" % (step, faults)


def readable(d, step, scope):
    faults = d.execute("return (" + CONTRAST + ")(arguments[0])", scope)
    assert not faults, "%s: %s" % (step, faults)


def overlays(d):
    return d.execute("return document.querySelectorAll('.overlay').length")


def resize(j, width, height):
    d = j.driver
    d.cmd("POST", "/window/rect", {"width": width, "height": height})
    wait_for("a viewport of %dx%d" % (width, height),
             lambda: d.execute("return [innerWidth, innerHeight]") == [width, height], timeout=20)


def pixels(path, box):
    """The RGB values of the screenshot inside box (x, y, width, height), row by row."""
    x, y, w, h = box
    txt = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "txt:-"],
                         check=True, capture_output=True, text=True).stdout
    out = []
    for line in txt.splitlines():
        if line.startswith("#"):
            continue
        rgb = line.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
        out.append(tuple(int(float(v)) for v in rgb))
    assert len(out) == w * h, (box, len(out))
    return out


def seed(u):
    for n in range(LONG_INBOX):
        u.save("INBOX", mail("Absender %02d <a%02d@example.org>" % (n, n), u.user, "Rundschreiben %02d" % n,
                             "Mon, 14 Dec 2026 %02d:%02d:00 +0100" % (n // 60 + 6, n % 60), text_body="Kurz."))
    long_text = "\r\n".join("Zeile %03d eines langen Berichts, damit der Leser scrollen muss." % n for n in range(150))
    for folder in ("Archive", "INBOX"):
        u.save(folder, mail("Berta <berta@example.org>", u.user, "Langer Bericht", "Tue, 15 Dec 2026 09:00:00 +0100",
                            text_body=long_text))
    u.save("Archive", mail("Carl <carl@example.org>", u.user, "Kurze Notiz", "Tue, 15 Dec 2026 08:00:00 +0100",
                           text_body="Bis bald."))


def main_screen_step(j, size):
    d = j.driver
    in_view(d, "main screen at %dx%d" % size,
            ["#btn-compose", "#btn-contacts", "#btn-calendar", "#btn-suite", "#btn-lock", "#btn-add",
             "#accts .acct .main", "#folders .folder", "#list-title", "#btn-refresh", "#q-search", "#rows .row:first-child"])
    widths = d.execute("return ['.side', '.list', '.read'].map(c => document.querySelector(c).getBoundingClientRect().width)")
    assert widths[2] >= READING_WIDTH, "the reader is %d px wide at %dx%d: %s" % (widths[2], size[0], size[1], widths)
    readable(d, "the search field", ".searchrow")


def list_step(j, size):
    """Scrolled to the end of the long inbox, the column's head stays; a short folder then starts
    at its top with head and search field in view."""
    d = j.driver
    wait_for("the long inbox", lambda: len(rows(d)) == 40 and d.find("#load-more"), timeout=60)
    for _ in range(20):
        wheel(d, ".list", 2000)
        if d.execute("const r = document.getElementById('load-more').getBoundingClientRect();"
                     "return r.bottom <= innerHeight && r.top >= 0"):
            break
    in_view(d, "the end of the long inbox at %dx%d" % size, ["#list-title", "#q-search", "#load-more"])
    d.click_css("#folders .folder[data-mb='Archive']")
    wait_for("the short folder", lambda: len(rows(d)) == 2 and any("Langer Bericht" in r for r in rows(d)), timeout=30)
    in_view(d, "the short folder after the long list at %dx%d" % size,
            ["#list-title", "#btn-refresh", "#q-search", "#rows .row:first-child", "#rows .row:last-child"])
    assert d.execute("return document.scrollingElement.scrollTop === 0 && document.getElementById('rows').scrollTop === 0")
    j.check("a short folder after a scrolled long list starts at its top (%dx%d)" % size)


def keyboard_step(j, size):
    """Tab from the search field reaches the rows; Enter opens the focused row."""
    d = j.driver
    d.execute("document.getElementById('q-search').focus()")
    keys(d, TAB)
    assert d.execute("return document.activeElement === document.querySelector('#rows .row')"), d.active_id()
    keys(d, TAB)
    second = d.execute("return document.activeElement === document.querySelector('#rows .row:nth-child(2)')"
                       " && document.activeElement.querySelector('.subj').textContent")
    assert second, d.active_id()
    keys(d, ENTER)
    wait_for("the message opened by Enter", lambda: d.find("#read .msgactions") and second in text(d, "read"))
    d.execute("[...document.querySelectorAll('#rows .row')].find(r => r.textContent.includes('Langer Bericht')).focus()")
    keys(d, ENTER)
    wait_for("the long message, taller than the pane", lambda: "Langer Bericht" in text(d, "read") and d.execute(
        "const e = document.getElementById('read'); return e.scrollHeight > e.clientHeight + 200"), timeout=30)
    in_view(d, "the reader at %dx%d" % size,
            ["#a-reply", "#a-forward", "#a-event", "#a-archive", "#a-del", "#a-move", "#read h3"])
    readable(d, "the reader's folder selection", "#read .msgactions")
    j.check("rows by Tab and Enter; the reader's actions in view (%dx%d)" % size)


# Each dialog: how it opens, the controls it needs in view, and whether Escape closes it at once.
DIALOGS = (
    ("compose", "#btn-compose", ["#c-to", "#c-subj", "#c-cancel", "#c-draft", "#c-send"]),
    ("event", "#a-event", ["#ev-title", "#ev-dur", "#ev-cancel", "#ev-save"]),
    ("task", "#a-task", ["#tk-title", "#tk-cancel", "#tk-save"]),
    ("labels", "#a-label", ["#lbl-close"]),
    ("contacts", "#btn-contacts", ["#ct-name", "#ct-email", "#ct-close", "#ct-add"]),
    ("calendar", "#btn-calendar", ["#cal-close"]),
    ("account editor", "#accts [data-edit]", ["#f-label", "#f-test", "#f-save"]),
    ("identity", "#btn-suite", ["#sk-email", "#sk-cancel", "#sk-go"]),
)


def luminance(rgb):
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]


def open_list_is_dark(j, css, step):
    """A selection's open list is the toolkit's own popup, outside the page: opened with a real
    pointer click through the X server, it must be drawn dark like the page (light text on dark)."""
    d = j.driver
    win = d.cmd("GET", "/window/rect")
    # Focused first, so that opening and closing the list changes nothing else of the page.
    r = d.execute("const e = document.querySelector(arguments[0]); e.focus();"
                  "const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];", css)
    d.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    before, after, shown = (os.path.join(j.shots, j.name + "-list-%s.png" % n) for n in ("closed", "now", "open"))
    subprocess.run(["import", "-window", "root", before], check=True)
    screen = [int(v) for v in subprocess.run(["identify", "-format", "%w %h", before], check=True,
                                             capture_output=True, text=True).stdout.split()]
    # The list lies over the selection, reaching above and below it by a few entries.
    sx, sy = int(win["x"] + r[0]), int(win["y"] + r[1])
    top = max(0, sy - 150)
    box = (sx, top, min(int(r[2]), screen[0] - sx), min(int(r[3]) + 300, screen[1] - top))
    closed = pixels(before, box)

    def changed_beside_the_selection():
        subprocess.run(["import", "-window", "root", after], check=True)
        out = []
        for i, (p, q) in enumerate(zip(pixels(after, box), closed)):
            y = top + i // box[2]
            if p != q and not sy - 4 <= y <= sy + r[3] + 4:
                out.append(p)
        return out

    subprocess.run(["xdotool", "mousemove", str(sx + int(r[2] / 2)), str(sy + int(r[3] / 2)), "click", "1"], check=True)
    changed = wait_for("the open list of " + css, lambda: (lambda c: c if len(c) > 2000 else None)(
        changed_beside_the_selection()))
    shutil.copyfile(after, shown)
    shades = sorted(luminance(p) for p in changed)
    assert shades[len(shades) // 2] < 100, "%s: the open list of %s is drawn light (median luminance %d)" % (
        step, css, shades[len(shades) // 2])
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("the list of %s to close" % css, lambda: len(changed_beside_the_selection()) < 200)


def dialogs_step(j, size):
    d = j.driver
    for name, opener, controls in DIALOGS:
        d.click_css(opener)
        wait_for("the %s dialog" % name, lambda: overlays(d) == 1 and d.find(".overlay " + controls[-1]))
        step = "the %s dialog at %dx%d" % (name, size[0], size[1])
        in_view(d, step, controls)
        box = d.execute("const r = document.querySelector('.overlay .modal').getBoundingClientRect();"
                        "return [r.top, r.bottom, innerHeight];")
        assert box[0] >= 0 and box[1] <= box[2], "%s: the dialog does not fit: %s" % (step, box)
        readable(d, step, ".overlay")
        if name == "event" and size == SIZES[-1]:
            # Once, in the last round: after the toolkit's popup the page's synthesised keys
            # reach the rows differently, so the keyboard step is not run after it.
            open_list_is_dark(j, "#ev-dur", step)
        if name == "compose":
            j.screenshot("-%dx%d-compose" % size)
        keys(d, ESCAPE)
        wait_for("Escape to close the %s dialog" % name, lambda: overlays(d) == 0)
        j.check("%s: fits, buttons in view, readable, closed by Escape" % step)


def compose_escape_step(j, size):
    """Escape on compose with typed text asks; Escape on the question keeps the text; the
    question's buttons are in view; discarding closes both."""
    d = j.driver
    d.click(d.find("#btn-compose"))
    to = d.wait_element("#c-to")
    d.type(to, "anna@example.org")
    keys(d, ESCAPE)
    wait_for("the question", lambda: overlays(d) == 2 and d.find("#cd-yes"))
    in_view(d, "the discard question at %dx%d" % size, ["#cd-no", "#cd-yes"])
    keys(d, ESCAPE)
    wait_for("the question gone", lambda: overlays(d) == 1)
    assert d.prop(d.find("#c-to"), "value") == "anna@example.org"
    keys(d, ESCAPE)
    wait_for("the question again", lambda: overlays(d) == 2 and d.find("#cd-yes"))
    d.click(d.find("#cd-yes"))
    wait_for("compose discarded", lambda: overlays(d) == 0)
    j.check("compose with text: Escape asks first (%dx%d)" % size)


def scrollbar_step(j, size):
    """The scrollbars of the message list (scrolled to its end) and of the reader (a long message)
    lie under a dialog's backdrop: their pixels darken as the backdrop's colour over them says."""
    d = j.driver
    open_long = "[...document.querySelectorAll('#rows .row')].find(r => r.textContent.includes('Langer Bericht')).click()"
    d.execute(open_long)
    wait_for("the long message, taller than the pane", lambda: "Langer Bericht" in text(d, "read") and d.execute(
        "const e = document.getElementById('read'); return e.scrollHeight > e.clientHeight + 200"), timeout=30)
    for _ in range(20):
        wheel(d, ".list", 2000)
        if d.execute("const e = document.getElementById('rows'); return e.scrollTop + e.clientHeight >= e.scrollHeight - 1"):
            break
    d.execute("document.activeElement.blur()")
    # A toast left from an earlier step would lie over the list's strip in one screenshot only.
    wait_for("no toast over the panes",
             lambda: d.execute("return document.getElementById('toast').classList.contains('hidden')"), timeout=30)
    # The pointer off the panes, so that no hover changes them between the two screenshots.
    d.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                            "actions": [{"type": "pointerMove", "x": 1, "y": 1, "origin": "viewport"}]}]})
    # The strips along the right edge of the list (at its end) and of the reader (at its top).
    boxes = d.execute("""
        const list = document.getElementById('rows').getBoundingClientRect();
        const read = document.getElementById('read').getBoundingClientRect();
        return [[Math.floor(list.right) - 12, Math.floor(list.bottom) - 40, 12, 30],
                [Math.floor(read.right) - 12, Math.floor(read.top) + 4, 12, 30]];""")
    shot = j.screenshot("-%dx%d" % size)
    bare = [pixels(shot, b) for b in boxes]
    d.click(d.find("#btn-contacts"))
    d.wait_element("#ct-close")
    for x, y, w, h in boxes:
        assert d.execute("return [[0, 0], [1, 1]].every(([i, k]) => document.elementFromPoint("
                         "arguments[0] + i * arguments[2], arguments[1] + k * arguments[3]).classList.contains('overlay'))",
                         x, y, w - 1, h - 1), "%s: the dialog itself over %s" % (size, (x, y, w, h))
    shot = j.screenshot("-%dx%d-dialog" % size)
    for box, before in zip(boxes, bare):
        after = pixels(shot, box)
        wrong = [(i % box[2], i // box[2], b, a) for i, (b, a) in enumerate(zip(before, after))
                 if any(abs(ca - (0.28 * cb + 0.72 * k)) > 8 for cb, ca, k in zip(b, a, (4, 8, 16)))]
        assert not wrong, "the strip %s is not darkened by the backdrop (x, y, without, under): %s" % (box, wrong[:6])
    d.cmd("DELETE", "/actions")
    keys(d, ESCAPE)
    wait_for("the dialog closed", lambda: overlays(d) == 0)
    j.check("the panes' scrollbars lie under a dialog (%dx%d)" % size)


def back_to_inbox(j):
    d = j.driver
    d.click_css("#folders .folder[data-mb='INBOX']")
    wait_for("the inbox again", lambda: len(rows(d)) == 40, timeout=60)


def journey(j):
    d = j.start()
    u = DovecotUser("layout")
    seed(u)
    wait_for("the unlock screen", lambda: text(d, "ul-hint"))
    for size in reversed(SIZES):
        resize(j, *size)
        in_view(d, "the unlock card at %dx%d" % size, ["#ul-pass", "#ul-pass2", "#ul-btn", "#ul-suite", "#ul-hint"])
        readable(d, "the unlock card", "#unlock")
        j.screenshot("-%dx%d-unlock" % size)
    enter_passphrase(d, PASSPHRASE)
    wait_for("the main screen", lambda: shown(d, "app"), timeout=30)
    in_view(d, "the first run's account editor", ["#f-label", "#f-test", "#f-save"])
    add_account(j, u, "Arbeit")
    for size in SIZES:
        resize(j, *size)
        back_to_inbox(j)
        main_screen_step(j, size)
        list_step(j, size)
        keyboard_step(j, size)
        dialogs_step(j, size)
        compose_escape_step(j, size)
        back_to_inbox(j)
        scrollbar_step(j, size)


if __name__ == "__main__":
    main("window_journey_layout", journey)
