#!/usr/bin/env python3
"""The reliability trials: many posters at once, injected I/O faults, killed
posters and hostile input. Each trial prints one line of figures and passes
or fails; the last line is "N passed, M failed".

Run through scripts/reliability, which builds the programs first."""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
RESULT_LINE = re.compile(rb"=> -?\d+\r?\n")
ERROR_LINE = b"\a\aERROR:"


def fnv(data):
    h = FNV_OFFSET
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


class Tools:
    """The programs under trial and the listing tool, from one build."""

    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.bin = os.path.join(self.build, "bin")
        self.testbin = os.path.join(self.build, "testbin")
        self.quiller = os.path.join(self.bin, "quiller")
        self.quiller_ft = os.path.join(self.testbin, "quiller")
        self.hangstat_ft = os.path.join(self.testbin, "hangstat")
        self.reltool = os.path.join(self.bin, "reltool")
        self.areatool = os.path.join(self.bin, "areatool")

    def env(self, faults=None, counts=None):
        env = dict(os.environ)
        env.pop("PLATFORM_FAULTS", None)
        env.pop("PLATFORM_FAULT_COUNTS", None)
        # The poster that hangstat starts is the plain build, found first.
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        if faults:
            env["PLATFORM_FAULTS"] = faults
        if counts:
            env["PLATFORM_FAULT_COUNTS"] = counts
        return env


class Listing:
    """What reltool list reports about an area."""

    def __init__(self, text, exit_code):
        self.messages = []  # dicts: number uid digest stable text length token
        self.problems = []
        self.count = None
        for line in text.splitlines():
            if line.startswith("problem: "):
                self.problems.append(line[9:])
            elif line.startswith("count "):
                self.count = int(line.split()[1])
            elif line:
                f = line.split(" ", 6)
                self.messages.append(dict(number=int(f[0]), uid=int(f[1]), digest=f[2],
                                          stable=f[3], text=f[4], length=int(f[5]), token=f[6]))
        if exit_code not in (0, 1) or self.count is None:
            self.problems.append("reltool failed (exit %s)" % exit_code)

    def tokens(self):
        out = {}
        for m in self.messages:
            out[m["token"]] = out.get(m["token"], 0) + 1
        return out

    def by_key(self):
        return {(m["number"], m["uid"]): m for m in self.messages}


class Area:
    """One *.MSG area or Squish base in a scratch directory."""

    def __init__(self, tools, root, squish):
        self.tools = tools
        self.root = root
        self.squish = squish
        self.path = os.path.join(root, "base" if squish else "area")

    def create(self):
        if self.squish:
            r = run([self.tools.reltool, "create", self.path], self.root)
            return r.returncode == 0
        os.makedirs(self.path, exist_ok=True)
        return True

    def files(self):
        if self.squish:
            return [self.path + ".sqd", self.path + ".sqi"]
        # The messages only: the poster keeps its MSGID serial beside them.
        return [os.path.join(self.path, n) for n in sorted(os.listdir(self.path))
                if n.lower().endswith(".msg")]

    def copy_to(self, root):
        other = Area(self.tools, root, self.squish)
        if self.squish:
            for f in self.files():
                shutil.copy2(f, os.path.join(root, os.path.basename(f)))
        else:
            shutil.copytree(self.path, other.path)
        return other

    def post_args(self, body, sender="Poster", subject="Trial"):
        args = ["-$"] if self.squish else []
        return args + ["-D" + self.path, "-S1:234/5", "-R1:234/6", "-F", sender, "-T", "Sysop",
                       "-J", subject, "-C" + body]

    def listing(self):
        """Read on a copy, so that reading leaves the area itself untouched."""
        with tempfile.TemporaryDirectory(prefix="rel-look-") as scratch:
            copy = self.copy_to(scratch)
            r = run([self.tools.reltool, "list", "--squish" if self.squish else "--msg",
                     copy.path], scratch)
            return Listing(r.stdout.decode("latin-1"), r.returncode)

    def check(self):
        """Problems and notes of the structural check (Squish only)."""
        if not self.squish:
            return [], []
        with tempfile.TemporaryDirectory(prefix="rel-check-") as scratch:
            copy = self.copy_to(scratch)
            if os.access(self.tools.areatool, os.X_OK):
                cmd = [self.tools.areatool, "check", "--squish", copy.path]
            else:
                cmd = [self.tools.reltool, "check", copy.path]
            r = run(cmd, scratch)
        problems, notes = [], []
        for line in r.stdout.decode("latin-1").splitlines():
            low = line.lower()
            if low.startswith("problem"):
                problems.append(line)
            elif low.startswith("note"):
                notes.append(line)
        if r.returncode not in (0, 1) or (r.returncode == 1 and not problems):
            problems.append("check failed (exit %d): %s" % (r.returncode,
                                                            r.stdout.decode("latin-1")[-200:]))
        return problems, notes

    def raw_messages(self):
        """*.MSG files as bytes, by name."""
        return {os.path.basename(f): open(f, "rb").read() for f in self.files()}


def run(cmd, cwd, env=None, timeout=120):
    return subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def write_body(path, token, lines):
    """A contents file whose first line carries the token."""
    text = "REL %s\r\n" % token
    for i in range(lines):
        text += "%s line %d of %d: the quick brown fox jumps over the lazy dog\r\n" % (
            token, i + 1, lines)
    with open(path, "wb") as f:
        f.write(text.encode("ascii"))
    return text.replace("\r\n", "\r").encode("ascii")


def crashed(r, highest=1):
    """Killed, a sanitizer report, or an exit status above the program's
    highest (quiller and areatool 1, hsmigrat 2, hangstat 3)."""
    err = r.stderr.decode("latin-1")
    return r.returncode < 0 or r.returncode > highest or "Sanitizer" in err or "runtime error" in err


class Poster:
    """Composes trial messages and knows the text the poster will store."""

    def __init__(self, tools, work):
        self.tools = tools
        self.work = work
        self.tail = None

    def learn_tail(self):
        """The tear and origin lines the poster adds, read off a real post."""
        area = Area(self.tools, tempfile.mkdtemp(prefix="tail-", dir=self.work), False)
        area.create()
        body = os.path.join(area.root, "body.txt")
        text = write_body(body, "tail", 1)
        r = run([self.tools.quiller] + area.post_args(body), area.root)
        raw = b"".join(area.raw_messages().values())
        at = raw.find(text)
        if r.returncode != 0 or at < 0:
            raise SystemExit("quiller does not post into a *.MSG area: %r" % r.stdout)
        self.tail = raw[at + len(text):]

    def expected_text(self, body_text):
        return fnv(body_text + self.tail), len(body_text) + len(self.tail)


class Trials:
    def __init__(self, tools, quick, seed, keep_dir=None):
        self.tools = tools
        self.keep_dir = keep_dir
        self.quick = quick
        self.random = random.Random(seed)
        self.passed = 0
        self.failed = 0
        self.work = tempfile.mkdtemp(prefix="reliability-")
        self.poster = Poster(tools, self.work)
        self.poster.learn_tail()

    def keep(self, name, dirs):
        """With --keep, what a failing trial left, for a closer look."""
        if not self.keep_dir:
            return
        target = os.path.join(self.keep_dir, name.replace(":", "-"))
        shutil.rmtree(target, ignore_errors=True)
        for i, d in enumerate(dirs):
            shutil.copytree(d, os.path.join(target, ("before", "after")[min(i, 1)]))

    def report(self, ok, line, details=()):
        print(("PASS " if ok else "FAIL ") + line, flush=True)
        for d in list(details)[:12]:
            print("     " + d, flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1

    def squish_ready(self):
        """Whether Squish bases can be made and posted into with this build."""
        root = tempfile.mkdtemp(prefix="probe-", dir=self.work)
        area = Area(self.tools, root, True)
        body = os.path.join(root, "body.txt")
        write_body(body, "probe", 1)
        if not area.create():
            return False
        r = run([self.tools.quiller] + area.post_args(body), root)
        return r.returncode == 0 and RESULT_LINE.search(r.stdout) is not None

    # ---- concurrency ---------------------------------------------------------

    def concurrency(self, squish, posters=16, per_poster=100):
        kind = "Squish base" if squish else "*.MSG area"
        root = tempfile.mkdtemp(prefix="conc-", dir=self.work)
        area = Area(self.tools, root, squish)
        if not area.create():
            return self.report(False, "concurrency %s: the area cannot be made" % kind)
        expected = {}  # token -> (text digest, length)
        bodies = []
        for p in range(posters):
            mine = []
            for m in range(per_poster):
                token = "p%02d-m%03d" % (p, m)
                path = os.path.join(root, "body-%s.txt" % token)
                text = write_body(path, token, self.random.randint(0, 40))
                expected[token] = self.poster.expected_text(text)
                mine.append((token, path))
            bodies.append(mine)
        failures = []
        gate = threading.Barrier(posters)

        def poster(index):
            gate.wait()
            for token, path in bodies[index]:
                r = run([self.tools.quiller] + area.post_args(path, "Poster %d" % index), root)
                if r.returncode != 0 or RESULT_LINE.search(r.stdout) is None or crashed(r):
                    failures.append("%s: exit %d, %r" % (token, r.returncode, r.stdout[-120:]))

        threads = [threading.Thread(target=poster, args=(i,)) for i in range(posters)]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.monotonic() - started

        listing = area.listing()
        found = listing.tokens()
        stored = sum(found.get(t, 0) for t in expected)
        lost = sum(1 for t in expected if t not in found)
        duplicated = sum(n - 1 for t, n in found.items() if n > 1)
        strangers = sum(n for t, n in found.items() if t not in expected)
        damaged = [m for m in listing.messages if m["token"] in expected and
                   (int(m["text"], 16), m["length"]) != expected[m["token"]]]
        uids = [m["uid"] for m in listing.messages]
        distinct = len(set(uids)) == len(uids) and len(set(m["number"] for m in listing.messages)) == len(uids)
        problems, notes = area.check()
        total = posters * per_poster
        ok = (stored == total and lost == 0 and duplicated == 0 and strangers == 0 and
              not damaged and distinct and not failures and not problems and
              not listing.problems)
        checked = ", check clean" if squish and not problems else (
            ", check: %d problems" % len(problems) if squish else "")
        self.report(ok, "concurrency %s: %d posters x %d: expected %d, stored %d, lost %d, "
                    "duplicated %d, damaged %d, poster errors %d, unique ids %s%s (%.1f s)" % (
                        kind, posters, per_poster, total, stored, lost, duplicated, len(damaged),
                        len(failures), "distinct" if distinct else "REPEATED", checked, seconds),
                    failures + listing.problems + problems +
                    ["damaged: %s" % m["token"] for m in damaged])

    # ---- fault sweep of the poster -------------------------------------------

    def prepare_area(self, squish, messages):
        root = tempfile.mkdtemp(prefix="prep-", dir=self.work)
        area = Area(self.tools, root, squish)
        area.create()
        for i in range(messages):
            body = os.path.join(root, "old-%d.txt" % i)
            write_body(body, "old-%d" % i, self.random.randint(0, 12))
            r = run([self.tools.quiller] + area.post_args(body, "Old poster"), root)
            if r.returncode != 0:
                raise SystemExit("cannot prepare the area: %r" % r.stdout)
        return area

    def fault_sweep_quiller(self, squish):
        kind = "Squish base" if squish else "*.MSG area"
        template = self.prepare_area(squish, 6)
        if squish:
            # Free frames of several sizes, so that the post may reuse one.
            run([self.tools.reltool, "delete", template.path, "2", "4"], template.root)
        before = template.listing()
        old_raw = {} if squish else template.raw_messages()
        body = os.path.join(self.work, "fault-body.txt")
        body_text = write_body(body, "new", 20)
        want_text = self.poster.expected_text(body_text)

        def one_run(faults, counts=None):
            root = tempfile.mkdtemp(prefix="fault-", dir=self.work)
            area = template.copy_to(root)
            r = run([self.tools.quiller_ft] + area.post_args(body), root,
                    self.tools.env(faults, counts))
            return area, r

        counts_file = os.path.join(self.work, "quiller-counts")
        area, r = one_run(None, counts_file)
        calls = read_counts(counts_file)
        clean = [m for m in area.listing().messages if m["token"] == "new"]
        if r.returncode != 0 or len(clean) != 1:
            return self.report(False, "fault sweep quiller %s: the post without faults fails" % kind)
        reference = clean[0]["stable"]

        tried = stored = refused = 0
        bad = []
        notes_seen = debris = 0
        for point in fault_points(calls):
            tried += 1
            area, r = one_run(point)
            out = r.stdout
            success = RESULT_LINE.search(out) is not None
            error = ERROR_LINE in out
            listing = area.listing()
            problems, notes = area.check()
            old = before.by_key()
            now = listing.by_key()
            earlier_ok = all(k in now and now[k]["digest"] == m["digest"] for k, m in old.items())
            if not squish:
                raw = area.raw_messages()
                earlier_ok = earlier_ok and all(raw.get(n) == b for n, b in old_raw.items())
                listed = {"%d.msg" % m["number"] for m in listing.messages}
                debris += sum(1 for n in raw if n.lower() not in listed)
            new = [m for k, m in now.items() if k not in old]
            why = None
            if crashed(r):
                why = "crashed (exit %d) %s" % (r.returncode, r.stderr.decode("latin-1")[-200:])
            elif success == error:
                why = "printed %s" % ("both a result and an ERROR line" if success else
                                      "neither a result nor an ERROR line")
            elif not earlier_ok:
                why = "an earlier message changed or went missing"
            elif problems or listing.problems:
                why = "the area is damaged: %s" % "; ".join(problems + listing.problems)
            elif success and (len(new) != 1 or new[0]["stable"] != reference or
                              (int(new[0]["text"], 16), new[0]["length"]) != want_text):
                why = "success line, but %d new messages%s" % (
                    len(new), " (not the message posted)" if len(new) == 1 else "")
            elif success and r.returncode != 0:
                why = "success line with exit code %d" % r.returncode
            elif error and new:
                why = "ERROR line, but the area gained %d message(s)" % len(new)
            if why is None:
                # The area must take the next post, whatever happened before.
                nxt = os.path.join(area.root, "next.txt")
                next_text = write_body(nxt, "next", 3)
                r2 = run([self.tools.quiller] + area.post_args(nxt), area.root)
                after = area.listing()
                p2, _ = area.check()
                got = [m for m in after.messages if m["token"] == "next"]
                if (r2.returncode != 0 or len(got) != 1 or p2 or after.problems or
                        (int(got[0]["text"], 16), got[0]["length"]) !=
                        self.poster.expected_text(next_text)):
                    why = "the next post fails or damages the area: %r %s" % (
                        r2.stdout[-100:], "; ".join(p2 + after.problems))
            if why:
                bad.append("%s: %s | %r" % (point, why, out.strip()[-100:]))
                self.keep("quiller-%s-%s" % ("squish" if squish else "msg", point),
                          [template.root, area.root])
            elif success:
                stored += 1
            else:
                refused += 1
            notes_seen += len(notes)
            shutil.rmtree(area.root, ignore_errors=True)
        extra = (", %d files left that hold no message" % debris) if not squish else (
            ", %d check notes" % notes_seen)
        self.report(not bad, "fault sweep quiller %s: %d fault points tried, %d stored whole, "
                    "%d refused with ERROR and area unchanged, %d inconsistent%s" % (
                        kind, tried, stored, refused, len(bad), extra), bad)

    # ---- fault sweep of hangstat ---------------------------------------------

    def fault_sweep_hangstat(self, example):
        board = tempfile.mkdtemp(prefix="board-", dir=self.work)
        shutil.rmtree(board)
        shutil.copytree(example, board)
        settings = read_settings(os.path.join(board, "HANGSTAT.CFG"))
        msgpath = settings.get("MSGPATH")
        if msgpath:
            base = os.path.join(board, msgpath.replace("\\", "/"))
            os.makedirs(os.path.dirname(base), exist_ok=True)
            run([self.tools.reltool, "create", base], board)
        logs = [v.replace("\\", "/") for k, v in settings.pairs if k in ("MAXLOG", "BLUEWAVE")]
        # Files the run reads only when it can open them; one that fails to
        # open counts as missing.
        optional = logs + [v.replace("\\", "/") for k, v in settings.pairs
                           if k in ("CDCONTENT", "TOCONTENT", "LZCONTENT", "HEADERFILE")]
        old = open(os.path.join(board, "HANGSTAT.DAT"), "rb").read()

        def one_run(faults, counts=None, without=None, args=("-KMAX", "-KBLU")):
            root = tempfile.mkdtemp(prefix="hs-", dir=self.work)
            shutil.rmtree(root)
            shutil.copytree(board, root)
            if without:
                os.remove(os.path.join(root, without))
            r = run([self.tools.hangstat_ft] + list(args), root, self.tools.env(faults, counts))
            return root, r

        counts_file = os.path.join(self.work, "hangstat-counts")
        root, r = one_run(None, counts_file)
        calls = read_counts(counts_file)
        clean = read_or_none(os.path.join(root, "HANGSTAT.DAT"))
        if r.returncode != 0 or clean is None or clean == old:
            return self.report(False, "fault sweep hangstat: the pass without faults does not "
                               "update HANGSTAT.DAT (exit %d)" % r.returncode)
        # What the pass writes when one of those files is missing.
        could = {clean: [None]}
        for name in optional:
            root, r = one_run(None, without=name, args=())
            dat = read_or_none(os.path.join(root, "HANGSTAT.DAT"))
            if dat is not None:
                could.setdefault(dat, []).append(name)
        tried = kept = written = uncounted = 0
        bad = []
        for point in fault_points(calls):
            tried += 1
            root, r = one_run(point)
            dat = read_or_none(os.path.join(root, "HANGSTAT.DAT"))
            deleted = {l for l in logs if not os.path.exists(os.path.join(root, l))}
            leftovers = [n for n in os.listdir(root) if n.lower().endswith(".tmp")]
            why = None
            if crashed(r, 3):
                why = "crashed or exit %d: %s" % (r.returncode, r.stderr.decode("latin-1")[-200:])
            elif dat == old and r.returncode == 0 and "Nothing To Report" not in r.stdout.decode(
                    "latin-1"):
                why = "the counts were not saved, yet the run ended with status 0"
            elif dat == old:
                if deleted:
                    why = "statistics not saved, yet %s deleted: the day's counts are lost" % (
                        ", ".join(sorted(deleted)))
            elif dat in could or warning_skipped(dat, clean, old):
                if all(skipped in deleted for skipped in could.get(dat, [None])):
                    uncounted += 1
                    why = "%s deleted without being counted" % " or ".join(
                        str(s) for s in could[dat])
            elif dat is None:
                why = "HANGSTAT.DAT is gone"
            else:
                why = "HANGSTAT.DAT holds neither the old content nor a complete new one (%d bytes)" % len(dat)
            if why is None and leftovers:
                why = "temporary files left: %s" % ", ".join(leftovers)
            if why:
                bad.append("%s: %s | %r" % (point, why, r.stdout.strip()[-120:]))
                self.keep("hangstat-%s" % point, [board, root])
            elif dat == old:
                kept += 1
            else:
                written += 1
            shutil.rmtree(root, ignore_errors=True)
        self.report(not bad, "fault sweep hangstat full pass: %d fault points tried, "
                    "%d kept the old HANGSTAT.DAT, %d wrote a complete new one, "
                    "%d deleted a log they had not counted, %d inconsistent" % (
                        tried, kept, written, uncounted, len(bad) - uncounted), bad)

    # ---- killed posters --------------------------------------------------------

    def kill_test(self, trials):
        root = tempfile.mkdtemp(prefix="kill-", dir=self.work)
        area = Area(self.tools, root, True)
        area.create()
        expected = {}

        def body(token):
            path = os.path.join(root, "body-%s.txt" % token)
            # Sizes from a few lines to some kilobytes, so that free frames of
            # many sizes come and go.
            text = write_body(path, token, self.random.choice([0, 2, 5, 20, 60, 150]))
            expected[token] = self.poster.expected_text(text)
            return path

        def post(token):
            return subprocess.Popen([self.tools.quiller] + area.post_args(body(token)), cwd=root,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)

        for i in range(120):
            p = post("seed-%d" % i)
            p.communicate()
        listing = area.listing()
        numbers = [m["number"] for m in listing.messages]
        run([self.tools.reltool, "delete", area.path] +
            [str(n) for n in self.random.sample(numbers, 30)], root)

        # When a post touches the base: after its start-up (timed by posts
        # that stop at a missing contents file) and before its end.
        def median_time(make):
            spans = []
            for i in range(15):
                start = time.monotonic()
                make(i).communicate()
                spans.append(time.monotonic() - start)
            return sorted(spans)[len(spans) // 2]

        startup = median_time(lambda i: subprocess.Popen(
            [self.tools.quiller] + area.post_args(os.path.join(root, "missing.txt")), cwd=root,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        whole = median_time(lambda i: post("timing-%d" % i))
        window = (startup * 0.8, max(whole * 1.1, startup * 1.2))

        good = area.listing()
        good_copy = tempfile.mkdtemp(prefix="good-", dir=self.work)
        area.copy_to(good_copy)
        killed = killed_after = lost = unusable = companion_failures = torn = 0
        details = []
        for trial in range(trials):
            if trial % 10 == 9 and len(good.messages) > 20:
                # Deletions keep the free chain busy.
                victims = self.random.sample([m["number"] for m in good.messages], 3)
                run([self.tools.reltool, "delete", area.path] + [str(n) for n in victims], root)
                good = area.listing()
            before = good.by_key()
            companions = [post("t%03d-c%d" % (trial, c)) for c in range(2)]
            victim = post("t%03d-v" % trial)
            time.sleep(self.random.uniform(*window))
            victim.send_signal(signal.SIGKILL)
            victim.communicate()
            for c, p in enumerate(companions):
                out, _ = p.communicate()
                if p.returncode != 0 or RESULT_LINE.search(out) is None:
                    companion_failures += 1
                    details.append("trial %d: a poster beside the killed one failed: %r" % (
                        trial, out[-100:]))
            after = area.listing()
            now = after.by_key()
            missing = [k for k, m in before.items()
                       if k not in now or now[k]["digest"] != m["digest"]]
            # Numbers shift only through deletions, which happen between
            # trials; earlier messages keep their numbers and ids.
            lost += len(missing)
            for m in after.messages:
                if m["token"] in expected and (int(m["text"], 16), m["length"]) != expected[m["token"]]:
                    torn += 1
                    details.append("trial %d: message %s is not whole" % (trial, m["token"]))
            problems, _ = area.check()
            r = subprocess.run([self.tools.quiller] + area.post_args(body("t%03d-n" % trial)),
                               cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
            next_ok = r.returncode == 0 and RESULT_LINE.search(r.stdout) is not None
            p2, _ = area.check()
            final = area.listing()
            tokens = final.tokens()
            next_ok = next_ok and tokens.get("t%03d-n" % trial) == 1
            if victim.returncode == -signal.SIGKILL:
                killed += 1
                if tokens.get("t%03d-v" % trial):
                    killed_after += 1
            if missing:
                details.append("trial %d: %d earlier messages lost or changed" % (trial, len(missing)))
            if problems or p2 or after.problems or final.problems or not next_ok:
                unusable += 1
                details.append("trial %d: base left unusable: %s" % (
                    trial, "; ".join(problems + p2 + after.problems + final.problems +
                                     ([] if next_ok else ["next post: %r" % r.stdout[-100:]]))))
                # Go on from the last good state.
                for f in area.files():
                    shutil.copy2(os.path.join(good_copy, os.path.basename(f)), f)
                good = area.listing()
                continue
            good = final
            for f in area.files():
                shutil.copy2(f, os.path.join(good_copy, os.path.basename(f)))
        ok = lost == 0 and unusable == 0 and companion_failures == 0 and torn == 0
        self.report(ok, "kill test Squish base (%d messages at the end): %d trials, %d killed "
                    "before their end (%d of them after storing their message), earlier "
                    "messages lost %d, messages not whole %d, bases left unusable %d, posters "
                    "beside it failed %d (kills %.1f-%.1f ms after start)" % (
                        len(good.messages), trials, killed, killed_after, lost, torn, unusable,
                        companion_failures, window[0] * 1000, window[1] * 1000), details)


class Settings:
    def __init__(self):
        self.pairs = []

    def get(self, key):
        for k, v in self.pairs:
            if k == key:
                return v
        return None


def read_settings(path):
    s = Settings()
    for line in open(path, "rb").read().decode("latin-1").splitlines():
        if ";" in line or not line.strip():
            continue
        parts = line.strip().split(None, 1)
        if len(parts) == 2:
            s.pairs.append((parts[0].upper(), parts[1].strip()))
    return s


DAT_LINE = re.compile(rb'"([^"]*)"((?:,\d+){7})\r\n')


def parse_dat(data):
    """Rows of a statistics file, or None unless every line is a whole record."""
    rows, at = [], 0
    while at < len(data):
        m = DAT_LINE.match(data, at)
        if not m:
            return None
        rows.append((m.group(1), [int(x) for x in m.group(2)[1:].split(b",")]))
        at = m.end()
    return rows


def warning_skipped(dat, clean, old):
    """Whether `dat` is the clean pass's file with some warnings not sent: a
    template that fails to open leaves that user eligible, as when missing."""
    new, ref, before = parse_dat(dat), parse_dat(clean), parse_dat(old)
    if new is None or ref is None or before is None or len(new) != len(ref):
        return False
    earlier = {name.lower(): counts for name, counts in before}
    for (name, counts), (ref_name, ref_counts) in zip(new, ref):
        if name != ref_name or counts[:3] != ref_counts[:3]:
            return False
        if counts[3:] != ref_counts[3:] and counts[3:] != earlier.get(name.lower(), [0] * 7)[3:]:
            return False
    return True


def read_or_none(path):
    try:
        return open(path, "rb").read()
    except OSError:
        return None


def read_counts(path):
    counts = {}
    for line in open(path).read().splitlines():
        kind, n = line.split()
        counts[kind] = int(n)
    return counts


def fault_points(calls):
    """Every call of every kind, failed in turn: EIO, ENOSPC, a short transfer
    where bytes move, and a disk that stays full from a write on."""
    for kind in ("open", "read", "write", "seek", "rename", "lock"):
        for n in range(1, calls.get(kind, 0) + 1):
            yield "%s:%d:EIO" % (kind, n)
            yield "%s:%d:ENOSPC" % (kind, n)
            if kind in ("read", "write"):
                yield "%s:%d:short" % (kind, n)
            if kind == "write":
                yield "%s:%d:ENOSPC:always" % (kind, n)


def main():
    from bad_input import BadInput
    from trials_msg_posts import MsgPostTrials

    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--only", default=None)
    ap.add_argument("--keep", default=None, help="directory for what failing trials left")
    ap.add_argument("--verbose", action="store_true", help="show what each bad input drew")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    tools = Tools(args.build)
    t = Trials(tools, args.quick, seed, args.keep and os.path.abspath(args.keep))
    print("seed %d%s" % (seed, ", quick" if args.quick else ""), flush=True)
    squish = t.squish_ready()
    per_poster = 10 if args.quick else 100
    kills = 25 if args.quick else 200

    plan = [
        ("concurrency-msg", lambda: t.concurrency(False, 16, per_poster)),
        ("concurrency-squish", lambda: t.concurrency(True, 16, per_poster)),
        ("faults-msg", lambda: t.fault_sweep_quiller(False)),
        ("faults-squish", lambda: t.fault_sweep_quiller(True)),
        ("faults-hangstat", lambda: t.fault_sweep_hangstat(os.path.join(args.source, "example"))),
        ("kill", lambda: t.kill_test(kills)),
        ("journal-squish", lambda: __import__("trials_journal").run_trials(t, args.quick)),
        ("bad-input", lambda: BadInput(t, os.path.join(args.source, "example")).trial(args.verbose)),
        ("capacity", lambda: __import__("trials_capacity").trial(t)),
    ]
    plan += __import__("trials_posting").plan(t, args.source, args.quick)
    plan += MsgPostTrials(t).plan()
    from trials_unattended import plan as unattended
    plan += unattended(t, args)
    for name, trial in plan:
        if args.only and args.only not in name:
            continue
        if "squish" in name or name in ("kill", "bad-input"):
            if not squish:
                t.report(False, "%s: not run, this build cannot post into a Squish base" % name)
                continue
        print("-- %s" % name, flush=True)
        trial()
    shutil.rmtree(t.work, ignore_errors=True)
    print("%d passed, %d failed" % (t.passed, t.failed), flush=True)
    return 0 if t.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
