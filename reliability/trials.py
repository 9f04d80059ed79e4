#!/usr/bin/env python3
"""The reliability trials: many posters at once, injected I/O faults, killed
posters and hostile input. Each trial prints one line of figures and passes
or fails; the last line is "N passed, M failed".

Run through scripts/reliability, which builds the programs first. The
harness is harness.py; the trials are the trials_*.py modules and
bad_input.py, registered in the plan below."""

import argparse
import os
import shutil
import sys
import time

from harness import Tools
from trials_core import CoreTrials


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
    t = CoreTrials(tools, args.quick, seed, args.keep and os.path.abspath(args.keep))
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
    plan += __import__("trials_reading").plan(t)
    plan += __import__("trials_marks").plan(t, args)
    plan += __import__("trials_leftovers").plan(t, args)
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
