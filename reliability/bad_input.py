"""The bad-input trial: each program against missing, unreadable, read-only,
damaged, garbage, very long and full-disk input. A case passes when the
program neither crashes nor hangs, says what it expects to say (or stays
silent where that is its behaviour), and leaves the files it must not
change as they were."""

import os
import random
import re
import shutil
import subprocess
import tempfile

from harness import Area, crashed, run, write_body

OTHER_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def garbage(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


class Case:
    def __init__(self, program, kind, what, setup, expect=None, keep=(), faults=None,
                 other_user=False, squish_intact=False, grow_only=()):
        self.program = program      # hangstat, quiller, hsmigrat
        self.kind = kind            # missing, unreadable, read-only, ...
        self.what = what            # the input concerned
        self.setup = setup          # f(dir) -> extra arguments (or None)
        self.expect = expect        # regex the output must match, None: anything
        self.keep = keep            # files that must keep their bytes
        self.faults = faults
        self.other_user = other_user
        self.squish_intact = squish_intact
        self.grow_only = grow_only  # files whose old bytes must stay (a damaged base's
                                    # files may gain room and records nothing reaches)


class BadInput:
    def __init__(self, trials, example):
        self.t = trials
        self.tools = trials.tools
        self.example = example
        self.rng = random.Random(trials.random.random())
        self.as_other = os.geteuid() == 0

    # ---- fixtures ------------------------------------------------------------

    def board(self):
        d = tempfile.mkdtemp(prefix="bad-hs-", dir=self.t.work)
        shutil.rmtree(d)
        shutil.copytree(self.example, d)
        # The example board brings its own empty warning base.
        if not os.path.exists(os.path.join(d, "MAIL", "NETMAIL.sqd")):
            os.makedirs(os.path.join(d, "MAIL"), exist_ok=True)
            run([self.tools.areatool, "create", "--squish", os.path.join(d, "MAIL", "NETMAIL")], d)
        return d

    def poster_dir(self, squish):
        d = tempfile.mkdtemp(prefix="bad-q-", dir=self.t.work)
        area = Area(self.tools, d, squish)
        area.create()
        for i in range(3):
            body = os.path.join(d, "old-%d.txt" % i)
            write_body(body, "old-%d" % i, 3)
            run([self.tools.quiller] + area.post_args(body), d)
        write_body(os.path.join(d, "body.txt"), "new", 3)
        return d, area

    def migrate_dir(self):
        d = tempfile.mkdtemp(prefix="bad-m-", dir=self.t.work)
        shutil.copy2(os.path.join(self.tools.bin, "hsmigrat"), os.path.join(d, "HSMIGRAT.EXE"))
        with open(os.path.join(d, "HANGSTAT.DAT"), "wb") as f:
            f.write(b'"Ann Lee",5\r\n"Bob Roe",0\r\n')
        return d

    # ---- the cases -------------------------------------------------------------

    def cases(self):
        rng = self.rng
        big = b"A" * 200000

        def put(name, data, mode=None):
            def setup(d):
                p = os.path.join(d, name)
                if data is None:
                    os.remove(p)
                else:
                    with open(p, "wb") as f:
                        f.write(data)
                if mode is not None:
                    os.chmod(p, mode)
            return setup

        def chmod(name, mode):
            def setup(d):
                os.chmod(os.path.join(d, name), mode)
            return setup

        def edit(name, change):
            def setup(d):
                p = os.path.join(d, name)
                data = change(open(p, "rb").read())
                with open(p, "wb") as f:
                    f.write(data)
            return setup

        def prepend(name, data):
            return edit(name, lambda old: data + old)

        def cut(name, at):
            return edit(name, lambda old: old[:at] if at >= 0 else old[:len(old) + at])

        logs = ["LOGS/MAX0601.LOG", "LOGS/MAX0602.LOG", "LOGS/MAX0603.LOG", "LOGS/BWAVE.LOG"]
        hs = "hangstat"
        c = [
            Case(hs, "missing", "HANGSTAT.CFG", put("HANGSTAT.CFG", None),
                 r"HANGSTAT\.CFG File not Found", ["HANGSTAT.DAT"] + logs),
            Case(hs, "unreadable", "HANGSTAT.CFG", chmod("HANGSTAT.CFG", 0),
                 r"HANGSTAT\.CFG File not Found", ["HANGSTAT.DAT"] + logs, other_user=True),
            Case(hs, "binary garbage", "HANGSTAT.CFG", put("HANGSTAT.CFG", garbage(rng, 4000)),
                 r"Unknown CFG Line", ["HANGSTAT.DAT"] + logs),
            Case(hs, "very long lines", "HANGSTAT.CFG", prepend("HANGSTAT.CFG", big + b"\r\n"),
                 r"Unknown CFG Line"),
            Case(hs, "missing", "HANGSTAT.DAT", put("HANGSTAT.DAT", None), None),
            Case(hs, "unreadable", "HANGSTAT.DAT", chmod("HANGSTAT.DAT", 0),
                 r"HANGSTAT\.DAT cannot be read whole", ["HANGSTAT.DAT"] + logs, other_user=True),
            Case(hs, "read-only", "HANGSTAT.DAT", chmod("HANGSTAT.DAT", 0o444), None,
                 ["HANGSTAT.DAT"], other_user=True),
            Case(hs, "damaged (last record cut short)", "HANGSTAT.DAT",
                 cut("HANGSTAT.DAT", -6), r"Error: +62", ["HANGSTAT.DAT"] + logs),
            # Garbage can happen to read as whole records. Without the bytes
            # that end an item it is one name that the end of the file cuts
            # short, so it reads as a damaged file every time.
            Case(hs, "binary garbage", "HANGSTAT.DAT",
                 put("HANGSTAT.DAT", bytes(b for b in garbage(rng, 4000)
                                           if b not in b',"\r\n \t\x1a')),
                 r"Error: +62", ["HANGSTAT.DAT"] + logs),
            Case(hs, "very long lines", "HANGSTAT.DAT",
                 prepend("HANGSTAT.DAT", b'"' + big + b'",1,0,0,0,0,0,0\r\n'), None),
            Case(hs, "missing", "a BBS log", put(logs[1], None), None),
            Case(hs, "unreadable", "a BBS log", chmod(logs[1], 0), None, [logs[1]],
                 other_user=True),
            Case(hs, "binary garbage", "a BBS log", put(logs[1], garbage(rng, 20000)), None),
            Case(hs, "very long lines", "a BBS log", prepend(logs[1], big * 5 + b"\r\n"), None),
            Case(hs, "binary garbage", "the door log", put(logs[3], garbage(rng, 20000)), None),
            Case(hs, "very long lines", "the door log", prepend(logs[3], big + b"\r\n"), None),
            Case(hs, "binary garbage", "a warning template", put("CDWARN.TXT", garbage(rng, 3000)),
                 None),
            Case(hs, "read-only", "the sysop report", put("SYSOP.RPT", b"old\r\n", 0o444), None,
                 ["SYSOP.RPT"], other_user=True),
            Case(hs, "full disk", "every file written", lambda d: None, r"Error: +61",
                 ["HANGSTAT.DAT"] + logs, faults="write:1:ENOSPC:always"),
        ]

        q = "quiller"
        c += [
            Case(q, "missing", "the -X configuration file", lambda d: ["-Xnothere.cfg"],
                 r"ERROR: cannot open config file - nothere\.cfg"),
            Case(q, "unreadable", "the -X configuration file",
                 lambda d: put("poster.cfg", b"SUBJECT Hi\r\n", 0)(d) or ["-Xposter.cfg"],
                 r"ERROR: cannot open config file", other_user=True),
            Case(q, "binary garbage", "the -X configuration file",
                 lambda d: put("poster.cfg", garbage(rng, 3000))(d) or ["-Xposter.cfg"], None),
            Case(q, "very long lines", "the -X configuration file",
                 lambda d: put("poster.cfg", b"SUBJECT " + big + b"\r\n")(d) or ["-Xposter.cfg"],
                 r"unknown command"),
            Case(q, "missing", "the contents file", lambda d: ["-Cnothere.txt"],
                 r"ERROR: cannot find contents file - nothere\.txt"),
            Case(q, "unreadable", "the contents file", lambda d: chmod("body.txt", 0)(d) or [],
                 r"ERROR: cannot open contents file", other_user=True),
            Case(q, "binary garbage", "the contents file",
                 lambda d: put("body.txt", garbage(rng, 3000))(d) or [], None),
            Case(q, "very long lines", "the contents file",
                 lambda d: put("body.txt", b"REL long\r\n" + b"x" * 60000 + b"\r\n")(d) or [],
                 r"=> \d+"),
            Case(q, "too large", "the contents file",
                 lambda d: put("body.txt", b"y" * 70000)(d) or [],
                 r"ERROR: contents file too large"),
        ]
        for squish in (False, True):
            name = "the Squish base" if squish else "the *.MSG directory"
            c += [
                Case(q, "missing", name, lambda d, s=squish: ["-$"] * s + ["-Dnothere"],
                     r"ERROR: cannot open area - nothere"),
                # The first write is the MSGID serial's, rewritten in place in
                # an area that has one, which a full disk still takes; the
                # message's writes are refused.
                Case(q, "full disk", name, lambda d, s=squish: [],
                     r"ERROR: in writing message", faults="write:2:ENOSPC:always",
                     squish_intact=squish),
            ]
        c += [
            Case(q, "read-only", "the *.MSG directory", lambda d: chmod("area", 0o555)(d) or [],
                 r"ERROR: cannot write to output message", other_user=True),
            Case(q, "read-only", "the Squish base",
                 lambda d: chmod("base.sqd", 0o444)(d) or chmod("base.sqi", 0o444)(d) or ["-$"],
                 r"ERROR: cannot open area", other_user=True, squish_intact=True),
            Case(q, "damaged (data file cut to 100 bytes)", "the Squish base",
                 lambda d: cut("base.sqd", 100)(d) or ["-$"], r"ERROR: cannot open area",
                 grow_only=["base.sqd", "base.sqi"]),
            Case(q, "damaged (index file missing)", "the Squish base",
                 lambda d: put("base.sqi", None)(d) or ["-$"], r"ERROR: cannot open area",
                 ["base.sqd"]),
            Case(q, "damaged (last frame's id overwritten)", "the Squish base",
                 lambda d: self.spoil_last_frame(d) or ["-$"], r"ERROR: in writing message",
                 grow_only=["base.sqd", "base.sqi"]),
            Case(q, "binary garbage", "the Squish base",
                 lambda d: put("base.sqd", garbage(rng, 4096))(d) or
                 put("base.sqi", garbage(rng, 1200))(d) or ["-$"], r"ERROR"),
        ]

        m = "hsmigrat"
        c += [
            Case(m, "missing", "HANGSTAT.DAT", put("HANGSTAT.DAT", None),
                 r"must be run from the same directory", ["HSMIGRAT.EXE"]),
            Case(m, "unreadable", "HANGSTAT.DAT", chmod("HANGSTAT.DAT", 0), r"Error: ",
                 ["HANGSTAT.DAT", "HSMIGRAT.EXE"], other_user=True),
            # Replaced whole beside the old file, which keeps its permission bits.
            Case(m, "read-only", "HANGSTAT.DAT", chmod("HANGSTAT.DAT", 0o444),
                 r"Upgrade Complete", other_user=True),
            Case(m, "binary garbage", "HANGSTAT.DAT", put("HANGSTAT.DAT", garbage(rng, 3000)),
                 None),
            Case(m, "very long lines", "HANGSTAT.DAT",
                 put("HANGSTAT.DAT", b'"' + big + b'",3\r\n'), r"Upgrade Complete"),
            Case(m, "read-only", "the program file (its run counter)",
                 chmod("HSMIGRAT.EXE", 0o555), None, other_user=True),
            Case(m, "full disk", "every file written", lambda d: None, r"Error: ",
                 ["HANGSTAT.DAT", "HSMIGRAT.EXE"], faults="write:1:ENOSPC:always"),
        ]
        return c

    def logs(self, d):
        out = []
        for line in open(os.path.join(d, "HANGSTAT.CFG"), "rb").read().decode("latin-1").splitlines():
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0].upper() in ("MAXLOG", "BLUEWAVE") and ";" not in line:
                out.append(parts[1].strip().replace("\\", "/"))
        return out

    def spoil_last_frame(self, d):
        import struct
        p = os.path.join(d, "base.sqd")
        data = bytearray(open(p, "rb").read())
        last = struct.unpack_from("<I", data, 108)[0]
        data[last:last + 4] = b"XXXX"
        open(p, "wb").write(bytes(data))

    # ---- running them ------------------------------------------------------------

    def run_case(self, case):
        if case.program == "hangstat":
            d = self.board()
            cmd = [self.tools.hangstat_ft, "-KMAX", "-KBLU"]
            area = None
        elif case.program == "quiller":
            d, area = self.poster_dir("Squish" in case.what)
            cmd = None
        else:
            d = self.migrate_dir()
            cmd = ["./HSMIGRAT.EXE"]
            area = None
        before = area.listing() if area else None
        logs = self.logs(d) if case.program == "hangstat" else []
        extra = case.setup(d) or []
        logs = [l for l in logs if os.path.exists(os.path.join(d, l))]
        if case.program == "quiller":
            base = ["-$"] if area.squish else []
            args = base + ["-D" + os.path.basename(area.path), "-S1:234/5", "-F", "Ann",
                           "-T", "Bob", "-J", "Subject"]
            if not any(a.startswith("-C") for a in extra):
                args.append("-Cbody.txt")
            cmd = [self.tools.quiller_ft] + args + [a for a in extra if a != "-$"]
            if case.faults is None and "-Dnothere" in extra:
                cmd = [a for a in cmd if not a.startswith("-D" + os.path.basename(area.path))]
        if case.program == "hsmigrat" and case.faults:
            shutil.copy2(os.path.join(self.tools.testbin, "hsmigrat"), os.path.join(d, "HSMIGRAT.EXE"))
        keep = {k: read(os.path.join(d, k)) for k in case.keep}
        grow = {k: read(os.path.join(d, k)) for k in case.grow_only}
        stats = read(os.path.join(d, "HANGSTAT.DAT"))
        if case.other_user and self.as_other:
            os.chmod(d, 0o777)
            for sub, dirs, files in os.walk(d):
                for x in dirs:
                    p = os.path.join(sub, x)
                    if os.stat(p).st_mode & 0o777 == 0o755:
                        os.chmod(p, 0o777)
                for x in files:
                    p = os.path.join(sub, x)
                    if os.stat(p).st_mode & 0o777 == 0o644:
                        os.chmod(p, 0o666)
            cmd = OTHER_USER + cmd
        try:
            r = run(cmd, d, self.tools.env(case.faults), timeout=60)
        except subprocess.TimeoutExpired:
            return False, "", "hangs"
        out = (r.stdout + r.stderr).decode("latin-1")
        said = " | ".join(l.strip("\a ") for l in out.splitlines() if l.strip() and (
            "ERROR" in l or "WARNING" in l or "Error" in l or "=>" in l or "Unknown" in l
            or "not Found" in l or "Complete" in l or "must be run" in l or "Nothing" in l
            or "only meant" in l or "cannot be" in l))[:240]
        problems = []
        limit = {"quiller": 1, "hsmigrat": 2}.get(case.program, 3)
        if crashed(r, limit):
            problems.append("crashed or exit %d" % r.returncode)
        if case.expect and not re.search(case.expect, out):
            problems.append("does not say /%s/" % case.expect)
        for k, b in keep.items():
            if read(os.path.join(d, k)) != b:
                problems.append("%s changed" % k)
        for k, b in grow.items():
            now = read(os.path.join(d, k))
            if k.endswith(".sqd") and now is not None:
                # The header names the program that wrote it last.
                b, now = b[:24] + b[104:], now[:24] + now[104:]
            if now is None or now[:len(b)] != b:
                problems.append("%s changed" % k)
        gone = [l for l in logs if not os.path.exists(os.path.join(d, l))]
        if gone and read(os.path.join(d, "HANGSTAT.DAT")) == stats:
            problems.append("%s deleted, but HANGSTAT.DAT was not saved: the day's counts "
                            "are lost" % ", ".join(gone))
        if area is not None and before is not None and "garbage" not in case.kind and \
                "damaged" not in case.kind:
            after = area.listing()
            now = after.by_key()
            if any(k not in now or now[k]["digest"] != m["digest"]
                   for k, m in before.by_key().items()):
                problems.append("an earlier message changed")
            if case.squish_intact or (area.squish and "ERROR" not in out):
                p, _ = area.check()
                problems += p
        shutil.rmtree(d, ignore_errors=True)
        return not problems, said, "; ".join(problems)

    def trial(self, verbose):
        cases = self.cases()
        failed = []
        rows = []
        crashes = unclear = lost = 0
        for case in cases:
            ok, said, why = self.run_case(case)
            rows.append("%-8s %-18s %-40s %s" % (case.program, case.kind, case.what, said))
            if not ok:
                failed.append("%s / %s / %s: %s (said: %s)" % (case.program, case.what,
                                                               case.kind, why, said))
                crashes += "crashed" in why or "hangs" in why
                unclear += "does not say" in why
                lost += "changed" in why or "lost" in why
        if verbose:
            for r in rows:
                print("     " + r)
        self.t.report(not failed, "bad input: %d cases over hangstat, quiller and hsmigrat, "
                      "%d failed: %d crashes or hangs, %d without the message expected, "
                      "%d losing or changing data" % (len(cases), len(failed), crashes, unclear,
                                                       lost), failed)

def read(path):
    try:
        return open(path, "rb").read()
    except OSError:
        return None
