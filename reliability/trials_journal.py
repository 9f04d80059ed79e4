"""Trials of a Squish base that must survive a killed writer: posts into a
base with a message limit (so that each one purges first) and deletions,
each killed at the Nth call of a kind that changes the disk (strace
injects the kill); and checks of a live base beside posters and a deleter.

Every message has a token, its text's first line, so that what a base
should hold after a step is a list of tokens: the state before a killed
step, or after it, and then the next post."""

import os
import shutil
import struct
import subprocess
import tempfile
import threading

from harness import RESULT_LINE, Area, pending_journal, run, write_body

# Calls after which the files may differ; a kill at any of them must leave
# a base that the next post mends and uses.
DISK_CALLS = ("write", "pwrite64", "fsync", "fdatasync", "ftruncate", "openat", "unlink",
              "unlinkat", "rename", "renameat2")
LIMIT = 50
SKIP = 2


def set_limit(area, limit, skip):
    with open(area.path + ".sqd", "r+b") as f:
        f.seek(12)
        f.write(struct.pack("<I", skip))
        f.seek(124)
        f.write(struct.pack("<I", limit))


def after_post(tokens, new):
    """What a post of `new` leaves in a base holding `tokens` (in number order)."""
    out = list(tokens)
    while len(out) + 1 > LIMIT:
        del out[SKIP]
    return out + [new]


class JournalTrials:
    def __init__(self, trials):
        self.t = trials
        self.tools = trials.tools
        self.random = trials.random

    def have_strace(self):
        return shutil.which("strace") is not None

    def post_cmd(self, area, root, token):
        body = os.path.join(root, "body-%s.txt" % token)
        write_body(body, token, self.random.choice([0, 1, 3, 10, 40]))
        return [self.tools.quiller] + area.post_args(body)

    def count_calls(self, cmd, cwd):
        """Calls of each disk-changing kind that one run of `cmd` makes."""
        fd, out = tempfile.mkstemp(prefix="strace-", dir=self.t.work)
        os.close(fd)
        run(["strace", "-f", "-c", "-o", out, "-e", "trace=" + ",".join(DISK_CALLS)] + cmd, cwd)
        counts = {}
        for line in open(out).read().splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[-1] in DISK_CALLS and parts[3].isdigit():
                counts[parts[-1]] = int(parts[3])
        os.unlink(out)
        return counts

    def killed_run(self, cmd, cwd, counts):
        kind = self.random.choice(sorted(counts))
        n = self.random.randint(1, counts[kind])
        r = run(["strace", "-f", "-o", "/dev/null", "-e", "trace=" + kind,
                 "-e", "inject=%s:signal=KILL:when=%d" % (kind, n)] + cmd, cwd)
        return "%s #%d" % (kind, n), r

    def full_base(self, root):
        area = Area(self.tools, root, True)
        area.create()
        for i in range(LIMIT):
            r = run(self.post_cmd(area, root, "seed-%d" % i), root)
            if r.returncode != 0:
                raise SystemExit("cannot prepare the base: %r" % r.stdout)
        set_limit(area, LIMIT, SKIP)
        return area

    def kill_trial(self, posts, deletes):
        root = tempfile.mkdtemp(prefix="journal-kill-", dir=self.t.work)
        area = self.full_base(root)
        probe = tempfile.mkdtemp(prefix="probe-", dir=self.t.work)
        probe_area = area.copy_to(probe)
        post_counts = self.count_calls(self.post_cmd(probe_area, probe, "probe-post"), probe)
        delete_counts = self.count_calls(
            [self.tools.reltool, "delete", probe_area.path, "3", "7"], probe)
        good = tempfile.mkdtemp(prefix="journal-good-", dir=self.t.work)
        area.copy_to(good)
        figures = dict(posts=0, deletes=0, killed=0, lost=0, unusable=0)
        details = []
        for trial in range(posts + deletes):
            deleting = trial >= posts
            before = area.listing()
            tokens = [m["token"] for m in before.messages]
            digests = {m["token"]: m["digest"] for m in before.messages}
            if deleting:
                victims = sorted(self.random.sample(range(1, len(tokens) + 1), 2))
                cmd = [self.tools.reltool, "delete", area.path] + [str(v) for v in victims]
                where, r = self.killed_run(cmd, root, delete_counts)
                done = [t for i, t in enumerate(tokens, 1) if i not in victims]
                figures["deletes"] += 1
            else:
                killed_token = "k%03d" % trial
                where, r = self.killed_run(self.post_cmd(area, root, killed_token), root,
                                           post_counts)
                done = after_post(tokens, killed_token)
                figures["posts"] += 1
            if r.returncode != 0 and RESULT_LINE.search(r.stdout) is None:
                figures["killed"] += 1
            next_token = "n%03d" % trial
            nr = run(self.post_cmd(area, root, next_token), root)
            next_ok = nr.returncode == 0 and RESULT_LINE.search(nr.stdout) is not None
            after = area.listing()
            problems, _ = area.check()
            final = [m["token"] for m in after.messages]
            allowed = (after_post(tokens, next_token), after_post(done, next_token))
            what = "%s killed at %s" % ("deletion" if deleting else "post", where)
            if final not in allowed:
                kept = set(allowed[0]) | set(allowed[1])
                gone = [t for t in tokens if t in kept and t not in final]
                figures["lost"] += max(len(gone), 1)
                details.append("trial %d, %s: left %s" % (trial, what, final[-6:]))
            changed = [m["token"] for m in after.messages
                       if m["token"] in digests and m["digest"] != digests[m["token"]]]
            figures["lost"] += len(changed)
            if changed:
                details.append("trial %d, %s: changed %s" % (trial, what, changed))
            stale = pending_journal(area.path + ".sqj") is not None
            if not next_ok or problems or after.problems or stale:
                figures["unusable"] += 1
                details.append("trial %d, %s: base refuses or is damaged: %s" % (
                    trial, what, "; ".join(problems + after.problems +
                                           ([] if next_ok else ["next post %r" % nr.stdout[-80:]]) +
                                           (["journal left"] if stale else []))))
                for f in area.files():
                    shutil.copy2(os.path.join(good, os.path.basename(f)), f)
                if stale:
                    os.unlink(area.path + ".sqj")
                continue
            for f in area.files():
                shutil.copy2(f, os.path.join(good, os.path.basename(f)))
        ok = figures["lost"] == 0 and figures["unusable"] == 0
        self.t.report(ok, "journal kill test (limit %d, skip %d): %d posts and %d deletions "
                      "killed at a disk call, %d of them before their end; earlier messages "
                      "lost %d, bases left refusing posts %d" % (
                          LIMIT, SKIP, figures["posts"], figures["deletes"], figures["killed"],
                          figures["lost"], figures["unusable"]), details)

    def other_writer_trial(self, trials):
        """A post killed at a disk call; then another program that knows
        nothing of our journal posts three messages (the journal moved aside
        while it does), and our next post runs. Every message the base held
        after the kill stays, the other's three and our next one are there,
        the base is sound but for the journal set aside, and the next post
        says so in one WARNING line when it set one aside."""
        root = tempfile.mkdtemp(prefix="journal-other-", dir=self.t.work)
        area = Area(self.tools, root, True)
        area.create()
        for i in range(5):
            run(self.post_cmd(area, root, "seed-%d" % i), root)
        probe = tempfile.mkdtemp(prefix="probe-", dir=self.t.work)
        counts = self.count_calls(self.post_cmd(area.copy_to(probe), probe, "probe"), probe)
        good = tempfile.mkdtemp(prefix="journal-good-", dir=self.t.work)
        area.copy_to(good)
        figures = dict(trials=0, journals=0, aside=0, lost=0, unusable=0)
        details = []
        journal = area.path + ".sqj"
        for trial in range(trials):
            for f in area.files():
                shutil.copy2(os.path.join(good, os.path.basename(f)), f)
            for n in os.listdir(root):
                if n.lower().endswith(".aside"):
                    os.unlink(os.path.join(root, n))
            where, _ = self.killed_run(self.post_cmd(area, root, "k%03d" % trial), root, counts)
            figures["trials"] += 1
            if pending_journal(journal) is None:
                continue
            figures["journals"] += 1
            kept = [m["token"] for m in area.listing().messages]
            os.rename(journal, journal + ".hidden")
            others = ["o%03d-%d" % (trial, i) for i in range(3)]
            for token in others:
                r = run(self.post_cmd(area, root, token), root)
                if r.returncode != 0:
                    details.append("trial %d, %s: the other writer failed" % (trial, where))
            os.rename(journal + ".hidden", journal)
            next_token = "n%03d" % trial
            nr = run(self.post_cmd(area, root, next_token), root)
            out = nr.stdout.decode("latin-1")
            final = [m["token"] for m in area.listing().messages]
            aside = [n for n in os.listdir(root) if n.lower().endswith(".aside")]
            figures["aside"] += len(aside)
            problems, _ = area.check()
            problems = [p for p in problems if "set aside as" not in p]
            want = kept + others + [next_token]
            if final != want:
                figures["lost"] += len([t for t in want if t not in final]) or 1
                details.append("trial %d, killed at %s: left %s, wanted %s" % (
                    trial, where, final[-6:], want[-6:]))
            if (nr.returncode != 0 or problems or out.count("WARNING:") != len(aside)
                    or len(aside) > 1 or pending_journal(journal) is not None):
                figures["unusable"] += 1
                details.append("trial %d, killed at %s: exit %d, %d warnings, set aside %s; %s" % (
                    trial, where, nr.returncode, out.count("WARNING:"), aside,
                    "; ".join(problems)))
        ok = figures["lost"] == 0 and figures["unusable"] == 0 and figures["journals"] > 0
        self.t.report(ok, "another writer between a kill and the next post: %d posts killed at a "
                      "disk call, %d left a journal, %d journals set aside; messages lost %d, "
                      "wrong outcomes %d" % (figures["trials"], figures["journals"],
                                             figures["aside"], figures["lost"],
                                             figures["unusable"]), details)

    def checks_beside_writers(self, posters, posts_each, deletions):
        root = tempfile.mkdtemp(prefix="journal-live-", dir=self.t.work)
        area = Area(self.tools, root, True)
        area.create()
        # Enough messages that the deleter never runs short, however fast it
        # runs beside the posters.
        for i in range(2 * deletions + 2):
            run(self.post_cmd(area, root, "seed-%d" % i), root)
        cmds = [[self.post_cmd(area, root, "p%d-%d" % (p, i)) for i in range(posts_each)]
                for p in range(posters)]
        writers_done = threading.Event()
        failures, damage = [], []
        checks = [0]

        def poster(mine):
            for cmd in mine:
                r = run(cmd, root)
                if r.returncode != 0 or RESULT_LINE.search(r.stdout) is None:
                    failures.append("post: %r" % r.stdout[-80:])

        def deleter():
            for _ in range(deletions):
                r = run([self.tools.reltool, "delete", area.path, "1", "2"], root)
                if r.returncode != 0:
                    failures.append("delete: %r" % r.stdout[-80:])

        def checker():
            while not writers_done.is_set():
                r = run([self.tools.areatool, "check", "--squish", area.path], root)
                checks[0] += 1
                lines = [l for l in r.stdout.decode("latin-1").splitlines()
                         if l.startswith("problem")]
                if r.returncode != 0 or lines:
                    damage.append("; ".join(lines) or "exit %d" % r.returncode)

        writers = [threading.Thread(target=poster, args=(c,)) for c in cmds]
        writers.append(threading.Thread(target=deleter))
        check_thread = threading.Thread(target=checker)
        for w in writers:
            w.start()
        check_thread.start()
        for w in writers:
            w.join()
        writers_done.set()
        check_thread.join()
        problems, _ = area.check()
        ok = not damage and not failures and not problems and checks[0] > 0
        self.t.report(ok, "checks beside %d posters and a deleter on a Squish base: %d checks, "
                      "false damage %d, writers failed %d" % (
                          posters, checks[0], len(damage), len(failures)),
                      damage + failures + problems)


def run_trials(trials, quick):
    j = JournalTrials(trials)
    if not j.have_strace():
        return trials.report(False, "journal kill test: not run, strace is missing")
    j.kill_trial(30 if quick else 200, 15 if quick else 80)
    j.other_writer_trial(30 if quick else 200)
    j.checks_beside_writers(3, 40 if quick else 150, 20 if quick else 60)
