"""Trials of hangstat as cron runs it on a board nobody watches: a run killed
at every system call that changes the disk, overlapping runs, and a disk
that fills at every page of the save. Each prints one line of figures.

The kills come from strace (-f, so that the shell and the poster are covered
too): the Nth call of one kind in any process of the run is killed. The
next run, without kills, must then leave every log counted exactly once, no
file torn and nothing of the killed run behind."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile
import time

from bad_input import BadInput
from harness import parse_dat, run

# Every call through which a run changes the disk; those a run never makes
# give no kill points.
DISK_CALLS = ("write", "pwrite64", "writev", "openat", "creat", "rename", "renameat",
              "renameat2", "unlink", "unlinkat", "fsync", "fdatasync", "ftruncate", "mkdir",
              "mkdirat", "rmdir", "fchmod", "fchown", "chmod", "link", "linkat", "symlink")
POSTER_FILES = ("quiller.cfg", "msgtmp$$.$")
BUSY = b"Another run of HangStat is under way on this board"
# A journal is its head and whole lines (a kill never leaves half a line).
JOURNAL_HEAD, JOURNAL_END = b"HANGSTAT JOURNAL 2\r\n", b"\r\n"
TRACE_LINE = re.compile(r"^(\d+)\s+([a-z0-9_]+)\(")


def counts_of(dat):
    """name (any case) -> the three counts the logs make, or None when torn."""
    rows = parse_dat(dat) if dat is not None else None
    if rows is None:
        return None
    return {name.lower(): tuple(c[:3]) for name, c in rows}


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def leftovers(root):
    """Names a killed run may leave: temporary files and the journal (ours),
    and the poster's two files (counted apart)."""
    ours, poster = [], []
    for dirpath, dirs, files in os.walk(root):
        for n in files:
            rel = os.path.relpath(os.path.join(dirpath, n), root)
            # The journal stays between runs: emptied, it names nothing.
            journal = n.upper() == "HANGSTAT.JNL" and bool(read_or_none(os.path.join(dirpath, n)))
            if n.endswith(".tmp") or journal:
                ours.append(rel)
            elif n.lower() in POSTER_FILES:
                poster.append(rel)
    return ours, poster


class Unattended:
    def __init__(self, trials, example):
        self.t = trials
        self.tools = trials.tools
        self.example = example
        self.hangstat = os.path.join(self.tools.bin, "hangstat")
        self.strace = shutil.which("strace")
        self.boards = BadInput(trials, example)  # its copies of the example board serve

    def logs_of(self, root):
        out = []
        for line in open(os.path.join(root, "HANGSTAT.CFG"), "rb").read().decode("latin-1").splitlines():
            parts = line.strip().split(None, 1)
            if ";" not in line and len(parts) == 2 and parts[0].upper() in ("MAXLOG", "BLUEWAVE"):
                out.append(parts[1].replace("\\", "/"))
        return out

    def pass_(self, root, env=None, prefix=()):
        return run(list(prefix) + [self.hangstat, "-KMAX", "-KBLU"], root,
                   env or self.tools.env())

    # ---- kills at every call that changes the disk ---------------------------

    def kill_points(self):
        """(call, N) for every call of every kind that some process of a clean
        run makes N or more times (strace counts per process)."""
        root = self.boards.board()
        trace = os.path.join(root, "..", os.path.basename(root) + ".trace")
        run([self.strace, "-f", "-qq", "-o", trace, "-e", "trace=" + ",".join(DISK_CALLS),
             self.hangstat, "-KMAX", "-KBLU"], root, self.tools.env())
        per = {}
        for line in open(trace).read().splitlines():
            m = TRACE_LINE.match(line)
            if m:
                key = (m.group(1), m.group(2))
                per[key] = per.get(key, 0) + 1
        most = {}
        for (pid, call), n in per.items():
            most[call] = max(most.get(call, 0), n)
        os.remove(trace)
        shutil.rmtree(root, ignore_errors=True)
        return [(call, n) for call in DISK_CALLS for n in range(1, most.get(call, 0) + 1)]

    def one_kill(self, call, n, reference):
        root = self.boards.board()
        logs = self.logs_of(root)
        first = self.pass_(root, prefix=[self.strace, "-f", "-qq", "-o", "/dev/null",
                                         "-e", "trace=" + call,
                                         "-e", "inject=%s:signal=KILL:when=%d" % (call, n)])
        dat = read_or_none(os.path.join(root, "HANGSTAT.DAT"))
        journal = read_or_none(os.path.join(root, "HANGSTAT.JNL"))
        torn = []
        if counts_of(dat) is None:
            torn.append("HANGSTAT.DAT")
        # A journal killed between its creation and its first write is empty:
        # nothing was acted on, and the next run forgets it.
        if journal and not (journal.startswith(JOURNAL_HEAD) and journal.endswith(JOURNAL_END)):
            torn.append("HANGSTAT.JNL")
        second = self.pass_(root)
        final = counts_of(read_or_none(os.path.join(root, "HANGSTAT.DAT")))
        twice = lost = 0
        if final is None:
            torn.append("HANGSTAT.DAT after the next run")
        else:
            for name in set(reference) | set(final):
                want, got = reference.get(name, (0, 0, 0)), final.get(name, (0, 0, 0))
                # Door hang-ups lower drops: a door log counted twice shows as a drop lost.
                twice += sum(max(0, g - w) for g, w in zip(got, want))
                lost += sum(max(0, w - g) for g, w in zip(got, want))
        kept = [l for l in logs if os.path.exists(os.path.join(root, l))]
        ours, poster = leftovers(root)
        shutil.rmtree(root, ignore_errors=True)
        return dict(point="%s:%d" % (call, n), killed=first.returncode != 0, twice=twice, lost=lost,
                    torn=torn, kept=kept, ours=ours, poster=poster,
                    second_ok=second.returncode == 0)

    def kill_sweep(self, quick):
        if not self.strace:
            return self.t.report(False, "kill sweep hangstat: strace is not installed "
                                 "(scripts/setup installs it)")
        ref_root = self.boards.board()
        self.pass_(ref_root)
        reference = counts_of(read_or_none(os.path.join(ref_root, "HANGSTAT.DAT")))
        shutil.rmtree(ref_root, ignore_errors=True)
        points = self.kill_points()
        if reference is None or not points:
            return self.t.report(False, "kill sweep hangstat: the clean pass gives no table "
                                 "or no calls to kill at")
        every = len(points)
        if quick:
            # Every kind of call keeps a point or more (the few renames and
            # syncs of the save above all); a seeded sample of the rest.
            calls = sorted({c for c, _ in points})
            keep = [p for c in calls for p in [q for q in points if q[0] == c][:3]
                    if sum(1 for q in points if q[0] == c) <= 3 or p == (c, 1)]
            rest = [p for p in points if p not in keep]
            points = sorted(keep + self.t.random.sample(rest, max(0, min(40 - len(keep),
                                                                        len(rest)))))
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda p: self.one_kill(p[0], p[1], reference), points))
        seconds = time.monotonic() - started
        bad = []
        for r in results:
            why = []
            if r["twice"] or r["lost"]:
                why.append("counts %d too many, %d too few" % (r["twice"], r["lost"]))
            if r["torn"]:
                why.append("torn: " + ", ".join(r["torn"]))
            if r["kept"]:
                why.append("logs left after the next run: " + ", ".join(r["kept"]))
            if r["ours"]:
                why.append("left after the next run: " + ", ".join(r["ours"]))
            if not r["second_ok"]:
                why.append("the next run failed")
            if why:
                bad.append("%s: %s" % (r["point"], "; ".join(why)))
        twice = sum(1 for r in results if r["twice"])
        lost = sum(1 for r in results if r["lost"])
        torn = sum(1 for r in results if r["torn"])
        ours = sum(len(r["ours"]) + len(r["kept"]) for r in results)
        poster = sum(len(r["poster"]) for r in results)
        killed = sum(1 for r in results if r["killed"])
        self.t.report(not bad, "kill sweep hangstat -KMAX -KBLU with warnings: %d of %d kill "
                      "points (%s), a process of the run killed at %d, logs counted twice at %d, lost at %d, torn files at %d, "
                      "leftovers after the next run %d (poster's files %d) (%.1f s)" % (
                          len(results), every, ", ".join(sorted({p[0] for p in points})),
                          killed, twice, lost, torn, ours, poster, seconds), bad)

    # ---- a run asked to stop, or killed, at every step -------------------------

    # hangstat's own steps: its calls that change the disk, and its waits for
    # the poster.
    STOP_CALLS = DISK_CALLS + ("wait4",)
    DOUBT = b"may not have been posted"

    def warnings_of(self, root):
        """(to, subject) of every message in the example board's area."""
        r = run([self.tools.areatool, "list", "--squish", os.path.join(root, "MAIL", "NETMAIL")],
                root)
        out = []
        for line in r.stdout.decode("latin-1").splitlines():
            f = line.split("\t")
            if len(f) >= 6:
                out.append((f[4], f[5]))
        return sorted(out)

    def stop_then_go_on(self, root, prefix):
        """The first run (under `prefix`), a plain run, and one more on a later
        day's log, so that every warning a stop left due goes out."""
        first = self.pass_(root, prefix=prefix)
        second = self.pass_(root)
        with open(os.path.join(root, "LOGS", "MAX0601.LOG"), "wb") as f:
            f.write(b"! 04 Jun 08:03:00 MAX  Caller dropped carrier\r\n"
                    b"+ 04 Jun 08:04:00 MAX  Nan Later off-line. Calls=1\r\n")
        third = self.pass_(root)
        return first, [second, third]

    def hangstat_points(self):
        """(call, N) for every call hangstat itself makes in a clean run: strace
        without -f, so that the poster and its shell run untraced."""
        root = self.boards.board()
        trace = root + ".trace"
        run([self.strace, "-qq", "-o", trace, "-e", "trace=" + ",".join(self.STOP_CALLS),
             self.hangstat, "-KMAX", "-KBLU"], root, self.tools.env())
        most = {}
        for line in open(trace).read().splitlines():
            m = re.match(r"^([a-z0-9_]+)\(", line)
            if m:
                most[m.group(1)] = most.get(m.group(1), 0) + 1
        os.remove(trace)
        shutil.rmtree(root, ignore_errors=True)
        return [(c, n) for c in self.STOP_CALLS for n in range(1, most.get(c, 0) + 1)]

    def one_stop(self, call, n, sig, reference):
        root = self.boards.board()
        first, later = self.stop_then_go_on(root, [
            self.strace, "-qq", "-o", "/dev/null", "-e", "trace=" + call,
            "-e", "inject=%s:signal=%s:when=%d" % (call, sig, n)])
        sent = self.warnings_of(root)
        want_counts, want_sent = reference
        final = counts_of(read_or_none(os.path.join(root, "HANGSTAT.DAT")))
        seen = {}
        for w in sent:
            seen[w] = seen.get(w, 0) + 1
        ours, poster = leftovers(root)
        r = dict(point="%s %s:%d" % (sig, call, n),
                 by_signal=first.returncode == -{"TERM": 15, "KILL": 9}[sig],
                 twice=sum(c - 1 for c in seen.values() if c > 1),
                 missing=len(set(want_sent) - set(seen)),
                 doubt=sum(o.stdout.count(self.DOUBT) for o in later),
                 counts_ok=final == want_counts,
                 left=ours + poster + [l for l in self.logs_of(root)
                                       if os.path.exists(os.path.join(root, l))],
                 later_ok=all(o.returncode == 0 for o in later))
        shutil.rmtree(root, ignore_errors=True)
        return r

    def stop_sweep(self, quick):
        """SIGTERM and SIGKILL at every call of hangstat's own that changes the
        disk or waits for the poster, in a run with warnings. A SIGTERM must be
        acted on at the next safe step (the run ends by it, the warning being
        posted is finished and counted, nothing is posted twice or lost); a
        SIGKILL may leave at most one warning in doubt and none posted twice."""
        if not self.strace:
            return self.t.report(False, "stop sweep hangstat: strace is not installed "
                                 "(scripts/setup installs it)")
        ref_root = self.boards.board()
        self.stop_then_go_on(ref_root, [])
        reference = (counts_of(read_or_none(os.path.join(ref_root, "HANGSTAT.DAT"))),
                     self.warnings_of(ref_root))
        shutil.rmtree(ref_root, ignore_errors=True)
        points = self.hangstat_points()
        if reference[0] is None or not reference[1] or not points:
            return self.t.report(False, "stop sweep hangstat: a run alone gives no table, no "
                                 "warnings or no calls to stop at")
        every = len(points)
        if quick:
            waits = [p for p in points if p[0] in ("wait4", "fsync")]
            rest = [p for p in points if p not in waits]
            points = sorted(waits + self.t.random.sample(rest, min(20, len(rest))))
        started = time.monotonic()
        jobs = [(c, n, sig) for sig in ("TERM", "KILL") for c, n in points]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda j: self.one_stop(j[0], j[1], j[2], reference), jobs))
        seconds = time.monotonic() - started
        figures, bad = [], []
        for sig in ("TERM", "KILL"):
            rs = [r for r in results if r["point"].startswith(sig + " ")]
            for r in rs:
                why = []
                if not r["by_signal"]:
                    why.append("the run did not end by SIG%s" % sig)
                if r["twice"]:
                    why.append("%d warnings posted twice" % r["twice"])
                if r["missing"] > (r["doubt"] if sig == "KILL" else 0) or r["doubt"] > (
                        1 if sig == "KILL" else 0):
                    why.append("%d warnings never posted, %d in doubt" % (r["missing"],
                                                                         r["doubt"]))
                if not r["counts_ok"]:
                    why.append("the counts differ from a run left alone")
                if r["left"]:
                    why.append("left after the next runs: " + ", ".join(r["left"]))
                if not r["later_ok"]:
                    why.append("a later run failed")
                if why:
                    bad.append("%s: %s" % (r["point"], "; ".join(why)))
            figures.append("SIG%s at %d points: ended by it %d, warnings twice %d (at %d points), "
                           "never posted %d, in doubt %d (most at one point %d), wrong counts "
                           "%d, leftovers %d" % (
                               sig, len(rs), sum(r["by_signal"] for r in rs),
                               sum(r["twice"] for r in rs), sum(1 for r in rs if r["twice"]),
                               sum(r["missing"] for r in rs), sum(r["doubt"] for r in rs),
                               max([r["doubt"] for r in rs] or [0]),
                               sum(1 for r in rs if not r["counts_ok"]),
                               sum(len(r["left"]) for r in rs)))
        self.t.report(not bad, "stop sweep hangstat -KMAX -KBLU, %d warnings, %d of %d of its own "
                      "calls (%s): %s (%.1f s)" % (
                          len(reference[1]), len(points), every,
                          ", ".join(sorted({p[0] for p in points})), "; ".join(figures), seconds),
                      bad)

    # ---- overlapping runs ------------------------------------------------------

    STANDIN = r'''#!/usr/bin/env python3
# Stand-in poster: records each warning, and holds the first run that posts
# inside its lock until the trial lets it go.
import os, sys, time
def find(path):
    path = path.replace("\\", "/")
    if os.path.exists(path):
        return path
    d, n = os.path.split(path)
    for e in os.listdir(d or "."):
        if e.lower() == n.lower():
            return os.path.join(d, e)
    return path
cfg = find(next(a[2:] for a in sys.argv[1:] if a[:2].lower() in ("-x", "/x")))
fields = {}
for line in open(cfg, "rb").read().decode("latin-1").splitlines():
    k, _, v = line.partition(" ")
    fields.setdefault(k.upper(), v)
contents = fields.get("CONTENTS", "")
path = find(contents)
if not os.path.exists(path):
    path = find(os.path.join(os.path.dirname(cfg), contents))
text = open(path, "rb").read().decode("latin-1")
gate = os.environ["STANDIN_GATE"]
try:
    os.close(os.open(gate + ".held", os.O_CREAT | os.O_EXCL | os.O_WRONLY))
    open(gate + ".inside", "w").close()
    for _ in range(6000):
        if os.path.exists(gate + ".go"):
            break
        time.sleep(0.005)
except FileExistsError:
    pass
with open(os.environ["STANDIN_LOG"], "a") as f:
    f.write(repr((os.environ.get("STANDIN_RUN"), fields.get("TO"), fields.get("SUBJECT"),
                  text)) + "\n")
'''

    def templates(self, root):
        """subject -> regex of the text that kind's template gives."""
        cfg = {}
        for line in open(os.path.join(root, "HANGSTAT.CFG"), "rb").read().decode("latin-1").splitlines():
            parts = line.strip().split(None, 1)
            if len(parts) == 2:
                cfg[parts[0].upper()] = parts[1]
        out = {}
        for subject, key in (("Carrier Drops", "CDCONTENT"), ("Input Timeouts", "TOCONTENT"),
                             ("LEECH-Z Modem Use", "LZCONTENT")):
            if key in cfg:
                body = open(os.path.join(root, cfg[key]), "rb").read().decode("latin-1")
                lines = [re.escape(l).replace("%N", r"\d+") for l in body.splitlines()]
                out[subject] = re.compile(r"\r?\n".join(lines))
        return out

    def overlap(self, rounds):
        place = tempfile.mkdtemp(prefix="standin-", dir=self.t.work)
        # The program and the stand-in side by side, so that it is the poster
        # found whatever place the program looks in first.
        hangstat = os.path.join(place, "hangstat")
        shutil.copy2(self.hangstat, hangstat)
        standin = os.path.join(place, "quiller")
        with open(standin, "w") as f:
            f.write(self.STANDIN)
        os.chmod(standin, 0o755)
        env = self.tools.env()
        env["PATH"] = place + os.pathsep + env["PATH"]

        def start(root, gate, name, log):
            e = dict(env, STANDIN_GATE=gate, STANDIN_LOG=log, STANDIN_RUN=name)
            return subprocess.Popen([hangstat, "-KMAX", "-KBLU"], cwd=root, env=e,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)

        def records(log):
            return [eval(l) for l in open(log).read().splitlines()] if os.path.exists(log) else []

        # One run alone: the warnings and counts every round must give.
        root = self.boards.board()
        gate, log = os.path.join(root, "..", os.path.basename(root) + ".gate"), root + ".log"
        open(gate + ".go", "w").close()
        start(root, gate, "ref", log).communicate()
        want_counts = counts_of(read_or_none(os.path.join(root, "HANGSTAT.DAT")))
        want_warnings = sorted((to, subject) for _, to, subject, _ in records(log))
        patterns = self.templates(root)
        if want_counts is None or not want_warnings:
            return self.t.report(False, "overlapping runs: a run alone gives no table or no "
                                 "warnings")
        twice = crossed = doubled = overlapped = refused = missing = 0
        details = []
        started = time.monotonic()
        for r in range(rounds):
            root = self.boards.board()
            gate, log = root + ".gate", root + ".log"
            first = start(root, gate, "A", log)
            for _ in range(6000):
                if os.path.exists(gate + ".inside") or first.poll() is not None:
                    break
                time.sleep(0.005)
            inside = os.path.exists(gate + ".inside")
            others = [start(root, gate, name, log) for name in ("B", "C")]
            outs = [p.communicate()[0] for p in others]
            open(gate + ".go", "w").close()
            first.communicate()
            if inside:
                overlapped += 1
            refused += sum(1 for o in outs if BUSY in o)
            got = records(log)
            seen = {}
            for who, to, subject, text in got:
                seen[(to, subject)] = seen.get((to, subject), 0) + 1
                pattern = patterns.get(subject)
                if pattern is None or not pattern.search(text.replace("\r\n", "\n")):
                    crossed += 1
                    details.append("round %d: %s got a %r warning with another text" % (r, to, subject))
            extra = sum(n - 1 for n in seen.values() if n > 1)
            twice += extra
            missing += len(set(want_warnings) - set(seen))
            final = counts_of(read_or_none(os.path.join(root, "HANGSTAT.DAT")))
            if final != want_counts:
                doubled += 1
                details.append("round %d: counts %r, a run alone gives %r" % (r, final, want_counts))
            if extra:
                details.append("round %d: %d warnings went out more than once" % (r, extra))
            shutil.rmtree(root, ignore_errors=True)
        seconds = time.monotonic() - started
        ok = (overlapped == rounds and refused == 2 * rounds and twice == 0 and crossed == 0 and
              doubled == 0 and missing == 0)
        self.t.report(ok, "overlapping runs: 3 runs x %d, the first held inside its lock in %d, "
                      "the others refused with one line %d of %d, warnings twice %d, crossed %d, "
                      "missing %d, rounds with counts other than one run's %d (%.1f s)" % (
                          rounds, overlapped, refused, 2 * rounds, twice, crossed, missing,
                          doubled, seconds), details)

    # ---- a disk that fills at every page of the save ---------------------------

    def full_disk(self, users=3000):
        mount = tempfile.mkdtemp(prefix="tmpfs-", dir=self.t.work)
        size = 1 << 20
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs",
                            mount], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            ci = os.environ.get("CI") == "true"
            return self.t.report(not ci, "full disk: a size-limited tmpfs cannot be mounted "
                                 "here (%s)%s" % (r.stdout.decode("latin-1").strip()[-120:],
                                                  ", and CI=true needs it" if ci else
                                                  ": not tried"))
        try:
            return self._full_disk(mount, users)
        finally:
            subprocess.run(["umount", mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _full_disk(self, mount, users):
        page = os.statvfs(mount).f_frsize
        p = "+ 01 Jun 21:45:02 "
        # Users without counts are saved but not listed: the reports stay
        # small, and most of the pages the run writes are the table's.
        old = b"".join(b'"User %04d",0,0,0,0,0,0,0\r\n' % i for i in range(users))
        log = b"".join((p + "MAX  Caller dropped carrier\r\n" + p + "MAX  %s off-line. x\r\n" % n)
                       .encode() for n in ["User 0001", "User 0100", "New Caller", "User 0599"])
        files = {"HANGSTAT.CFG": b"MAXLOG BBS.LOG\r\nSORTBY NUMBER\r\n", "HANGSTAT.DAT": old,
                 "BBS.LOG": log}
        old_names = {n for n in counts_of(old)}
        board = os.path.join(mount, "board")

        def fresh(free_pages):
            shutil.rmtree(board, ignore_errors=True)
            for n in os.listdir(mount):
                os.remove(os.path.join(mount, n))
            os.mkdir(board)
            for name, data in files.items():
                with open(os.path.join(board, name), "wb") as f:
                    f.write(data)
            if free_pages is not None:
                st = os.statvfs(mount)
                filler = st.f_bavail * st.f_frsize - free_pages * page
                with open(os.path.join(mount, "filler"), "wb") as f:
                    f.write(b"\0" * max(0, filler))

        fresh(None)
        before = os.statvfs(mount).f_bavail
        self.pass_(board)
        reference = counts_of(read_or_none(os.path.join(board, "HANGSTAT.DAT")))
        used = before - os.statvfs(mount).f_bavail
        # The run needs the old table and the new one side by side at its peak.
        need = used + len(old) // page + 3
        lost_users = torn = twice_or_lost = saved = stopped = 0
        details = []
        for free in range(0, need + 2):
            fresh(free)
            first = self.pass_(board)
            dat = read_or_none(os.path.join(board, "HANGSTAT.DAT"))
            now = counts_of(dat)
            if now is None:
                torn += 1
                details.append("%d pages free: HANGSTAT.DAT torn (%s)" % (
                    free, first.stdout.decode("latin-1").strip()[-80:]))
                continue
            missing = old_names - set(now)
            lost_users += len(missing)
            if missing:
                details.append("%d pages free: %d users lost" % (free, len(missing)))
            if now == reference:
                saved += 1
            else:
                stopped += 1
            # Room again: the next run ends with the logs counted once.
            os.remove(os.path.join(mount, "filler"))
            self.pass_(board)
            if counts_of(read_or_none(os.path.join(board, "HANGSTAT.DAT"))) != reference:
                twice_or_lost += 1
                details.append("%d pages free: after the next run the counts differ" % free)
        self.t.report(lost_users == 0 and torn == 0 and twice_or_lost == 0,
                      "full disk: tmpfs filled to leave 0..%d pages of %d bytes at the save of "
                      "%d users (%d pages): %d saved, %d stopped with the old table, users lost %d, torn "
                      "tables %d, wrong counts after the next run %d" % (
                          need + 1, page, users, -(-len(old) // page), saved, stopped, lost_users, torn,
                          twice_or_lost), details)


def plan(trials, args):
    u = Unattended(trials, os.path.join(args.source, "example"))
    return [
        ("unattended-kills", lambda: u.kill_sweep(args.quick)),
        ("unattended-stops", lambda: u.stop_sweep(args.quick)),
        ("unattended-overlap", lambda: u.overlap(20)),
        ("unattended-full-disk", lambda: u.full_disk()),
    ]
