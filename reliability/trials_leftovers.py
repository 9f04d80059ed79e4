"""Trial of the start-up clean-ups of hangstat and hsmigrat in a board
directory that other programs and users share. Beside what stopped runs of
ours left, the directory holds files of the same shape that are not ours:
other programs' temporaries (one held open by a live process), another
user's file under one of our names, links of our names to a file outside
and directories and FIFOs of our names; with a linked HANGSTAT.DAT, the same
beside the file it names. A run must remove each of ours and nothing else,
change nothing a link leads to, and name in one line each entry of our name
that it leaves. Runs go as root and, where setpriv is at hand, as the
board's own user; each prints one line of figures."""

import os
import shutil
import stat
import subprocess
import tempfile

from harness import run

NOBODY = 65534
SETPRIV = shutil.which("setpriv")
LEFT = b" was left in place: it has the name of a stopped run's temporary file"
OTHER_PROGRAMS = (".USERS.BBS", ".notes.txt", ".MSGAREA.SQD", ".hangstat.cfg", ".HANGSTAT.DAT.bak",
                  ".SYSOP.RPT", ".quiller.cfg")


class Leftovers:
    def __init__(self, trials, example):
        self.t = trials
        self.tools = trials.tools
        self.example = example
        self.hangstat = os.path.join(self.tools.bin, "hangstat")
        self.hsmigrat = os.path.join(self.tools.bin, "hsmigrat")

    def number(self):
        r = self.t.random
        return "%d-%d" % (r.randrange(2, 99999), r.randrange(0, 40)) if r.random() < 0.8 \
            else str(r.randrange(2, 99999))

    def plant(self, d, ours_names, runner, other, outside, kept, ours, named):
        """Plants in `d`: kept maps path -> (kind, bytes) of what must stay."""
        r = self.t.random
        for _ in range(r.randrange(2, 5)):
            p = os.path.join(d, "%s.%s.tmp" % (r.choice(OTHER_PROGRAMS), self.number()))
            with open(p, "wb") as f:
                f.write(b"another program's")
            kept[p] = ("file", b"another program's")
        for name in ours_names:
            for _ in range(r.randrange(1, 3)):
                p = os.path.join(d, ".%s.%s.tmp" % (r.choice((name, name.lower())), self.number()))
                if os.path.lexists(p):
                    continue
                with open(p, "wb") as f:
                    f.write(b"left by a stopped run")
                os.chown(p, runner, runner)
                ours.append(p)
            p = os.path.join(d, ".%s.%s.tmp" % (name, self.number()))
            if os.path.lexists(p):
                continue
            kind = r.choice(("other user's", "link", "directory", "fifo"))
            if kind == "other user's":
                with open(p, "wb") as f:
                    f.write(b"another user's")
                os.chown(p, other, other)
                kept[p] = ("file", b"another user's")
            elif kind == "link":
                os.symlink(outside, p)
                kept[p] = ("link", outside.encode())
            elif kind == "directory":
                os.mkdir(p)
                kept[p] = ("directory", b"")
            else:
                os.mkfifo(p)
                kept[p] = ("fifo", b"")
            named.append(p)

    @staticmethod
    def state_of(p):
        try:
            st = os.lstat(p)
        except OSError:
            return None
        if stat.S_ISLNK(st.st_mode):
            return ("link", os.readlink(p).encode())
        if stat.S_ISDIR(st.st_mode):
            return ("directory", b"")
        if stat.S_ISFIFO(st.st_mode):
            return ("fifo", b"")
        with open(p, "rb") as f:
            return ("file", f.read())

    def board(self, program, linked):
        place = tempfile.mkdtemp(prefix="leftovers-")
        os.chmod(place, 0o755)  # the board's own user must reach it
        d = os.path.join(place, "board")
        store = os.path.join(place, "store")
        os.mkdir(store)
        if program == "hangstat":
            shutil.copytree(self.example, d)
            if not os.path.exists(os.path.join(d, "MAIL", "NETMAIL.sqd")):
                os.makedirs(os.path.join(d, "MAIL"), exist_ok=True)
                run([self.tools.areatool, "create", "--squish",
                     os.path.join(d, "MAIL", "NETMAIL")], d)
        else:
            os.mkdir(d)
            shutil.copy2(self.hsmigrat, os.path.join(d, "hsmigrat"))
            with open(os.path.join(d, "HANGSTAT.DAT"), "wb") as f:
                f.write(b'"Ann Lee",5\r\n"Bob Roe",0\r\n')
        table = "HANGSTAT.DAT"
        if linked:
            os.rename(os.path.join(d, "HANGSTAT.DAT"), os.path.join(store, "stats.dat"))
            os.symlink(os.path.join(store, "stats.dat"), os.path.join(d, "HANGSTAT.DAT"))
            table = "stats.dat"
        return place, d, store, table

    def one(self, program, linked, as_user):
        runner, other = (NOBODY, 0) if as_user else (0, NOBODY)
        place, d, store, table = self.board(program, linked)
        outside = os.path.join(place, "victim")
        with open(outside, "wb") as f:
            f.write(b"not to be touched")
        kept, ours, named = {}, [], []
        names = ["HANGSTAT.DAT", "HANGSTAT.JNL"]
        names += ["hsmigrat", "HSMIGRAT.EXE"]
        self.plant(d, names, runner, other, outside, kept, ours, named)
        if linked:
            self.plant(store, [table, "HANGSTAT.JNL"], runner, other, outside, kept, ours, named)
        # Another program's temporary, held open by it while the run goes.
        held = os.path.join(d, ".USERS.BBS.%d.tmp" % os.getpid())
        holder = subprocess.Popen(["sleep", "120"], stdout=open(held, "ab"))
        kept[held] = ("file", b"")
        prefix = []
        if as_user:
            for top in (d, store):
                for dirpath, dirs, files in os.walk(top):
                    for n in [dirpath] + [os.path.join(dirpath, x) for x in dirs + files]:
                        if n not in kept:
                            os.lchown(n, NOBODY, NOBODY)
            os.chown(place, NOBODY, NOBODY)
            prefix = [SETPRIV, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        hangstat = self.hangstat
        if as_user and program == "hangstat":
            # The build may lie where the board's user cannot reach (a
            # checkout under a private folder): the two programs go beside
            # the board, where hangstat finds its poster.
            tools = os.path.join(place, "bin")
            os.mkdir(tools)
            for name in ("hangstat", "quiller"):
                shutil.copy2(os.path.join(self.tools.bin, name), tools)
            os.chmod(tools, 0o755)
            hangstat = os.path.join(tools, "hangstat")
        cmd = [hangstat, "-KMAX"] if program == "hangstat" else [os.path.join(d, "hsmigrat")]
        try:
            r = run(prefix + cmd, d, self.tools.env())
        finally:
            holder.kill()
            holder.wait()
        out = r.stdout
        result = dict(ours=len(ours), kept=len(kept), named=len(named), ok=r.returncode == 0,
                      removed=[p for p, s in kept.items() if self.state_of(p) != s],
                      left=[p for p in ours if os.path.lexists(p)],
                      unnamed=[p for p in named
                               if (b" " + os.path.relpath(p, d).encode() + LEFT) not in out and
                               (b" " + p.encode() + LEFT) not in out],
                      victim=self.state_of(outside) != ("file", b"not to be touched"),
                      why=out.decode("latin-1").strip().splitlines()[-1:] if r.returncode else [])
        shutil.rmtree(place, ignore_errors=True)
        return result

    def trial(self, rounds):
        users = [False] + ([True] if SETPRIV and os.geteuid() == 0 else [])
        if os.geteuid() != 0:
            return self.t.report(True, "leftovers: needs root to plant another user's files: "
                                 "not tried")
        results, details = [], []
        for i in range(rounds):
            for program in ("hangstat", "hsmigrat"):
                for as_user in users:
                    res = self.one(program, i % 2 == 1, as_user)
                    res["run"] = "%s round %d%s%s" % (program, i, ", linked table" if i % 2 else "",
                                                      ", as the board's user" if as_user else "")
                    results.append(res)
        bad = 0
        for res in results:
            why = []
            if res["removed"]:
                why.append("changed or removed: " + ", ".join(os.path.basename(p)
                                                              for p in res["removed"]))
            if res["left"]:
                why.append("ours left: " + ", ".join(os.path.basename(p) for p in res["left"]))
            if res["unnamed"]:
                why.append("not named: " + ", ".join(os.path.basename(p)
                                                     for p in res["unnamed"]))
            if res["victim"]:
                why.append("the file a link names changed")
            if not res["ok"]:
                why.append("the run failed: " + " ".join(res["why"]))
            if why:
                bad += 1
                details.append("%s: %s" % (res["run"], "; ".join(why)))
        total = lambda key: sum(len(r[key]) if isinstance(r[key], list) else r[key]
                                for r in results)
        self.t.report(bad == 0, "leftovers: %d runs (hangstat and hsmigrat, as root%s, half with "
                      "a linked table), %d foreign entries planted (%d of our names), %d of ours; "
                      "foreign removed or changed %d, ours left %d, our names left unnamed %d, "
                      "linked files changed %d, runs failed %d" % (
                          len(results), " and as the board's user" if len(users) > 1 else "",
                          total("kept"), total("named"), total("ours"), total("removed"),
                          total("left"), total("unnamed"), sum(r["victim"] for r in results),
                          sum(not r["ok"] for r in results)), details)


def plan(trials, args):
    lo = Leftovers(trials, os.path.join(args.source, "example"))
    return [("leftovers-foreign", lambda: lo.trial(4 if args.quick else 20))]
