"""Warning trials: hangstat's warnings against a poster that fails (not
found, a MSGPATH that names no area, a failed call inside the poster, a
nonzero exit or a kill), and against hostile caller names. A warning may be
marked as sent only when its message is in the base, and the sysop report's
warning column must say what the statistics file says."""

import os
import re
import shutil
import signal
import tempfile

from harness import parse_dat, read_or_none, run

KINDS = ((b"Carrier Drops", 3), (b"Input Timeouts", 4), (b"LEECH-Z Modem Use", 5))
ROW = re.compile(rb"\xb3(.{39})(.{16})(.{14})(.{8})\xb3")


def marks(dat):
    """{(name, subject): mark} of a statistics file."""
    out = {}
    for name, counts in parse_dat(dat) or []:
        for subject, at in KINDS:
            out[(name, subject)] = counts[at]
    return out


def same_user(name, to):
    """Whether a message's To field is the stored name as the poster keeps it:
    the name's first 36 bytes, of which the base holds 35 and a terminator."""
    kept = name[:36].rstrip(b" ")
    return to == kept or (len(to) == 35 and kept.startswith(to))


def stored(shown):
    """A field as the base holds it, from areatool's printable form, which
    shows a control byte or DEL as a caret and a letter (DEL as ^?). The
    trials' names hold no caret of their own."""
    return re.sub(rb"\^([?@-_])", lambda m: bytes([m.group(1)[0] ^ 0x40]), shown)


def sent_counts(dat):
    return {name: counts[6] for name, counts in parse_dat(dat) or []}


class Posting:
    def __init__(self, trials, example):
        self.t = trials
        self.tools = trials.tools
        self.example = example

    # ---- fixtures ------------------------------------------------------------

    def board(self):
        d = tempfile.mkdtemp(prefix="post-", dir=self.t.work)
        shutil.rmtree(d)
        shutil.copytree(self.example, d)
        return d

    def messages(self, board, base="MAIL/NETMAIL"):
        """(to, subject) of every message in the board's base, in order."""
        r = run([self.tools.areatool, "list", "--squish", base], board)
        out = []
        for line in r.stdout.split(b"\n"):
            f = line.split(b"\t")
            if len(f) >= 6:
                out.append((stored(f[4]), stored(f[5])))
        return out

    def headers(self, board, base="MAIL/NETMAIL"):
        """From, To, Dest and Attributes of every message."""
        out = []
        for number in range(1, len(self.messages(board, base)) + 1):
            r = run([self.tools.areatool, "show", "--squish", base, str(number)], board)
            fields = {}
            for line in r.stdout.split(b"\n"):
                if b":" in line and line[:1].isalpha():
                    k, v = line.split(b":", 1)
                    fields[k.strip()] = stored(v.strip())
            out.append(fields)
        return out

    def run_hangstat(self, board, program=None, env=None):
        env = dict(env or self.tools.env())
        r = run([program or self.tools.hangstat_ft], board, env)
        return r

    def wrapper(self, board, faults=None, fail_post=0, status=None, kill=False):
        """A trusted poster in the board directory: the test build of quiller,
        with a fault plan for its `fail_post`-th run only, or a poster that
        posts nothing and ends with `status` or is killed."""
        path = os.path.join(board, "quiller")
        counter = os.path.join(board, "posts-run")
        lines = ["#!/bin/sh", "n=$(cat '%s' 2>/dev/null || echo 0)" % counter,
                 "n=$((n+1))", "echo $n > '%s'" % counter]
        if status is not None:
            lines.append("exit %d" % status)
        elif kill:
            lines.append("kill -9 $$")
        else:
            lines.append('if [ "$n" = "%d" ]; then export PLATFORM_FAULTS=%s; fi' % (
                fail_post, faults or ""))
            lines.append('exec "%s" "$@"' % self.tools.quiller_ft)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(path, 0o755)

    def check(self, board, before_dat, before_msgs, r):
        """Problems of one run: warnings marked that were not posted, posted
        that were not marked, a report column that disagrees, leftovers."""
        problems = []
        dat = read_or_none(os.path.join(board, "HANGSTAT.DAT"))
        if dat is None or parse_dat(dat) is None:
            return ["HANGSTAT.DAT unreadable"], 0, 0, 0
        old, new = marks(before_dat), marks(dat)
        marked = [k for k, v in new.items() if v != old.get(k, 0)]
        posted = self.messages(board)[len(before_msgs):]
        def matches(k, p):
            return k[1] == p[1] and same_user(k[0], p[0])
        wrongly = [k for k in marked if not any(matches(k, p) for p in posted)]
        unmarked = [p for p in posted if not any(matches(k, p) for k in marked)]
        # A poster killed by a signal may have stored its message: such a
        # warning counts as sent, and the run must name each one.
        named = r.stdout.count(b") may not have been posted: the poster was stopped")
        if wrongly and len(wrongly) != named:
            problems.append("%d marked as sent, not in the base, %d named as in doubt: %r" % (
                len(wrongly), named, wrongly))
        for p in unmarked:
            problems.append("in the base, not marked: %r" % (p,))
        report = read_or_none(os.path.join(board, "SYSOP.RPT")) or b""
        part2 = report[report.find(b"PART II"):]
        sent = sent_counts(dat)
        for m in ROW.finditer(part2):
            name = m.group(1).rstrip()
            if name.strip().startswith(b"USER"):
                continue
            shown = int(m.group(4))
            want = [v for k, v in sent.items()
                    if k.replace(b"[", b"(").replace(b"]", b")")[:39] == name]
            if want and shown != want[0]:
                problems.append("report shows %d warnings for %r, the table %d" % (
                    shown, name, want[0]))
        left = [n for n in os.listdir(board) if n.startswith(".hangstat-") or
                n.lower() in ("quiller.cfg", "msgtmp$$.$")]
        if left:
            problems.append("left in the board directory: %s" % ", ".join(left))
        # A warning not posted leaves the run undone: status 2, and only then.
        undone = any(w in r.stdout for w in (b" Not posted:", b" No warning posted:",
                                              b" Not warned:"))
        if r.returncode != (2 if undone else 0):
            problems.append("hangstat exit %d%s" % (
                r.returncode, " with a warning left undone" if undone else ""))
        return problems, len(wrongly), len(marked), len(unmarked)

    # ---- the trials ----------------------------------------------------------

    def failing_poster(self, quick):
        base_board = self.board()
        before_dat = open(os.path.join(base_board, "HANGSTAT.DAT"), "rb").read()
        before_msgs = self.messages(base_board)

        # The warnings of a clean run, and the calls of its first post.
        counts = os.path.join(self.t.work, "post-counts")
        one = self.board()
        with open(os.path.join(one, "quiller"), "w") as f:
            f.write('#!/bin/sh\n[ -e "%s" ] || export PLATFORM_FAULT_COUNTS="%s"\n'
                    'exec "%s" "$@"\n' % (counts, counts, self.tools.quiller_ft))
        os.chmod(os.path.join(one, "quiller"), 0o755)
        self.run_hangstat(one)
        due = len(self.messages(one)) - len(before_msgs)
        calls = {}
        for line in open(counts).read().splitlines():
            kind, n = line.split()
            calls[kind] = int(n)

        scenarios = []
        lone_dir = tempfile.mkdtemp(prefix="lone-", dir=self.t.work)
        lone = os.path.join(lone_dir, "hangstat")
        shutil.copy2(self.tools.hangstat_ft, lone)
        no_path = dict(self.tools.env())
        no_path["PATH"] = "/nonexistent"
        scenarios.append(("not found", None, lambda b: None, lone, no_path))

        def no_area(b):
            cfg = os.path.join(b, "HANGSTAT.CFG")
            text = open(cfg, "rb").read().replace(b"MSGPATH MAIL\\NETMAIL", b"MSGPATH MAIL\\NONE")
            open(cfg, "wb").write(text)
        scenarios.append(("no area", None, no_area, None, None))
        for status in (1, 3, 127):
            scenarios.append(("exit %d" % status, None,
                              lambda b, s=status: self.wrapper(b, status=s), None, None))
        scenarios.append(("killed", None, lambda b: self.wrapper(b, kill=True), None, None))
        # A full disk under the base, in every run whatever the sample.
        scenarios.append(("failed write", None,
                          lambda b: self.wrapper(b, faults="write:1:ENOSPC:always", fail_post=2),
                          None, None))
        points = []
        for kind in ("open", "read", "write", "seek", "lock"):
            for n in range(1, calls.get(kind, 0) + 1):
                for err in ("EIO", "ENOSPC"):
                    for post in range(1, due + 1):
                        points.append(("%s:%d:%s" % (kind, n, err), post))
        if quick:
            points = self.t.random.sample(points, min(12, len(points)))
        for plan, post in points:
            scenarios.append(("post %d with %s" % (post, plan), None,
                              lambda b, p=plan, k=post: self.wrapper(b, faults=p, fail_post=k),
                              None, None))

        runs = marked_total = wrongly_total = failed_posts = 0
        bad = []
        for what, _, arrange, program, env in scenarios:
            b = self.board()
            arrange(b)
            r = self.run_hangstat(b, program, env)
            runs += 1
            problems, wrongly, marked, _ = self.check(b, before_dat, before_msgs, r)
            failed_posts += due - marked
            marked_total += marked
            wrongly_total += wrongly
            if problems:
                bad.append("%s: %s" % (what, "; ".join(problems)))
                self.t.keep("posting-%s" % what.replace(" ", "-"), [base_board, b])
            shutil.rmtree(b, ignore_errors=True)
        self.t.report(not bad and due > 0,
                      "failing poster: %d runs of %d warnings each (not found, no area, exit "
                      "1/3/127, killed, a failed write, %d fault points in the poster), %d posts failed, "
                      "%d marked sent that were not posted (a killed poster's, each named as in doubt), "
                      "%d marked and posted, "
                      "%d runs inconsistent" % (runs, due, len(points), failed_posts, wrongly_total,
                                                marked_total - wrongly_total, len(bad)), bad)

    def hostile_names(self, quick):
        rng = self.t.random
        names = [b"Ann\x01Lee", b"Eve\tX\r\nDIR C:\\EVIL", b"Nul\x1bEsc",
                 b"x" * 507 + b"FROM Forged", b"y" * 507 + b"RECEIVE 9:9/9",
                 b"z" * 507 + b"CRASH", b"[Bob] \x80\xff", b"A" * 40 + b"TO Other"]
        for _ in range(4 if quick else 40):
            n = bytes(rng.choice(b"abc XY\x01\x09\x0d\x0a[]\x7f\xe9;%N")
                      for _ in range(rng.randrange(1, 600)))
            n = n.replace(b'"', b"").strip(b" \t")
            if n:
                names.append(n)
        b = self.board()
        rows = [b'"%s",3,0,0,0,0,0,0' % n for n in names] + [b'"Ann Lee",1,0,0,0,0,0,0']
        open(os.path.join(b, "HANGSTAT.DAT"), "wb").write(b"\r\n".join(rows) + b"\r\n")
        before_dat = open(os.path.join(b, "HANGSTAT.DAT"), "rb").read()
        before_msgs = self.messages(b)
        r = self.run_hangstat(b)
        problems, wrongly, marked, unmarked = self.check(b, before_dat, before_msgs, r)
        heads = self.headers(b)[len(before_msgs):]
        clean = [n for n in names if not any(c < 0x20 for c in n)]
        table = [n for n, _ in parse_dat(open(os.path.join(b, "HANGSTAT.DAT"), "rb").read()) or []]
        due = [n for n in table if not any(c < 0x20 for c in n)]
        forged, crossed = 0, unmarked
        for h in heads:
            if h.get(b"From") != b"John Sysop" or h.get(b"Dest") != b"0:0/0.0" or \
                    not h.get(b"Attributes", b"").startswith(b"0x0001"):
                forged += 1
                problems.append("message steered: %r" % (h,))
            if not any(same_user(n, h.get(b"To", b"")) for n in due):
                crossed += 1
                problems.append("message to a user not warned: %r" % (h.get(b"To"),))
        shown = r.stdout.count(b"holds control bytes")
        if shown != len(names) - len(clean):
            problems.append("%d names with control bytes, %d lines said so" % (
                len(names) - len(clean), shown))
        self.t.report(not problems and len(heads) >= len(clean),
                      "hostile names: %d names (%d with control bytes), %d messages posted, "
                      "%d steered (FROM, RECEIVE, CRASH), %d to another user, %d marked sent "
                      "that were not posted" % (len(names), len(names) - len(clean), len(heads),
                                                 forged, crossed, wrongly), problems)
        shutil.rmtree(b, ignore_errors=True)


def plan(t, source, quick):
    """The trials of this module, for the list in trials.py."""
    p = Posting(t, os.path.join(source, "example"))
    return [("posting-failing-poster", lambda: p.failing_poster(quick)),
            ("posting-hostile-names", lambda: p.hostile_names(quick))]
