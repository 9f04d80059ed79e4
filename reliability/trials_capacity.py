"""Capacity and unreadable-statistics trials for hangstat: a day with more
calls than the day table holds, run with -KMAX, must count every call before
the log goes; and a statistics file that cannot be read whole (refused, a
read failing at each block, the 1.0x layout) must stop the run before any
output, with the file and the logs as they were."""

import os
import shutil
import tempfile

from harness import run

P = "+ 01 Jun 21:45:02 "


def board(work, calls, seed_users):
    d = tempfile.mkdtemp(prefix="cap-", dir=work)
    with open(os.path.join(d, "HANGSTAT.CFG"), "wb") as f:
        f.write(b"MAXLOG MAX.LOG\r\nQUIETMODE\r\nMAKEMEC\r\n")
    lines = []
    for name in calls:
        lines.append(P + "MAX  Caller dropped carrier")
        lines.append(P + "MAX  " + name + " off-line. Calls=1")
    with open(os.path.join(d, "MAX.LOG"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))
    with open(os.path.join(d, "HANGSTAT.DAT"), "wb") as f:
        f.write(seed_users)
    return d


def drops(dat):
    out = {}
    for line in dat.decode("latin-1").split("\r\n"):
        if line:
            name, rest = line[1:].split('"', 1)
            out[name.upper()] = out.get(name.upper(), 0) + int(rest.split(",")[1])
    return out


def trial(t):
    rng = t.random
    days = 3 if t.quick else 20
    lost = 0
    failed = 0
    for day in range(days):
        # Many new callers on some days, a few callers calling often on others.
        users = ["User %d" % rng.randrange(200 if day % 2 else 5000) for _ in range(600)]
        d = board(t.work, users, b'"User 1",4,0,0,0,0,0,0\r\n')
        r = run([os.path.join(t.tools.bin, "hangstat"), "-KMAX"], d, t.tools.env())
        want = {"USER 1": 4}
        for u in users:
            want[u.upper()] = want.get(u.upper(), 0) + 1
        got = drops(open(os.path.join(d, "HANGSTAT.DAT"), "rb").read())
        lost += sum(want.values()) - sum(got.get(k, 0) for k in want)
        if got != want or os.path.exists(os.path.join(d, "MAX.LOG")) or r.returncode != 0:
            failed += 1
            t.keep("capacity-day-%d" % day, [d])
        shutil.rmtree(d, ignore_errors=True)
    t.report(failed == 0, "capacity: %d runs of 600 dropped calls with -KMAX: %d calls lost, "
             "%d runs with other counts or the log kept" % (days, lost, failed))

    # The statistics file that cannot be read whole.
    dat = b"".join(b'"User %d",%d,0,0,0,0,0,0\r\n' % (i, i) for i in range(3000))
    old = b"".join(b'"Old %d",%d\r\n' % (i, i) for i in range(400))
    plans = [("open:%d:EACCES" % n, dat) for n in range(1, 8)]
    plans += [("read:%d:EIO" % n, dat) for n in range(1, 16 if t.quick else 40)]
    plans += [(None, old)]
    outputs = 0
    tried = 0
    for faults, content in plans:
        d = board(t.work, ["Ann Lee", "Bob"], content)
        r = run([t.tools.hangstat_ft, "-KMAX"], d, t.tools.env(faults=faults))
        out = r.stdout.decode("latin-1")
        if "cannot be read whole" in out or "1.0x layout" in out:
            tried += 1
            # The run lock is made by every run; nothing else may appear.
            names = sorted(n for n in os.listdir(d) if n != "HANGSTAT.LCK")
            same = open(os.path.join(d, "HANGSTAT.DAT"), "rb").read() == content
            if names != ["HANGSTAT.CFG", "HANGSTAT.DAT", "MAX.LOG"] or not same or r.returncode != 1:
                outputs += 1
                t.keep("unreadable-%s" % faults, [d])
        shutil.rmtree(d, ignore_errors=True)
    t.report(outputs == 0 and tried > 0,
             "unreadable statistics: %d runs stopped for a file not read whole or in the 1.0x "
             "layout: %d wrote output or lost a log" % (tried, outputs))
