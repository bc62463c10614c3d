#!/usr/bin/python3
"""The agenda by an independent implementation: Debian's python3-recurring-ical-events.

    agenda_reference.py BEGIN_MS END_MS LOCAL_ZONE FILE...

Expands every feed with recurring_ical_events and prints one JSON object:
    rows     {UID: [start ms, ...]}: occurrences starting in [BEGIN_MS, END_MS], their wall times
             read again with the standard library's zoneinfo (fold 0: a time in a gap takes the
             offset before it, an ambiguous time its first occurrence, as RFC 5545 3.3.5 says;
             zoneinfo also applies the zone files' rule past their last transition)
    library  the same occurrences as the library itself converts them (pytz: the later of two
             ambiguous times, no summer time past 2037)
    seconds  time spent parsing and expanding, without the conversions above
A DATE is midnight UTC; a time without zone is in LOCAL_ZONE.
"""
import datetime
import json
import sys
import time
import zoneinfo

import icalendar
import recurring_ical_events

UTC = datetime.timezone.utc


def ms(dt):
    return int(dt.timestamp() * 1000)


def main():
    begin, end, local = int(sys.argv[1]), int(sys.argv[2]), zoneinfo.ZoneInfo(sys.argv[3])
    texts = [open(path, "rb").read() for path in sys.argv[4:]]
    # A day's margin either side: the library selects by overlap, the agenda by start.
    lo = datetime.datetime.fromtimestamp(begin / 1000, UTC) - datetime.timedelta(days=1)
    hi = datetime.datetime.fromtimestamp(end / 1000, UTC) + datetime.timedelta(days=1)
    t0 = time.perf_counter()
    found = []
    for text in texts:
        cal = icalendar.Calendar.from_ical(text)
        found.extend(recurring_ical_events.of(cal).between(lo, hi))
    seconds = time.perf_counter() - t0
    rows, library = {}, {}
    for ev in found:
        uid = str(ev.get("UID", ""))
        dt = ev["DTSTART"].dt
        if not isinstance(dt, datetime.datetime):
            ours = theirs = ms(datetime.datetime(dt.year, dt.month, dt.day, tzinfo=UTC))
        elif dt.tzinfo is None:
            ours = theirs = ms(dt.replace(tzinfo=local))
        else:
            theirs = ms(dt)
            name = getattr(dt.tzinfo, "zone", None) or getattr(dt.tzinfo, "key", None)
            ours = ms(dt.replace(tzinfo=zoneinfo.ZoneInfo(name), fold=0)) if name not in (None, "UTC") else theirs
        if begin <= ours <= end:
            rows.setdefault(uid, []).append(ours)
        if begin <= theirs <= end:
            library.setdefault(uid, []).append(theirs)
    for d in (rows, library):
        for v in d.values():
            v.sort()
    print(json.dumps({"rows": rows, "library": library, "seconds": seconds}))


main()
