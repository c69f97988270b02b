#!/usr/bin/env python3
"""Says whether a writer stalled while a file system was frozen: the writer's longest gap between two
lines must overlap one of the intervals the trace log gives from "Froze file system MOUNT" to the
thaw after it. A fast copy makes a short freeze, and a busy machine makes gaps of its own: what
proves the stall is where the longest gap lies, not how long it was.

usage: freeze_stall.py TRACE WRITER_LOG MOUNT ROOT
    TRACE: the trace log; WRITER_LOG: lines "writer line N EPOCHSECONDS ..."; MOUNT: the mount point
    as the trace names it; ROOT: the root the tracing program ran in (its /etc/localtime gives the
    trace's local time, unless TZ is set, which that program inherited).
"""
import datetime
import os
import re
import sys
import time

# "MM-DD hh:mm:ss.mmm " opens every trace line.
STAMP = re.compile(r"^(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d) ")


def use_time_zone(root):
    if "TZ" not in os.environ:
        link = os.path.join(root, "etc/localtime")
        if os.path.islink(link):
            target = os.readlink(link)
            # An absolute link names a file of the program's root, whose /usr is this computer's.
            zone = target if os.path.isabs(target) else os.path.join(root, "etc", target)
        elif os.path.exists(link):
            zone = link
        else:
            zone = None
        os.environ["TZ"] = ":" + zone if zone else "UTC0"
    time.tzset()


def trace_seconds(match, near):
    """The epoch seconds of a trace stamp, in the year that puts it nearest NEAR."""
    month, day, hour, minute, second, milli = (int(g) for g in match.groups())
    year = time.localtime(near).tm_year
    candidates = []
    for y in (year - 1, year, year + 1):
        try:
            moment = datetime.datetime(y, month, day, hour, minute, second)
        except ValueError:  # 29 February
            continue
        candidates.append(time.mktime(moment.timetuple()) + milli / 1000)
    return min(candidates, key=lambda t: abs(t - near))


def freezes(trace, mount, near):
    """The (frozen, thawed) intervals of MOUNT; one never thawed lasts to the trace's end."""
    froze = re.compile(r"Froze file system " + re.escape(mount) + r" ")
    thawed = re.compile(r"(Thawed file system |The watchdog thawed file system |Failed to thaw )"
                        + re.escape(mount) + r"[ :]|Thawed file system " + re.escape(mount) + r"$")
    intervals, start = [], None
    with open(trace, errors="replace") as lines:
        for line in lines:
            match = STAMP.match(line)
            if not match:
                continue
            if froze.search(line):
                start = trace_seconds(match, near)
            elif start is not None and thawed.search(line.rstrip("\n")):
                intervals.append((start, trace_seconds(match, near)))
                start = None
    if start is not None:
        intervals.append((start, float("inf")))
    return intervals


def longest_gap(writer_log):
    stamps = []
    with open(writer_log, errors="replace") as lines:
        for line in lines:
            fields = line.split()
            if len(fields) >= 4:
                stamps.append(float(fields[3]))
    gaps = [(b - a, a, b) for a, b in zip(stamps, stamps[1:])]
    return max(gaps) if gaps else None, stamps[0] if stamps else time.time()


def clock(seconds):
    return time.strftime("%H:%M:%S", time.localtime(seconds)) + ".%03d" % int(seconds % 1 * 1000)


def main():
    trace, writer_log, mount, root = sys.argv[1:5]
    use_time_zone(root)
    gap, first = longest_gap(writer_log)
    intervals = freezes(trace, mount, first)
    said = ", ".join("%s to %s" % (clock(a), clock(b) if b != float("inf") else "the end")
                     for a, b in intervals) or "never"
    if gap is None:
        print("the writer wrote fewer than two lines; %s was frozen %s" % (mount, said))
        return 1
    length, start, end = gap
    print("the writer's longest gap: %.3f s, %s to %s; %s was frozen %s"
          % (length, clock(start), clock(end), mount, said))
    # The trace's stamps are cut to the millisecond.
    return 0 if any(start <= b + 0.001 and end >= a for a, b in intervals) else 1


if __name__ == "__main__":
    sys.exit(main())
