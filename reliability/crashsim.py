#!/usr/bin/env python3
"""Crash states: what a power cut can leave on the disk after each call a run
made, built from the test build's record of its disk-changing calls, and
checked through the programs' own readers and the independent check.

The model is a journaling Linux file system (ext4, data=ordered) seen
conservatively:
  * an fsync of a file makes that file's data and size durable, nothing else;
  * an fsync of a directory makes durable the names made, renamed, linked and
    removed in it (a rename between two directories once both are synced);
  * each name operation is atomic: it happened whole or not at all;
  * a name operation not yet durable may be undone, any of them, in any mix;
  * writes (and truncations) to a file since its last fsync may be lost: all
    of them, from any point on, or (sampled) any subset; the one at the cut
    may be torn at a 512-byte boundary, with the other files' unsynced
    writes kept or lost;
  * a file no durable name leads to is gone.
States per cut point (after call N, and before the first): the state as the
calls left it, the durable state alone, each prefix of each file's unsynced
writes, each file's last unsynced write torn (with the other files' unsynced
writes kept, and lost), each prefix of the undurable name operations, and
SAMPLES more drawn with a fixed seed (undurable name operations and writes
kept at random).
Identical states are built and checked once."""

import argparse
import hashlib
import os
import posixpath
import random
import re
import shutil
import stat
import struct
import sys
import tempfile

from harness import pending_journal, read_or_none, run, write_body

SAMPLES_FULL = 6
SAMPLES_QUICK = 2
# The quick form checks at most this many of a run's states, drawn with the seed.
CHECKED_QUICK = 120


# ---- the record -------------------------------------------------------------

def read_record(path, root):
    """The calls of the record that touch `root`, as tuples."""
    root = os.path.realpath(root)
    ops = []

    def inside(p):
        p = posixpath.normpath(p)
        return p if p == root or p.startswith(root + "/") else None

    for line in open(path, "rb").read().decode("latin-1").splitlines():
        f = line.split("\t")
        op = f[1]
        if op == "open":
            p = inside(f[2])
            if p:
                ops.append(("open", p, int(f[3]), f[4]))
        elif op in ("write", "truncate", "fsync", "chmod"):
            p = inside(f[2].replace(" (deleted)", ""))
            if p is None:
                continue
            if op == "write":
                ops.append(("write", p, int(f[3]), int(f[4]), bytes.fromhex(f[5])))
            elif op == "truncate":
                ops.append(("truncate", p, int(f[3]), int(f[4])))
            elif op == "fsync":
                ops.append(("fsync", p, int(f[3])))
            else:
                ops.append(("chmod", p, int(f[3]), int(f[4])))
        elif op == "dsync":
            p = inside(f[2])
            if p:
                ops.append(("dsync", p))
        elif op in ("rename", "link"):
            a, b = inside(f[2]), inside(f[3])
            if a and b:
                ops.append((op, a, b))
        elif op in ("unlink", "mkdir", "rmdir"):
            p = inside(f[2])
            if p:
                ops.append((op, p))
    return ops


# ---- the file system model ---------------------------------------------------

class NameOp:
    """One name operation: kind, paths, the inode, the directories whose sync
    it waits for, and whether it is durable."""

    def __init__(self, kind, path, key=None, to=None):
        self.kind, self.path, self.key, self.to = kind, path, key, to
        self.waits = {posixpath.dirname(path)}
        if to:
            self.waits.add(posixpath.dirname(to))
        self.durable = False


def apply_names(names, dirs, op):
    if op.kind == "create" or op.kind == "link":
        names[op.to or op.path] = op.key
    elif op.kind == "rename":
        if names.get(op.path) == op.key:
            del names[op.path]
        names[op.to] = op.key
    elif op.kind == "unlink":
        if names.get(op.path) == op.key:
            del names[op.path]
    elif op.kind == "mkdir":
        dirs.add(op.path)
    elif op.kind == "rmdir":
        dirs.discard(op.path)


def apply_data(data, op):
    if op[0] == "w":
        _, off, b = op
        if len(data) < off:
            data.extend(b"\0" * (off - len(data)))
        data[off:off + len(b)] = b
    else:
        del data[op[1]:]
        if len(data) < op[1]:
            data.extend(b"\0" * (op[1] - len(data)))


class Disk:
    """The disk as the calls leave it and as a power cut may leave it."""

    def __init__(self, root, inos=None):
        self.root = os.path.realpath(root)
        self.names = {}      # path -> inode key, as the calls left them
        self.dirs = set()
        self.data = {}       # key -> bytearray, as the calls left them
        self.durable = {}    # key -> bytes as of the last fsync
        self.pending = {}    # key -> [data ops since the last fsync]
        self.by_ino = {}     # inode number -> key
        self.start_names, self.start_dirs = {}, set()
        self.name_ops = []
        self.next_key = 0
        self.ino_of = {}     # key -> the inode number the recorded run saw
        for top, subdirs, files in os.walk(self.root):
            self.dirs.add(top)
            for n in files:
                p = os.path.join(top, n)
                st = os.lstat(p)
                if not stat.S_ISREG(st.st_mode):
                    continue
                ino = inos.get(p, st.st_ino) if inos else st.st_ino
                key = self.by_ino.get(ino)
                if key is None:
                    key = self.new_key(ino)
                    self.data[key] = bytearray(open(p, "rb").read())
                    self.durable[key] = bytes(self.data[key])
                self.names[p] = key
        self.start_names, self.start_dirs = dict(self.names), set(self.dirs)

    def new_key(self, ino):
        key = self.next_key
        self.ino_of[key] = ino
        self.next_key += 1
        self.by_ino[ino] = key
        self.data[key] = bytearray()
        self.durable[key] = b""
        self.pending[key] = []
        return key

    def name_op(self, op):
        apply_names(self.names, self.dirs, op)
        self.name_ops.append(op)

    def data_op(self, key, op):
        if key is None:
            return
        apply_data(self.data[key], op)
        self.pending[key].append(op)

    def key_of(self, ino, path):
        key = self.by_ino.get(ino)
        return key if key is not None else self.names.get(path)

    def replay(self, op):
        kind = op[0]
        if kind == "open":
            _, path, ino, how = op
            known = self.names.get(path)
            if known is None:
                key = self.new_key(ino)
                self.name_op(NameOp("create", path, key))
            else:
                key = known
                self.by_ino[ino] = key
                self.ino_of[key] = ino
            if "t" in how:
                self.data_op(key, ("t", 0))
        elif kind == "write":
            _, path, ino, off, b = op
            self.data_op(self.key_of(ino, path), ("w", off, b))
        elif kind == "truncate":
            _, path, ino, length = op
            self.data_op(self.key_of(ino, path), ("t", length))
        elif kind == "fsync":
            key = self.key_of(op[2], op[1])
            if key is not None:
                self.durable[key] = bytes(self.data[key])
                self.pending[key] = []
        elif kind == "dsync":
            for n in self.name_ops:
                n.waits.discard(op[1])
                if not n.waits:
                    n.durable = True
        elif kind == "rename":
            key = self.names.get(op[1])
            self.name_op(NameOp("rename", op[1], key, op[2]))
        elif kind == "link":
            key = self.names.get(op[1])
            self.name_op(NameOp("link", op[1], key, op[2]))
        elif kind == "unlink":
            self.name_op(NameOp("unlink", op[1], self.names.get(op[1])))
        elif kind in ("mkdir", "rmdir"):
            self.name_op(NameOp(kind, op[1]))

    def build(self, keep_name, keep_data, torn=None):
        """One crash state: `keep_name(i, op)` says which undurable name
        operations happened, `keep_data(key, ops)` which unsynced data ops of
        each file reached the disk (a list of booleans)."""
        names, dirs = dict(self.start_names), set(self.start_dirs)
        for i, op in enumerate(self.name_ops):
            if op.durable or keep_name(i, op):
                apply_names(names, dirs, op)
        files = {}
        keys = {}
        contents = {}
        for path, key in names.items():
            if key is None or posixpath.dirname(path) not in dirs:
                continue
            if key not in contents:
                d = bytearray(self.durable[key])
                ops = self.pending[key]
                kept = keep_data(key, ops)
                for j, (o, k) in enumerate(zip(ops, kept)):
                    if not k:
                        continue
                    if torn and torn == (key, j) and o[0] == "w" and len(o[2]) > 512:
                        cut = (len(o[2]) // 2) // 512 * 512 or 512
                        o = ("w", o[1], o[2][:cut])
                    apply_data(d, o)
                contents[key] = bytes(d)
            files[os.path.relpath(path, self.root)] = contents[key]
            keys[os.path.relpath(path, self.root)] = self.ino_of.get(key)
        # Directories that the names lead to.
        reach = {os.path.relpath(d, self.root) for d in dirs
                 if d == self.root or posixpath.dirname(d) in dirs}
        return files, reach, keys

    def states_at(self, rnd, samples):
        """The crash states at this cut point, per the rule in the header."""
        undurable = [i for i, op in enumerate(self.name_ops) if not op.durable]
        pend = {k: len(v) for k, v in self.pending.items() if v}
        every = lambda key, ops: [True] * len(ops)
        none = lambda key, ops: [False] * len(ops)
        out = [self.build(lambda i, op: True, every), self.build(lambda i, op: False, none)]
        for key, n in pend.items():
            for cut in range(n):
                out.append(self.build(lambda i, op: True,
                                      lambda k, ops, key=key, cut=cut:
                                      [k != key or j < cut for j in range(len(ops))]))
            out.append(self.build(lambda i, op: True, every, torn=(key, n - 1)))
            # The torn write reached the disk and nothing else did: a file
            # that leans on another's unsynced writes shows it only here.
            out.append(self.build(lambda i, op: True,
                                  lambda k, ops, key=key: [k == key] * len(ops),
                                  torn=(key, n - 1)))
        for cut in range(len(undurable)):
            limit = undurable[cut]
            out.append(self.build(lambda i, op, limit=limit: i < limit, every))
        for _ in range(samples):
            keep = {i for i in undurable if rnd.random() < 0.5}
            kept = {k: [rnd.random() < 0.5 for _ in range(n)] for k, n in pend.items()}
            out.append(self.build(lambda i, op: i in keep,
                                  lambda k, ops: kept.get(k, [True] * len(ops))))
        return out


def state_digest(state):
    files, dirs, _ = state
    h = hashlib.sha1()
    for name in sorted(files):
        h.update(name.encode("latin-1") + b"\0" + hashlib.sha1(files[name]).digest())
    for d in sorted(dirs):
        h.update(b"D" + d.encode("latin-1") + b"\0")
    return h.hexdigest()


def materialize(state, target):
    """Writes a state out. Files built anew get new inode numbers; a
    hangstat journal names files by number, so its numbers are carried over
    to the files that hold them now (as the power cut would have kept them)."""
    files, dirs, inos = state
    os.makedirs(target)
    for d in sorted(dirs):
        os.makedirs(os.path.join(target, d), exist_ok=True)
    now = {}
    for name, data in files.items():
        p = os.path.join(target, name)
        with open(p, "wb") as f:
            f.write(data)
        if inos.get(name) is not None:
            st = os.stat(p)
            now[inos[name]] = (st.st_dev, st.st_ino)
    for name, data in files.items():
        if not name.upper().endswith("HANGSTAT.JNL"):
            continue
        lines = []
        for line in data.split(b"\r\n"):
            f = line.split(b" ")
            if len(f) >= 3 and f[0] in (b"TABLE", b"LOG", b"MARK") and f[2].isdigit() and \
                    int(f[2]) in now:
                dev, ino = now[int(f[2])]
                f[1], f[2] = str(dev).encode(), str(ino).encode()
            lines.append(b" ".join(f))
        with open(os.path.join(target, name), "wb") as out:
            out.write(b"\r\n".join(lines))


def inode_numbers(root):
    return {os.path.join(t, n): os.lstat(os.path.join(t, n)).st_ino
            for t, _, ns in os.walk(os.path.realpath(root)) for n in ns}


COMMITS = ("fsync", "dsync")


def commit_label(op, root):
    """A commit of the record as a table shows it."""
    return "%s %s" % (op[0], posixpath.relpath(op[1], root))


def crash_states(before, record, quick, seed, inos=None, drop=(), drop_call=0, commits=None):
    """(cut points, [(first cut, state, whether the finished run may leave it)]) of the run recorded in `record` that
    started from the tree `before` (whose files had the inode numbers
    `inos` in the recorded run). Calls of the kinds in `drop` are left out,
    as if the programs had not made them, and so is the drop_call-th commit
    (fsync or directory sync, counted from 1): the checks must then find
    faults. `commits`, when given, gets the labels of the run's commits."""
    ops = [op for op in read_record(record, before) if op[0] not in drop]
    labels = [commit_label(op, before) for op in ops if op[0] in COMMITS]
    if commits is not None:
        commits[:] = labels
    if drop_call:
        n = 0
        kept = []
        for op in ops:
            if op[0] in COMMITS:
                n += 1
                if n == drop_call:
                    continue
            kept.append(op)
        ops = kept
    disk = Disk(before, inos)
    rnd = random.Random(seed)
    samples = SAMPLES_QUICK if quick else SAMPLES_FULL
    seen = {}
    for n in range(len(ops) + 1):
        if n:
            disk.replay(ops[n - 1])
        for st in disk.states_at(rnd, samples):
            d = state_digest(st)
            if d not in seen:
                seen[d] = [n, st, False]
            # A state the finished run can leave is held to what it reported.
            seen[d][2] = seen[d][2] or n == len(ops)
    return len(ops) + 1, [tuple(v) for v in seen.values()]


def model_self_check(work):
    """The model's own cases: a write in place not yet synced may be lost or
    torn, a rename not yet made durable may be undone, and what was synced
    stays. Returns what did not hold."""
    root = os.path.join(work, "model")
    os.makedirs(root)
    with open(os.path.join(root, "F"), "wb") as f:
        f.write(b"o" * 2048)
    F, T = os.path.join(root, "F"), os.path.join(root, "T")
    ino = os.stat(F).st_ino

    def states(ops):
        d = Disk(root)
        out = set()
        for op in ops:
            d.replay(op)
        for files, _, _ in d.states_at(random.Random(1), 4):
            out.add(tuple(sorted(files.items())))
        return out

    bad = []
    torn = states([("open", F, ino, "-"), ("write", F, ino, 0, b"n" * 2048)])
    if {v[0][1] for v in torn} != {b"o" * 2048, b"n" * 2048, b"n" * 1024 + b"o" * 1024}:
        bad.append("an unsynced write in place is not lost, kept and torn")
    G = os.path.join(root, "G")
    both = states([("open", G, 998, "cx"), ("write", G, 998, 0, b"g"), ("fsync", G, 998),
                   ("write", G, 998, 1, b"h"), ("open", F, ino, "-"),
                   ("write", F, ino, 0, b"n" * 2048)])
    if (("F", b"n" * 1024 + b"o" * 1024), ("G", b"g")) not in both:
        bad.append("a torn write is not found with another file's unsynced write lost")
    moved = states([("open", T, 999, "cx"), ("write", T, 999, 0, b"t"), ("fsync", T, 999),
                    ("rename", T, F)])
    o = ("F", b"o" * 2048)
    if moved != {(o,), (o, ("T", b"t")), (("F", b"t"),)}:
        bad.append("an unsynced rename over a file is not both undone and kept")
    synced = states([("open", T, 999, "cx"), ("write", T, 999, 0, b"t"), ("fsync", T, 999),
                     ("rename", T, F), ("dsync", root)])
    if synced != {(("F", b"t"),)}:
        bad.append("a synced rename is not durable: %r" % synced)
    shutil.rmtree(root)
    return bad


# ---- the runs ----------------------------------------------------------------

class Tools:
    def __init__(self, build):
        b = os.path.abspath(build)
        self.quiller = os.path.join(b, "bin", "quiller")
        self.hangstat = os.path.join(b, "bin", "hangstat")
        self.areatool = os.path.join(b, "bin", "areatool")
        self.reltool = os.path.join(b, "bin", "reltool")
        self.quiller_ft = os.path.join(b, "testbin", "quiller")
        self.hangstat_ft = os.path.join(b, "testbin", "hangstat")
        self.hsmigrat_ft = os.path.join(b, "testbin", "hsmigrat")
        self.reltool_ft = os.path.join(b, "testbin", "reltool")

    def env(self, record=None):
        env = dict(os.environ)
        for k in ("PLATFORM_FAULTS", "PLATFORM_FAULT_COUNTS", "PLATFORM_RECORD"):
            env.pop(k, None)
        if record:
            env["PLATFORM_RECORD"] = record
        return env


def recorded_run(tools, cmd, board, work):
    """Runs `cmd` in a copy of `board` with the record on; returns the copy,
    the record and the result."""
    root = os.path.join(work, "run")
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(board, root)
    record = os.path.join(work, "record")
    if os.path.exists(record):
        os.remove(record)
    inos = inode_numbers(root)
    r = run(cmd, root, tools.env(record))
    return root, record, r, inos


def squish_check(tools, base):
    """Problems of the independent check of a Squish base (notes allowed)."""
    r = run([tools.areatool, "check", "--squish", base], os.path.dirname(base))
    out = r.stdout.decode("latin-1")
    problems = [l for l in out.splitlines() if l.lower().startswith("problem")]
    if r.returncode not in (0, 1) or (r.returncode == 1 and not problems):
        problems.append("check failed (exit %d)" % r.returncode)
    return problems


def listing(tools, base, squish=True, steady=False):
    """token -> digest of every message reltool reads, and its problems. The
    steady digest leaves out the dates and the MSGID serial, which differ
    between two posts of the same message made in different seconds."""
    r = run([tools.reltool, "list", "--squish" if squish else "--msg", base],
            os.path.dirname(base))
    out, problems = [], []
    for line in r.stdout.decode("latin-1").splitlines():
        if line.startswith("problem: "):
            problems.append(line[9:])
        elif line and not line.startswith("count "):
            f = line.split(" ", 6)
            out.append((f[6], f[3] if steady else f[2]))
    if r.returncode not in (0, 1):
        problems.append("reltool list exit %d" % r.returncode)
    return out, problems


def post_args(base, body, squish=True):
    return (["-$"] if squish else []) + ["-D" + base, "-S1:234/5", "-R1:234/6", "-F", "Poster",
                                         "-T", "Sysop", "-J", "Crash", "-C" + body]


class CrashSim:
    def __init__(self, tools, source, quick, seed, keep, drop=(), drop_call=0):
        self.tools, self.source, self.quick, self.seed, self.keep = tools, source, quick, seed, keep
        self.drop = drop
        self.drop_call = drop_call
        self.commits = []  # the labels of the last swept run's commits
        self.last_failing = 0
        self.work = tempfile.mkdtemp(prefix="crashsim-")
        self.passed = self.failed = 0
        self.other_runs = self.other_aside = 0

    def report(self, name, cuts, states, checked, failing, details):
        bad = sum(failing.values())
        self.last_failing += bad
        fig = ", ".join("%d %s" % (v, k) for k, v in failing.items())
        ok = bad == 0
        print("%s %s: %d cut points, %d states built, %d checked, %d failing (%s)" % (
            "PASS" if ok else "FAIL", name, cuts, states, checked, bad, fig), flush=True)
        for d in details[:10]:
            print("     " + d, flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1

    def sweep(self, name, board, cmd, checks, check_names):
        """Records `cmd` over `board`, builds every crash state and runs
        `checks(state_dir)` -> list of (check name, why) on each."""
        root, record, r, inos = recorded_run(self.tools, cmd, board, os.path.join(self.work))
        if r.returncode != 0:
            self.report(name, 0, 0, 0, {"the recorded run failed": 1},
                        [r.stdout.decode("latin-1")[-300:]])
            return
        # States are built against the tree before the run.
        before = os.path.join(self.work, "before")
        shutil.rmtree(before, ignore_errors=True)
        shutil.copytree(board, before)
        shutil.rmtree(root)
        os.rename(before, root)  # the record names the run's own paths
        cuts, states = crash_states(root, record, self.quick, self.seed, inos, self.drop,
                                    self.drop_call, self.commits)
        built = len(states)
        if self.quick and built > CHECKED_QUICK:
            states = random.Random(self.seed).sample(states, CHECKED_QUICK)
        failing = {c: 0 for c in check_names}
        details = []
        for i, (n, st, finished) in enumerate(states):
            target = os.path.join(self.work, "state")
            shutil.rmtree(target, ignore_errors=True)
            materialize(st, target)
            whys = checks(target, finished)
            for c, why in whys:
                failing[c] += 1
            if whys:
                details.append("after call %d: %s" % (n, "; ".join(w for _, w in whys)))
                if self.keep:  # the state as the power cut left it, before the checks
                    materialize(st, os.path.join(self.keep, "%s-%d" % (name.split()[0], i)))
        shutil.rmtree(root, ignore_errors=True)
        self.report(name, cuts, built, len(states), failing, details)

    # ---- hangstat over the example board ---------------------------------------

    def hangstat(self):
        example = os.path.join(self.source, "example")
        board = os.path.join(self.work, "board")
        shutil.copytree(example, board)
        hs = [self.tools.hangstat_ft, "-KMAX", "-KBLU"]
        old = open(os.path.join(board, "HANGSTAT.DAT"), "rb").read()
        logs = sorted(os.path.relpath(os.path.join(t, n), board)
                      for t, _, ns in os.walk(os.path.join(board, "LOGS")) for n in ns)
        # The table of a clean pass.
        clean_root = os.path.join(self.work, "clean")
        shutil.copytree(board, clean_root)
        run(hs, clean_root, self.tools.env())
        new = open(os.path.join(clean_root, "HANGSTAT.DAT"), "rb").read()
        # The bulletin and the report of the clean pass (the board has none before).
        reports = {n: read_or_none(os.path.join(clean_root, n)) for n in ("HANGSTAT.MEC", "SYSOP.RPT")}
        base = os.path.join("MAIL", "NETMAIL")
        posts = len(listing(self.tools, os.path.join(clean_root, base))[0])
        shutil.rmtree(clean_root)

        def checks(state, finished):
            whys = []
            dat = read_or_none(os.path.join(state, "HANGSTAT.DAT"))
            if dat not in (old, new):
                whys.append(("table", "HANGSTAT.DAT neither the old table nor the new (%s bytes)"
                             % (None if dat is None else len(dat))))
            for n, whole in reports.items():
                got = read_or_none(os.path.join(state, n))
                if got not in (None, whole):
                    whys.append(("reports", "%s is not the pass's whole file (%s bytes)" % (
                        n, len(got))))
                elif dat == new and got != whole:
                    # The saved table stands for a run whose reports are in place.
                    whys.append(("reports", "the new table stands beside no %s" % n))
            left = [l for l in logs if os.path.exists(os.path.join(state, l))]
            if finished and (dat != new or left):
                whys.append(("finished", "the pass had finished, yet %s" % (
                    "the old table is back" if dat != new else "logs are back: " + ",".join(left))))
            problems = squish_check(self.tools, os.path.join(state, base))
            if problems:
                whys.append(("base", "base: " + problems[0]))
            r = run(hs, state, self.tools.env())
            err = r.stdout.decode("latin-1")
            if r.returncode != 0 or "ERROR" in err:
                whys.append(("next run", "next run exit %d: %s" % (r.returncode, err[-160:])))
                return whys
            after = read_or_none(os.path.join(state, "HANGSTAT.DAT"))
            left = [l for l in logs if os.path.exists(os.path.join(state, l))]
            if not same_counts(after, new) or left:
                whys.append(("logs", "after the next run the table %s the clean pass's%s" % (
                    "matches" if same_counts(after, new) else "differs from",
                    ", logs left: " + ",".join(left) if left else "")))
            if squish_check(self.tools, os.path.join(state, base)):
                whys.append(("base", "base damaged after the next run"))
            again = repeated_msgid([os.path.join(state, base + ".sqd")])
            if again:
                whys.append(("warnings", "MSGID given twice: " + ", ".join(again)))
            # Every warning once, but the one a cut may leave in doubt.
            got = len(listing(self.tools, os.path.join(state, base))[0])
            if not posts - 1 <= got <= posts:
                whys.append(("warnings", "after the next run the base holds %d warnings, a "
                             "clean pass posts %d" % (got, posts)))
            return whys

        self.sweep("hangstat example board -KMAX -KBLU", board, hs, checks,
                   ["table", "reports", "logs", "base", "next run", "finished", "warnings"])

    # ---- hangstat after a kept log was rotated in place or the table edited ---

    def hangstat_marks(self, name, edit, expect):
        """A run stopped at its deletion keeps the log with its mark; then
        `edit(board)` changes the board as a sysop or logrotate would, and the
        next run is recorded. Every state it can leave must end, after one
        more run, with the table a whole next run gives."""
        p = "+ 01 Jun 21:45:02 "

        def call(who):
            return (p + "MAX  Caller dropped carrier\r\n" + p + "MAX  " + who +
                    " off-line. Calls=1\r\n").encode()

        board = os.path.join(self.work, "marks-" + name.replace(" ", "-"))
        os.makedirs(board)
        files = {"HANGSTAT.CFG": b"MAXLOG ONE.LOG\r\n",
                 "HANGSTAT.DAT": b'"Ann Lee",4,0,0,0,0,0,0\r\n"Old Timer",9,0,0,0,0,0,0\r\n',
                 "ONE.LOG": call("Ann Lee") + call("Bob Roe") + (p + "MAX  Caller dropped carrier\r\n").encode()}
        hs = [self.tools.hangstat_ft, "-KMAX"]
        for n in range(1, 5):
            for f, data in files.items():
                with open(os.path.join(board, f), "wb") as out:
                    out.write(data)
            env = dict(self.tools.env(), PLATFORM_FAULTS="remove:%d:EIO" % n)
            r = run(hs, board, env)
            jnl = read_or_none(os.path.join(board, "HANGSTAT.JNL")) or b""
            marks = b"\r\nMARK " in jnl or b"\r\nKEPT\r\n" in jnl
            if r.returncode == 1 and marks and os.path.exists(os.path.join(board, "ONE.LOG")):
                break
        else:
            self.report(name, 0, 0, 0, {"no run stopped at its deletion": 1}, [])
            return
        edit(board, call)
        old = read_or_none(os.path.join(board, "HANGSTAT.DAT"))
        old_report = read_or_none(os.path.join(board, "SYSOP.RPT"))
        clean = os.path.join(self.work, "marks-clean")
        shutil.rmtree(clean, ignore_errors=True)
        shutil.copytree(board, clean)
        run(hs, clean, self.tools.env())
        want = read_or_none(os.path.join(clean, "HANGSTAT.DAT"))
        report = read_or_none(os.path.join(clean, "SYSOP.RPT"))
        shutil.rmtree(clean)
        if want != expect:
            self.report(name, 0, 0, 0, {"a whole next run counts wrong": 1}, [repr(want)])
            return

        def checks(state, finished):
            whys = []
            dat = read_or_none(os.path.join(state, "HANGSTAT.DAT"))
            if dat not in (old, want):
                whys.append(("table", "HANGSTAT.DAT neither the old table nor the new"))
            got = read_or_none(os.path.join(state, "SYSOP.RPT"))
            if got not in (old_report, report) or (dat == want and got != report):
                whys.append(("report", "SYSOP.RPT is not the old report or the new one beside "
                             "the new table"))
            r = run(hs, state, self.tools.env())
            if r.returncode != 0:
                whys.append(("next run", "next run exit %d: %s" % (
                    r.returncode, r.stdout.decode("latin-1")[-160:])))
                return whys
            after = read_or_none(os.path.join(state, "HANGSTAT.DAT"))
            # The journal stays between runs: emptied, it names nothing.
            left = [f for f in ("ONE.LOG",) if os.path.exists(os.path.join(state, f))]
            if read_or_none(os.path.join(state, "HANGSTAT.JNL")):
                left.append("HANGSTAT.JNL")
            if after != want or left:
                whys.append(("counts", "after the next run the table %r (a whole run gives %r)%s" % (
                    after, want, ", left: " + ",".join(left) if left else "")))
            return whys

        self.sweep(name, board, hs, checks, ["table", "report", "next run", "counts"])

    # ---- Squish posts and deletions -------------------------------------------

    def squish_board(self, name, messages, limit=0, delete=(), serial=True):
        board = os.path.join(self.work, "sq-" + name)
        os.makedirs(board)
        base = os.path.join(board, "BASE")
        run([self.tools.areatool, "create", base], board)
        for i in range(messages):
            body = os.path.join(self.work, "body")
            write_body(body, "old%02d" % i, 1 + (i * 7) % 13)
            r = run([self.tools.quiller] + post_args(base, body), board)
            if r.returncode != 0:
                raise SystemExit("cannot prepare a base: %r" % r.stdout)
        if delete:
            run([self.tools.reltool, "delete", base] + [str(d) for d in delete], board)
        if limit:
            with open(base + ".sqd", "r+b") as f:
                f.seek(12)
                f.write(struct.pack("<I", 0))
                f.seek(124)
                f.write(struct.pack("<I", limit))
        if not serial:
            # A base whose journal stands but that has no serial file yet, as
            # when only other programs of the library have changed it: the
            # journal of a post into a twin base, beside a base of no MSGID.
            twin = os.path.join(self.work, "sq-" + name + "-twin")
            os.makedirs(twin)
            run([self.tools.areatool, "create", os.path.join(twin, "BASE")], twin)
            write_body(os.path.join(self.work, "body"), "twin", 1)
            run([self.tools.quiller] + post_args(os.path.join(twin, "BASE"),
                                                 os.path.join(self.work, "body")), twin)
            shutil.copy2(os.path.join(twin, "BASE.sqj"), base + ".sqj")
            shutil.rmtree(twin)
        return board, base

    def post_next(self, where, base, squish=True):
        """The post that follows a cut: it must go in whatever the cut left."""
        nb = os.path.join(self.work, "body-next")
        write_body(nb, "next", 2)
        return run([self.tools.quiller] + post_args(base, nb, squish), where)

    def next_post(self, state, sbase):
        """post_next into a Squish base, then what it holds and its problems."""
        r = self.post_next(state, sbase)
        have, problems = listing(self.tools, sbase)
        return r, dict(have), problems + squish_check(self.tools, sbase)

    def other_writer(self, state, sbase, want):
        """Another program that knows nothing of the journal posts three
        messages into the state; then our next post. What the base held and
        the other's posts must stay; a journal so overtaken is set aside
        with one warning and named by the check, never played back."""
        side = os.path.join(self.work, "other")
        shutil.rmtree(side, ignore_errors=True)
        shutil.copytree(state, side)
        base = os.path.join(side, "BASE")
        hidden = os.path.join(side, "hidden")
        os.rename(base + ".sqj", hidden)
        whys = []
        # A power cut may keep a later write of the change and lose an
        # earlier one; a writer that knows no journal cannot be asked to
        # work on such a base, only on one a reader finds sound.
        if squish_check(self.tools, base):
            shutil.rmtree(side, ignore_errors=True)
            return whys
        self.other_runs += 1
        for token in ("o1", "o2", "o3"):
            body = os.path.join(self.work, "body-" + token)
            write_body(body, token, 1)
            r = run([self.tools.quiller] + post_args(base, body), side)
            if r.returncode != 0:
                whys.append(("other writer", "the other writer's post failed: %r" % r.stdout[-80:]))
        os.rename(hidden, base + ".sqj")
        r = self.post_next(side, base)
        out = r.stdout.decode("latin-1")
        have, problems = listing(self.tools, base)
        got = dict(have)
        aside = sorted(n for n in os.listdir(side) if n.lower().endswith(".aside"))
        problems += [p for p in squish_check(self.tools, base) if "set aside as" not in p]
        lost = [t for t, d in want.items() if got.get(t) != d]
        lost += [t for t in ("o1", "o2", "o3", "next") if t not in got]
        warned = out.count("WARNING:")
        self.other_aside += len(aside) == 1
        if r.returncode != 0 or lost or problems or warned != len(aside) or len(aside) > 1:
            whys.append(("other writer", "after another writer, next post exit %d, %d warnings, "
                         "set aside %s%s%s" % (r.returncode, warned, aside,
                                               " lost " + ",".join(lost) if lost else "",
                                               " " + problems[0] if problems else "")))
        shutil.rmtree(side, ignore_errors=True)
        return whys

    def squish(self, name, messages, lines, limit=0, delete=(), deleting=None, replacing=None,
               other_writer=False, serial=True):
        board, base = self.squish_board(name, messages, limit, delete, serial)
        before, _ = listing(self.tools, base)
        body = os.path.join(self.work, "body-new")
        write_body(body, "new", lines)
        replaced = None
        if deleting:
            cmd = [self.tools.reltool_ft, "delete", "BASE"] + [str(n) for n in deleting]
            gone = {before[n - 1][0] for n in deleting}
        elif replacing:
            cmd = [self.tools.reltool_ft, "replace", "BASE", str(replacing), body]
            gone = {before[replacing - 1][0]}
            # The new text as a clean replacement stores it.
            clean = os.path.join(self.work, "sq-clean")
            shutil.copytree(board, clean)
            run([self.tools.reltool, "replace", os.path.join(clean, "BASE"), str(replacing), body],
                clean)
            replaced = (before[replacing - 1], ("new", dict(listing(
                self.tools, os.path.join(clean, "BASE"))[0]).get("new")))
            shutil.rmtree(clean)
        else:
            cmd = [self.tools.quiller_ft] + post_args("BASE", body)
            gone = set()
        # Messages the post may purge to keep within the limit.
        may_go = {t for t, _ in before[:max(0, len(before) + 1 - limit)]} if limit else set()
        want = {t: d for t, d in before if t not in gone}

        def checks(state, finished):
            whys = []
            sbase = os.path.join(state, "BASE")
            # A journal left behind is for the next writer to play back;
            # until then readers may see the change half made.
            journal = pending_journal(sbase + ".sqj")
            if not journal:
                have, problems = listing(self.tools, sbase)
                problems += squish_check(self.tools, sbase)
                if problems:
                    whys.append(("check", "check: " + problems[0]))
                got = dict(have)
                lost = [t for t, d in want.items() if t not in may_go and got.get(t) != d]
                if lost:
                    whys.append(("earlier", "earlier messages lost or changed: " + ",".join(lost)))
                if replaced and not any(got.get(t) == d for t, d in replaced):
                    whys.append(("earlier", "the replaced message is neither the old nor the new"))
            # A change complete on disk stays, whatever is left of its journal.
            complete = journal and "after its change was complete" in run(
                [self.tools.areatool, "check", "--squish", sbase], state).stdout.decode("latin-1")
            if journal and other_writer:
                whys += self.other_writer(state, sbase, want)
            r, got, p2 = self.next_post(state, sbase)
            # After the next post, that post may have purged one more.
            lost = [t for t, d in want.items() if t not in may_go and got.get(t) != d
                    and not (limit and t == before[min(len(before) - 1, len(before) + 1 - limit)][0])]
            if r.returncode != 0 or "next" not in got or p2 or lost:
                whys.append(("next post", "next post exit %d: %s%s%s" % (
                    r.returncode, r.stdout.decode("latin-1")[-80:].strip(),
                    " " + p2[0] if p2 else "", " lost " + ",".join(lost) if lost else "")))
            again = repeated_msgid([sbase + ".sqd"])
            if again:
                whys.append(("serial", "MSGID given twice: " + ", ".join(again)))
            if finished and (gone & set(got) if deleting else got.get("new") != (
                    replaced[1][1] if replaced else got.get("new", False))):
                whys.append(("finished", "the step had finished, yet it is undone"))
            if complete and not deleting and not replacing and "new" not in got:
                whys.append(("finished", "the post was complete on disk, yet it is undone"))
            return whys

        self.sweep("squish " + name, board, cmd, checks,
                   ["check", "earlier", "next post", "serial", "finished"] +
                   (["other writer"] if other_writer else []))
        if other_writer:
            print("     another writer posted into %d states with a journal; %d journals set aside"
                  % (self.other_runs, self.other_aside), flush=True)


    def squish_one_handle(self, posts=3):
        """Posts written one after another through one open base, unlocked:
        the index between them stays uncommitted, carried by the journal."""
        board, base = self.squish_board("one handle", 3)
        before, _ = listing(self.tools, base)
        bodies = []
        for i in range(posts):
            bodies.append(os.path.join(self.work, "body-tossed-%d" % (i + 1)))
            write_body(bodies[-1], "tossed%d" % (i + 1), 2 + 3 * i)
        cmd = [self.tools.reltool_ft, "post", "BASE", "MARKS"] + bodies
        want = dict(before)

        def checks(state, finished):
            whys = []
            sbase = os.path.join(state, "BASE")
            # Each mark the cut kept was written after its post returned.
            marks = read_or_none(os.path.join(state, "MARKS")) or b""
            returned = set(range(1, posts + 1)) if finished else {
                i + 1 for i, b in enumerate(marks) if b == ord("1")}
            if finished or not pending_journal(sbase + ".sqj"):
                have, problems = listing(self.tools, sbase)
                problems += squish_check(self.tools, sbase)
                if problems:
                    whys.append(("check", "check: " + problems[0]))
                # Once the run is over, readers find every post without a writer's help.
                missing = [i for i in returned if "tossed%d" % i not in dict(have)]
                if finished and missing:
                    whys.append(("check", "readers miss posts the run reported: %s" % missing))
            r, got, p2 = self.next_post(state, sbase)
            lost = [t for t, d in want.items() if got.get(t) != d]
            if r.returncode != 0 or "next" not in got or p2 or lost:
                whys.append(("next post", "next post exit %d: %s%s%s" % (
                    r.returncode, r.stdout.decode("latin-1")[-80:].strip(),
                    " " + p2[0] if p2 else "", " lost " + ",".join(lost) if lost else "")))
            gone = sorted(i for i in returned if "tossed%d" % i not in got)
            if gone:
                whys.append(("returned", "posts that had returned are lost: %s" % gone))
            return whys

        self.sweep("squish %d posts through one open base" % posts, board, cmd, checks,
                   ["check", "next post", "returned"])

    # ---- a post into a *.MSG area -------------------------------------------------

    def msg_post(self, messages):
        board = os.path.join(self.work, "msg-board-%d" % messages)
        area = os.path.join(board, "AREA")
        os.makedirs(area)
        for i in range(messages):
            body = os.path.join(self.work, "body")
            write_body(body, "old%02d" % i, 2 + i)
            run([self.tools.quiller] + post_args(area, body, False), board)
        earlier = {n: open(os.path.join(area, n), "rb").read() for n in os.listdir(area)
                   if n.upper().endswith(".MSG")}
        body = os.path.join(self.work, "body-new")
        write_body(body, "new", 6)
        # The new message as a clean post stores it.
        clean = os.path.join(self.work, "msg-clean")
        shutil.copytree(board, clean)
        run([self.tools.quiller] + post_args(os.path.join(clean, "AREA"), body, False), clean)
        new = dict(listing(self.tools, os.path.join(clean, "AREA"), False, True)[0])["new"]
        shutil.rmtree(clean)

        def checks(state, finished):
            whys = []
            sarea = os.path.join(state, "AREA")
            names = [n for n in os.listdir(sarea) if n.upper().endswith(".MSG")]
            changed = [n for n, b in earlier.items() if read_or_none(os.path.join(sarea, n)) != b]
            if changed:
                whys.append(("earlier", "earlier messages changed: " + ",".join(changed)))
            have, problems = listing(self.tools, sarea, False, True)
            got = dict(have)
            extra = [n for n in names if n not in earlier]
            if problems or len(extra) > 1 or (extra and got.get("new") != new):
                whys.append(("new", "the new message is not whole or absent: %s %s" % (
                    extra, problems[:1])))
            if finished and got.get("new") != new:
                whys.append(("finished", "the post had finished, yet the message is gone"))
            r = self.post_next(state, sarea, False)
            if r.returncode != 0 or "next" not in dict(listing(self.tools, sarea, False)[0]):
                whys.append(("next post", "next post exit %d" % r.returncode))
            again = repeated_msgid(os.path.join(sarea, n) for n in os.listdir(sarea))
            if again:
                whys.append(("serial", "MSGID given twice: " + ", ".join(again)))
            return whys

        self.sweep("msg post after %d" % messages, board, [self.tools.quiller_ft] + post_args("AREA", body, False),
                   checks, ["earlier", "new", "next post", "serial", "finished"])

    # ---- hsmigrat, a 1.0x table upgraded once -------------------------------------

    def hsmigrat(self):
        board = os.path.join(self.work, "migrate")
        os.makedirs(board)
        shutil.copy2(self.tools.hsmigrat_ft, os.path.join(board, "HSMIGRAT.EXE"))
        with open(os.path.join(board, "HANGSTAT.DAT"), "wb") as f:
            f.write(b'"Ann Lee",5\r\n"Bob Roe",0\r\n"Cy Poe",12\r\n')
        cmd = [os.path.join(board, "HSMIGRAT.EXE")]
        names = ("HANGSTAT.DAT", "HSMIGRAT.EXE")
        old = [open(os.path.join(board, n), "rb").read() for n in names]
        clean = os.path.join(self.work, "migrate-clean")
        shutil.copytree(board, clean)
        r = run([os.path.join(clean, "HSMIGRAT.EXE")], clean, self.tools.env())
        new = [open(os.path.join(clean, n), "rb").read() for n in names]
        shutil.rmtree(clean)
        if r.returncode != 0 or new[0] == old[0] or new[1] == old[1]:
            self.report("hsmigrat", 0, 0, 0, {"the clean upgrade changes nothing": 1}, [])
            return
        allowed = [(old[0], old[1]), (new[0], old[1]), (new[0], new[1])]

        def checks(state, finished):
            now = tuple(read_or_none(os.path.join(state, n)) for n in names)
            if now in allowed and not (finished and now != allowed[-1]):
                return []
            what = ["%s %s" % (n, "old" if b == o else "new" if b == w else
                               "torn (%s bytes)" % (None if b is None else len(b)))
                    for n, b, o, w in zip(names, now, old, new)]
            return [("pair", "table and program file: " + ", ".join(what))]

        # The program file runs from the state's own copy of the tree.
        self.sweep("hsmigrat 1.0x table", board, cmd, checks, ["pair"])


# The tables a whole next run must give: the new day counted whole; the
# counted part of the kept log not counted again, the call it left open once.
ROTATED = (b'"Ann Lee",5,0,0,0,0,0,0\r\n"Old Timer",9,0,0,0,0,0,0\r\n"Bob Roe",1,0,0,0,0,0,0\r\n'
           b'"Cy Poe",3,0,0,0,0,0,0\r\n')
EDITED = (b'"Ann Lee",5,0,0,0,0,0,0\r\n"Bob Roe",1,0,0,0,0,0,0\r\n"Dee Fox",1,0,0,0,0,0,0\r\n'
          b'"Ed Gray",1,0,0,0,0,0,0\r\n')


def rotate_in_place(board, call):
    """logrotate's copytruncate: the log copied aside and emptied in place,
    then the new day's calls (three drops of one caller)."""
    log = os.path.join(board, "ONE.LOG")
    shutil.copyfile(log, os.path.join(board, "ONE.1"))
    with open(log, "r+b") as f:
        f.truncate(0)
        f.write(call("Cy Poe") * 3)


def edit_table_and_grow(board, call):
    """The sysop deletes a user's line with an editor; the board goes on
    with the log, closing the call it left open."""
    dat = os.path.join(board, "HANGSTAT.DAT")
    lines = open(dat, "rb").read().split(b"\r\n")
    with open(dat, "wb") as f:
        f.write(b"\r\n".join(l for l in lines if not l.startswith(b'"Old Timer"')))
    with open(os.path.join(board, "ONE.LOG"), "ab") as f:
        f.write(b"+ 01 Jun 21:45:02 MAX  Dee Fox off-line. Calls=1\r\n" + call("Ed Gray"))


def msgids(paths):
    """Every MSGID kludge in the files, in order (a list, so repeats show)."""
    out = []
    for p in paths:
        data = read_or_none(p) or b""
        out += re.findall(rb"\x01MSGID: ([^\r\x00\x01]*)", data)
    return out


def repeated_msgid(paths):
    ids = msgids(paths)
    return sorted({i.decode("latin-1") for i in ids if ids.count(i) > 1})


def same_counts(a, b):
    """Whether two tables hold the same users and counts (the warning columns
    may differ only where a warning was posted again)."""
    if a is None or b is None:
        return False
    ra, rb = a.split(b"\r\n"), b.split(b"\r\n")
    if len(ra) != len(rb):
        return False
    for x, y in zip(ra, rb):
        fx, fy = x.split(b","), y.split(b",")
        if fx[:4] != fy[:4]:
            return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--seed", type=int, default=19)
    ap.add_argument("--only", default=None)
    ap.add_argument("--keep", default=None)
    ap.add_argument("--drop", default="", help="leave out recorded calls of these kinds "
                    "(fsync,dsync): a check of the checks, which must then fail")
    ap.add_argument("--drop-call", type=int, default=0, help="leave out the run's Nth commit "
                    "(fsync or directory sync, from 1): the checks must then fail")
    ap.add_argument("--drop-each", action="store_true", help="each run once per commit it "
                    "makes, with that commit left out; a table of which failed, exit 1 when a "
                    "commit can be left out with no state failing")
    args = ap.parse_args()
    if args.drop_each:
        return drop_each(args)
    sim = new_sim(args, args.drop_call)
    print("seed %d%s" % (args.seed, ", quick" if args.quick else ""), flush=True)
    bad = model_self_check(sim.work)
    print("%s model: %s" % ("PASS" if not bad else "FAIL", "; ".join(bad) or
                             "unsynced writes lost, kept and torn; unsynced renames undone"))
    sim.passed += not bad
    sim.failed += bool(bad)
    for name, step in plan_of(sim):
        if args.only and args.only not in name:
            continue
        print("-- " + name, flush=True)
        step()
    shutil.rmtree(sim.work, ignore_errors=True)
    print("%d passed, %d failed" % (sim.passed, sim.failed), flush=True)
    return 0 if sim.failed == 0 else 1


def new_sim(args, drop_call):
    return CrashSim(Tools(args.build), os.path.abspath(args.source), args.quick, args.seed,
                    args.keep and os.path.abspath(args.keep),
                    tuple(k for k in args.drop.split(",") if k), drop_call)


def drop_each(args):
    """Every run once per commit, that commit left out: each must make a
    state fail, or the commit keeps no promise the checks can see."""
    print("seed %d%s, each commit left out in turn" % (args.seed, ", quick" if args.quick else ""),
          flush=True)
    uncaught = 0
    names = new_sim(args, 0)
    shutil.rmtree(names.work, ignore_errors=True)  # only its plan's names are wanted
    for name, _ in plan_of(names):
        if args.only and args.only not in name:
            continue
        n = 1
        while True:
            sim = new_sim(args, n)
            step = dict(plan_of(sim))[name]
            with open(os.devnull, "w") as quiet:
                saved, sys.stdout = sys.stdout, quiet
                try:
                    step()
                finally:
                    sys.stdout = saved
            shutil.rmtree(sim.work, ignore_errors=True)
            if n > len(sim.commits):
                break
            caught = sim.last_failing > 0
            uncaught += not caught
            print("%-20s commit %2d of %2d  %-40s %s" % (
                name, n, len(sim.commits), sim.commits[n - 1],
                "%d states fail" % sim.last_failing if caught else "NOTHING FAILS"), flush=True)
            n += 1
    print("%d commits whose removal no state shows" % uncaught, flush=True)
    return 0 if uncaught == 0 else 1


def plan_of(sim):
    return [
        ("hangstat", sim.hangstat),
        ("hangstat-rotated", lambda: sim.hangstat_marks("hangstat kept log rotated in place",
                                                        rotate_in_place, ROTATED)),
        ("hangstat-edited", lambda: sim.hangstat_marks("hangstat table edited by hand, log grown",
                                                       edit_table_and_grow, EDITED)),
        ("hsmigrat", sim.hsmigrat),
        ("msg-post", lambda: sim.msg_post(3)),
        ("msg-first", lambda: sim.msg_post(0)),
        ("squish-append", lambda: sim.squish("append", 3, 4)),
        ("squish-new-serial", lambda: sim.squish("append, serial file made", 0, 4, serial=False)),
        ("squish-other-writer", lambda: sim.squish(
            "append, another writer before the next post", 3, 4, other_writer=True)),
        ("squish-reuse", lambda: sim.squish("free-frame reuse", 5, 2, delete=(2,))),
        ("squish-purge", lambda: sim.squish("purge to a limit", 5, 3, limit=5)),
        ("squish-replace", lambda: sim.squish("replace", 5, 9, replacing=3)),
        ("squish-delete", lambda: sim.squish("delete", 5, 0, deleting=(2, 4))),
        ("squish-one-handle", sim.squish_one_handle),
    ]


if __name__ == "__main__":
    sys.exit(main())
