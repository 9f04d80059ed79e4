"""Trials of what HANGSTAT.JNL carries from a stopped run to the next, on
copies of the example board: the run killed at every wait for the poster and
every fsync (no warning goes out twice, at most one is in doubt and named so),
a kept log rotated in place, and a user line deleted from the table by hand
between two runs. Each prints one line of figures."""

import os
import re
import shutil
import tempfile
import time

from bad_input import BadInput
from harness import run
from trials_unattended import Unattended, counts_of, read_or_none

IN_DOUBT = b" may not have been posted: a run was stopped while posting it."
P = "+ 01 Jun 21:45:02 "
TRACE_LINE = re.compile(r"^([a-z0-9_]+)\(")


def call(name):
    return (P + "MAX  Caller dropped carrier\r\n" + P + "MAX  " + name +
            " off-line. Calls=1\r\n").encode()


class Marks:
    def __init__(self, trials, example):
        self.t = trials
        self.tools = trials.tools
        self.boards = BadInput(trials, example)
        self.logs_of = Unattended(trials, example).logs_of
        self.strace = shutil.which("strace")

    def standin(self):
        """The program beside a stand-in poster that records each warning it
        is handed (and never holds a run), and the environment to run it in."""
        place = tempfile.mkdtemp(prefix="marks-standin-", dir=self.t.work)
        hangstat = os.path.join(place, "hangstat")
        shutil.copy2(os.path.join(self.tools.bin, "hangstat"), hangstat)
        standin = os.path.join(place, "quiller")
        with open(standin, "w") as f:
            f.write(Unattended.STANDIN)
        os.chmod(standin, 0o755)
        gate = os.path.join(place, "gate")
        open(gate + ".held", "w").close()
        env = self.tools.env()
        env["PATH"] = place + os.pathsep + env["PATH"]
        env["STANDIN_GATE"] = gate
        return hangstat, env

    @staticmethod
    def posts(log):
        if not os.path.exists(log):
            return {}
        seen = {}
        for line in open(log).read().splitlines():
            _, to, subject, _ = eval(line)
            seen[(to, subject)] = seen.get((to, subject), 0) + 1
        return seen

    # ---- kills around every warning --------------------------------------------

    def kills(self):
        if not self.strace:
            return self.t.report(False, "marks kills: strace is not installed (scripts/setup "
                                 "installs it)")
        hangstat, env = self.standin()
        cmd = [hangstat, "-KMAX", "-KBLU"]
        root = self.boards.board()
        trace = root + ".trace"
        run([self.strace, "-qq", "-o", trace, "-e", "trace=wait4,fsync,fdatasync"] + cmd, root,
            dict(env, STANDIN_LOG=root + ".posts"))
        want = counts_of(read_or_none(os.path.join(root, "HANGSTAT.DAT")))
        warnings = set(self.posts(root + ".posts"))
        per = {}
        for line in open(trace).read().splitlines():
            m = TRACE_LINE.match(line)
            if m:
                per[m.group(1)] = per.get(m.group(1), 0) + 1
        shutil.rmtree(root, ignore_errors=True)
        points = [(c, n) for c in sorted(per) for n in range(1, per[c] + 1)]
        if want is None or not warnings or not points:
            return self.t.report(False, "marks kills: a clean run gives no table, no warning or "
                                 "no call to kill at")
        started = time.monotonic()
        twice = doubt = lost = named = wrong = 0
        bad = []
        for c, n in points:
            root = self.boards.board()
            log = root + ".posts"
            e = dict(env, STANDIN_LOG=log)
            first = run([self.strace, "-qq", "-o", "/dev/null", "-e", "trace=" + c,
                         "-e", "inject=%s:signal=KILL:when=%d" % (c, n)] + cmd, root, e)
            second = run(cmd, root, e)
            seen = self.posts(log)
            extra = sum(v - 1 for v in seen.values() if v > 1)
            missing = len(warnings - set(seen))
            says = second.stdout.count(IN_DOUBT)
            final = counts_of(read_or_none(os.path.join(root, "HANGSTAT.DAT")))
            left = [l for l in self.logs_of(root) if os.path.exists(os.path.join(root, l))]
            twice += extra
            lost += missing
            named += says
            doubt += 1 if says else 0
            why = []
            if extra:
                why.append("%d warnings twice" % extra)
            if says > 1 or missing > says:
                why.append("%d warnings missing, %d named in doubt" % (missing, says))
            if final != want or left or second.returncode != 0:
                wrong += 1
                why.append("after the next run (exit %d) the counts %s%s" % (
                    second.returncode, "match" if final == want else "differ",
                    ", logs left: " + ",".join(left) if left else ""))
            if why:
                bad.append("%s:%d (first run exit %d): %s" % (c, n, first.returncode,
                                                                "; ".join(why)))
            shutil.rmtree(root, ignore_errors=True)
        self.t.report(not bad, "marks kills: hangstat killed at each of %d calls (%s) of a run "
                      "posting %d warnings, then a clean run: warnings twice %d, runs leaving one "
                      "in doubt %d (named %d, never posted %d), wrong counts %d (%.1f s)" % (
                          len(points), ", ".join("%s %d" % kv for kv in sorted(per.items())),
                          len(warnings), twice, doubt, named, lost, wrong,
                          time.monotonic() - started), bad)

    # ---- a kept log rotated in place; the table edited by hand -----------------

    def stopped_at_deletion(self):
        """A copy of the example board whose -KMAX -KBLU run saved its table
        and was killed at its first log deletion: every log kept, the journal
        holding their marks."""
        for n in range(1, 80):  # the posts and the staged reports remove files first
            root = self.boards.board()
            run([self.tools.hangstat_ft, "-KMAX", "-KBLU"], root,
                self.tools.env(faults="remove:%d:KILL" % n))
            logs = self.logs_of(root)
            journal = read_or_none(os.path.join(root, "HANGSTAT.JNL")) or b""
            marks = b"\r\nMARK " in journal or b"\r\nKEPT\r\n" in journal
            if all(os.path.exists(os.path.join(root, l)) for l in logs) and marks:
                return root, logs
            shutil.rmtree(root, ignore_errors=True)
        return None, []

    def after_edit(self, what, cases, edit):
        """For each case: the stopped board, `edit(root, logs, case)` giving the
        counts the next run must end with, then the next run."""
        wrong, details, lines = 0, [], 0
        for case in cases:
            root, logs = self.stopped_at_deletion()
            if root is None:
                return self.t.report(False, "marks %s: no run stopped at its first deletion" % what)
            want = edit(root, logs, case)
            r = run([self.tools.hangstat_ft, "-KMAX", "-KBLU"], root, self.tools.env())
            lines += r.stdout.count(b"is not the log the last run kept")
            got = counts_of(read_or_none(os.path.join(root, "HANGSTAT.DAT")))
            left = [l for l in logs if os.path.exists(os.path.join(root, l))]
            if read_or_none(os.path.join(root, "HANGSTAT.JNL")):
                left.append("HANGSTAT.JNL")  # it stays, but emptied
            if got != want or left or r.returncode != 0:
                wrong += 1
                extra = {k: (got or {}).get(k) for k in set(want) | set(got or {})
                         if (got or {}).get(k) != want.get(k)}
                details.append("%s: exit %d, counts off %r%s" % (
                    case, r.returncode, extra, ", left: " + ",".join(left) if left else ""))
            shutil.rmtree(root, ignore_errors=True)
        return wrong, details, lines

    def rotated(self):
        def edit(root, logs, log):
            saved = counts_of(read_or_none(os.path.join(root, "HANGSTAT.DAT")))
            path = os.path.join(root, log)
            shutil.copyfile(path, path + ".1")
            with open(path, "r+b") as f:  # in place, as copytruncate
                f.truncate(0)
                f.write(call("Zed Quinn") * 3)
            return saved | {b"zed quinn": (3, 0, 0)}

        root, logs = self.stopped_at_deletion()
        if root is None:
            return self.t.report(False, "marks rotated: no run stopped at its first deletion")
        shutil.rmtree(root, ignore_errors=True)
        bbs = [l for l in logs if "BWAVE" not in l.upper()]
        got = self.after_edit("rotated", bbs, edit)
        if got is None:
            return
        wrong, details, lines = got
        self.t.report(wrong == 0 and lines == len(bbs),
                      "marks rotated: a run killed at its first deletion, then each of %d kept "
                      "logs rotated in place with 3 drops of a new caller: wrong counts %d, "
                      "logs named as counted whole %d of %d" % (len(bbs), wrong, lines, len(bbs)),
                      details)

    def edited(self):
        root, logs = self.stopped_at_deletion()
        if root is None:
            return self.t.report(False, "marks hand edit: no run stopped at its first deletion")
        users = [l for l in read_or_none(os.path.join(root, "HANGSTAT.DAT")).split(b"\r\n") if l]
        shutil.rmtree(root, ignore_errors=True)

        def edit(root, logs, i):
            dat = os.path.join(root, "HANGSTAT.DAT")
            lines = read_or_none(dat).split(b"\r\n")
            gone = lines.pop(i)
            with open(dat, "wb") as f:
                f.write(b"\r\n".join(lines))
            with open(os.path.join(root, logs[0]), "ab") as f:
                f.write(call("Zed Quinn"))
            want = counts_of(b"\r\n".join(lines))
            assert gone not in lines
            return want | {b"zed quinn": (1, 0, 0)}

        got = self.after_edit("hand edit", range(len(users)), edit)
        if got is None:
            return
        wrong, details, _ = got
        self.t.report(wrong == 0, "marks hand edit: a run killed at its first deletion, then "
                      "each of its %d user lines deleted by hand and a call added to a kept log: "
                      "runs that counted a kept log again %d" % (len(users), wrong), details)


def plan(trials, args):
    m = Marks(trials, os.path.join(args.source, "example"))
    return [
        ("marks-kills", m.kills),
        ("marks-rotated", m.rotated),
        ("marks-edited", m.edited),
    ]
