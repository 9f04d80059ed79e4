"""Trials of *.MSG posts that are killed, and of checks beside live posters.

kill-msg: a post is killed (strace -e inject=CALL:signal=KILL:when=N) at
every call of the disk-changing kinds in turn. Afterwards no *.MSG file may
be a partial message (shorter than a header, or a message without all of
its text), the area must check without a problem, and the next post must
work and take away what the killed one left.

check-msg: posters write into one *.MSG area while `areatool check` and
`areatool list` look at it; none of them may report damage."""

import os
import re
import shutil
import subprocess
import tempfile
import threading

from harness import RESULT_LINE, run, write_body

KILL_CALLS = ["write", "pwrite64", "openat", "close", "link", "linkat", "rename", "renameat2",
              "unlink", "unlinkat", "ftruncate", "fsync"]
MSG_NAME = re.compile(r"^\d+\.msg$", re.IGNORECASE)


def message_files(path):
    return {n: open(os.path.join(path, n), "rb").read()
            for n in sorted(os.listdir(path)) if MSG_NAME.match(n)}


def leftovers(path):
    return [n for n in os.listdir(path) if n.startswith("~post")]


class MsgPostTrials:
    def __init__(self, trials):
        self.t = trials
        self.tools = trials.tools
        self.strace = shutil.which("strace")

    def plan(self):
        return [("kill-msg", self.kill_msg), ("check-msg", self.check_beside_posters)]

    def areatool(self, args, cwd):
        r = run([self.tools.areatool] + args, cwd)
        out = r.stdout.decode("latin-1")
        problems = [l for l in out.splitlines() if l.startswith("problem")]
        if r.returncode not in (0, 1) or (r.returncode == 1 and not problems and args[0] == "check"):
            problems.append("areatool %s failed (exit %d)" % (args[0], r.returncode))
        return r.returncode, problems, out

    def post_args(self, area, body):
        return ["-D" + area, "-S1:234/5", "-R1:234/6", "-F", "Poster", "-T", "Sysop", "-J",
                "Trial", "-C" + body]

    def calls_of_a_post(self, root):
        """How many calls of each kind one whole post makes."""
        area = os.path.join(root, "count")
        os.makedirs(area)
        body = os.path.join(root, "count.txt")
        write_body(body, "count", 3)
        trace = os.path.join(root, "trace.txt")
        run([self.strace, "-f", "-qq", "-o", trace, "-e", "trace=" + ",".join(KILL_CALLS),
             self.tools.quiller] + self.post_args(area, body), root)
        counts = {}
        for line in open(trace, encoding="latin-1"):
            m = re.match(r"\d+\s+(\w+)\(", line)
            if m:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
        return counts

    # ---- killed posts ------------------------------------------------------------

    def kill_msg(self):
        if not self.strace:
            return self.t.report(False, "kill-msg: not run, strace is missing (scripts/setup)")
        root = tempfile.mkdtemp(prefix="kill-msg-", dir=self.t.work)
        counts = self.calls_of_a_post(root)
        points = [(call, n) for call in KILL_CALLS for n in range(1, counts.get(call, 0) + 1)]
        if self.t.quick and len(points) > 60:
            points = sorted(self.t.random.sample(points, 60))

        # An area that already holds messages, copied afresh for every kill.
        base = os.path.join(root, "base")
        os.makedirs(base)
        for i in range(3):
            body = os.path.join(root, "seed-%d.txt" % i)
            write_body(body, "seed-%d" % i, 4)
            run([self.tools.quiller] + self.post_args(base, body), root)
        before = message_files(base)

        killed = partial = short = check_problems = next_failed = left = 0
        details = []
        for k, (call, n) in enumerate(points):
            area = os.path.join(root, "a%03d" % k)
            shutil.copytree(base, area)
            body = os.path.join(root, "v%03d.txt" % k)
            text = write_body(body, "victim-%d" % k, self.t.random.choice([0, 3, 40]))
            whole = text + self.t.poster.tail
            r = run([self.strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=" + call,
                     "-e", "inject=%s:signal=KILL:when=%d" % (call, n),
                     self.tools.quiller] + self.post_args(area, body), root)
            if b"=> " not in r.stdout:
                killed += 1
            where = "%s #%d" % (call, n)
            for name, raw in message_files(area).items():
                if before.get(name) == raw:
                    continue
                if name in before:
                    partial += 1
                    details.append("%s: an earlier message %s changed" % (where, name))
                elif len(raw) < 190:
                    short += 1
                    details.append("%s: %s holds %d bytes" % (where, name, len(raw)))
                elif not raw.endswith(whole):
                    partial += 1
                    details.append("%s: %s is listed without all of its text (%d bytes)" % (
                        where, name, len(raw)))
            _, problems, _ = self.areatool(["check", area], root)
            check_problems += len(problems)
            details += ["%s: %s" % (where, p) for p in problems]

            nxt = os.path.join(root, "n%03d.txt" % k)
            follow = write_body(nxt, "next-%d" % k, 2) + self.t.poster.tail
            r = run([self.tools.quiller] + self.post_args(area, nxt), root)
            if r.returncode != 0 or RESULT_LINE.search(r.stdout) is None or not any(
                    raw.endswith(follow) for raw in message_files(area).values()):
                next_failed += 1
                details.append("%s: the next post failed: %r" % (where, r.stdout[-80:]))
            if leftovers(area):
                left += 1
                details.append("%s: the next post left %s" % (where, leftovers(area)))
            shutil.rmtree(area)
        ok = partial == short == check_problems == next_failed == left == 0 and killed > 0
        self.t.report(ok, "kill-msg *.MSG area: %d kill points (%s), %d posts killed, partial "
                      "messages listed %d, short message files %d, check problems %d, next "
                      "post failed %d, leftovers after the next post %d" % (
                          len(points), ", ".join("%s %d" % (c, counts[c]) for c in KILL_CALLS
                                                 if counts.get(c)),
                          killed, partial, short, check_problems, next_failed, left), details)

    # ---- checks beside posters -----------------------------------------------------

    def check_beside_posters(self):
        root = tempfile.mkdtemp(prefix="check-msg-", dir=self.t.work)
        area = os.path.join(root, "area")
        os.makedirs(area)
        posters, each = (4, 25) if self.t.quick else (8, 100)
        bodies = []
        wholes = []
        for p in range(posters):
            mine = []
            for m in range(each):
                path = os.path.join(root, "b%02d-%03d.txt" % (p, m))
                wholes.append(write_body(path, "p%02d-m%03d" % (p, m), m % 7) +
                              self.t.poster.tail)
                mine.append(path)
            bodies.append(mine)
        failures = []

        def poster(mine):
            for path in mine:
                r = run([self.tools.quiller] + self.post_args(area, path), root)
                if r.returncode != 0 or RESULT_LINE.search(r.stdout) is None:
                    failures.append(r.stdout[-80:])

        threads = [threading.Thread(target=poster, args=(m,)) for m in bodies]
        for th in threads:
            th.start()
        tally = dict(checks=0, lists=0, false_damage=0, notes=0)
        details = []
        lock = threading.Lock()

        def checker():
            while any(th.is_alive() for th in threads):
                code, problems, out = self.areatool(["check", area], root)
                listed, _, listing = self.areatool(["list", area], root)
                with lock:
                    tally["checks"] += 1
                    tally["lists"] += 1
                    tally["notes"] += sum(1 for l in out.splitlines() if l.startswith("note"))
                    if problems:
                        tally["false_damage"] += 1
                        details.extend(problems[:2])
                    if listed != 0:
                        tally["false_damage"] += 1
                        details.append("list: exit %d: %s" % (listed, listing[-80:]))

        # Several checkers, so that some look while a post is half done.
        checkers = [threading.Thread(target=checker) for _ in range(2 if self.t.quick else 3)]
        for th in checkers:
            th.start()
        for th in checkers:
            th.join()
        checks, lists = tally["checks"], tally["lists"]
        false_damage, notes = tally["false_damage"], tally["notes"]
        for th in threads:
            th.join()
        stored = list(message_files(area).values())
        missing = sum(1 for w in wholes if sum(raw.endswith(w) for raw in stored) != 1)
        ok = false_damage == 0 and not failures and missing == 0 and checks > 0
        self.t.report(ok, "check-msg beside %d posters (%d posts): %d checks and %d lists, false "
                      "damage %d, notes %d, failed posts %d, messages not stored exactly once %d"
                      % (posters, posters * each, checks, lists, false_damage, notes,
                         len(failures), missing), details + failures)
