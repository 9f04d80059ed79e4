"""The first trials: many posters at once, every injected fault of a post and
of a hangstat run, and killed posters."""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from harness import (ERROR_LINE, RESULT_LINE, Area, Trials, crashed, fault_points, read_counts,
                     read_or_none, read_settings, run, warning_skipped, write_body)


class CoreTrials(Trials):
    """The runner with the trials of this module as its own steps."""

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
            run([self.tools.areatool, "create", "--squish", base], board)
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
