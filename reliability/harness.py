#!/usr/bin/env python3
"""The harness of the reliability trials: the programs of one build, areas
and their listings, the poster's texts, fault plans and the runner that
counts and reports trials. The trials themselves live in the trials_*.py
modules; trials.py runs them."""

import os
import random
import re
import shutil
import struct
import subprocess
import tempfile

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
    """The programs under trial, areatool and the listing tool, from one build."""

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
            r = run([self.tools.areatool, "create", "--squish", self.path], self.root)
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
            r = run([self.tools.areatool, "check", "--squish", copy.path], scratch)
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


JOURNAL_SLOT = 64 << 10  # the second place of a journal of two
SLOT_FLAG, RETIRED_FLAG = 1, 2


def journal_record(j, at):
    """(version, sequence, flags, ranges, carried) of the valid record at
    `at`, carried being the (offset, bytes) of index bytes it carries."""
    if len(j) < at + 32 or j[at:at + 4] != b"SQJR":
        return None
    version, = struct.unpack_from("<H", j, at + 4)
    seq, ranges, body, flags = struct.unpack_from("<IIII", j, at + 8)
    if len(j) < at + 32 + body:
        return None
    if fnv(j[at:at + 24] + j[at + 32:at + 32 + body]) != struct.unpack_from("<Q", j, at + 24)[0]:
        return None
    carried = []
    if version == 2 and flags & RETIRED_FLAG:
        p = at + 32
        for _ in range(ranges):
            off, n = struct.unpack_from("<II", j, p + 4)
            carried.append((off, j[p + 12:p + 12 + n]))
            p += 12 + n
    return version, seq, flags if version == 2 else 0, ranges, carried


def pending_journal(path):
    """The bytes of a Squish journal whose record names a change still
    pending (a record of ours whose check holds, that has ranges and is no
    finished mark), or whose finished mark carries index records the index
    lacks, else None: the file stays between changes. An old journal holds
    one record; a new one two places, the newest valid record counting."""
    j = read_or_none(path)
    if not j:
        return None
    first = journal_record(j, 0)
    if len(j) >= 6 and j[:4] == b"SQJR" and struct.unpack_from("<H", j, 4)[0] == 2:
        slots = [r for n, r in ((0, first), (1, journal_record(j, JOURNAL_SLOT)))
                 if r and r[0] == 2 and r[2] & SLOT_FLAG == n]
        if not slots:
            return None
        newest = max(slots, key=lambda r: r[1])
        if newest[2] & RETIRED_FLAG:
            index = read_or_none(path[:-len(".sqj")] + ".sqi") or b""
            lacks = any(index[off:off + len(b)] != b for off, b in newest[4])
            return j if lacks else None
        return j if newest[3] else None
    return j if first and first[3] else None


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
