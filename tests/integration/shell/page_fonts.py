#!/usr/bin/python3
"""Every character the page can show has a glyph in an installed font: lists the characters of the
page's files (outside ASCII) and asks fontconfig for a font covering each one.
    page_fonts.py FILE...
"""
import subprocess
import sys
import unicodedata

# Joiners and variation selectors shape their neighbours; no font draws them on their own.
NOT_DRAWN = {0x200D, 0xFE0E, 0xFE0F}


def page_characters(paths):
    chars = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            chars.update(c for c in f.read() if ord(c) > 0x7E)
    return sorted(c for c in chars if ord(c) not in NOT_DRAWN and unicodedata.category(c) not in ("Cc", "Cf", "Zs"))


def covering_fonts(c):
    out = subprocess.run(["fc-list", ":charset=%x" % ord(c), "family"], check=True,
                         capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if line.strip()]


def main():
    chars = page_characters(sys.argv[1:])
    if not chars:
        print("no characters outside ASCII found in", sys.argv[1:])
        return 1
    missing = []
    for c in chars:
        fonts = covering_fonts(c)
        name = unicodedata.name(c, "?")
        if fonts:
            print("ok: U+%04X %s %s: %s" % (ord(c), c, name, fonts[0]))
        else:
            missing.append("U+%04X %s %s" % (ord(c), c, name))
    for m in missing:
        print("no installed font has", m)
    print("%d characters checked, %d without a font" % (len(chars), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
