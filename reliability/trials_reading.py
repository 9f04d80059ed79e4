"""Trials of reading a Squish base while it changes.

list-squish: posters write into one Squish base while `areatool list` and
`areatool show` read it again and again. Each listing must be whole (exit 0,
no error line), numbered 1..k with unique ids rising, hold only messages
some poster posted, each once, and never fewer than the same reader's last
one (posts only add); a shown message must be the one listed under its
number, with its text. At the end the base lists every post exactly once."""

import os
import tempfile
import threading

from harness import RESULT_LINE, Area, run, write_body


def plan(trials):
    return [("list-squish", lambda: list_beside_posters(trials))]


def list_beside_posters(t):
    root = tempfile.mkdtemp(prefix="list-squish-", dir=t.work)
    area = Area(t.tools, root, True)
    if not area.create():
        return t.report(False, "list-squish: the base cannot be made")
    posters, each = (4, 20) if t.quick else (8, 100)
    jobs = []
    for p in range(posters):
        mine = []
        for m in range(each):
            token = "p%02d-m%03d" % (p, m)
            path = os.path.join(root, token + ".txt")
            write_body(path, token, m % 9)
            mine.append((token, path))
        jobs.append(mine)
    tokens = {token for mine in jobs for token, _ in mine}
    failures = []

    def poster(mine):
        for token, path in mine:
            r = run([t.tools.quiller] + area.post_args(path, subject=token), root)
            if r.returncode != 0 or RESULT_LINE.search(r.stdout) is None:
                failures.append("%s: exit %d, %r" % (token, r.returncode, r.stdout[-80:]))

    threads = [threading.Thread(target=poster, args=(m,)) for m in jobs]
    for th in threads:
        th.start()
    tally = dict(lists=0, shows=0, bad=0)
    details = []
    guard = threading.Lock()

    def listing():
        r = run([t.tools.areatool, "list", "--squish", area.path], root)
        rows = [l.split("\t") for l in r.stdout.decode("latin-1").splitlines()]
        wrong = []
        if r.returncode != 0 or r.stderr:
            wrong.append("list: exit %d, %r" % (r.returncode, r.stderr[-120:]))
        if any(len(f) != 6 for f in rows):
            wrong.append("list: a line without its six fields")
            return [], wrong
        if [f[0] for f in rows] != [str(n) for n in range(1, len(rows) + 1)]:
            wrong.append("list: numbers not 1..%d in order" % len(rows))
        uids = [int(f[1]) if f[1].isdigit() else -1 for f in rows]
        if any(b <= a for a, b in zip(uids, uids[1:])) or -1 in uids:
            wrong.append("list: unique ids not rising")
        subjects = [f[5] for f in rows]
        if len(set(subjects)) != len(subjects) or not set(subjects) <= tokens:
            wrong.append("list: a message twice, or one nobody posted")
        return subjects, wrong

    def reader(seed):
        rnd = __import__("random").Random(seed)
        last = 0
        while any(th.is_alive() for th in threads):
            subjects, wrong = listing()
            if len(subjects) < last:
                wrong.append("list: %d messages after %d" % (len(subjects), last))
            last = max(last, len(subjects))
            shown = 0
            if subjects:
                n = rnd.randrange(1, len(subjects) + 1)
                r = run([t.tools.areatool, "show", "--squish", area.path, str(n)], root)
                out = r.stdout.decode("latin-1")
                want = subjects[n - 1]
                shown = 1
                if (r.returncode != 0 or r.stderr or "Subject:    %s\n" % want not in out
                        or "REL %s" % want not in out):
                    wrong.append("show %d: not the listed %s (exit %d)" % (n, want, r.returncode))
            with guard:
                tally["lists"] += 1
                tally["shows"] += shown
                if wrong:
                    tally["bad"] += 1
                    details.extend(wrong[:2])

    readers = [threading.Thread(target=reader, args=(t.random.random(),))
               for _ in range(2 if t.quick else 3)]
    for th in readers:
        th.start()
    for th in readers + threads:
        th.join()
    final, wrong = listing()
    missing = len(tokens) - len(set(final) & tokens)
    ok = tally["bad"] == 0 and not wrong and not failures and missing == 0 and tally["lists"] > 0
    t.report(ok, "list-squish beside %d posters (%d posts): %d lists and %d shows, inconsistent "
             "readings %d, failed posts %d, posts missing from the final list %d" % (
                 posters, posters * each, tally["lists"], tally["shows"], tally["bad"],
                 len(failures), missing), details + wrong + failures)
