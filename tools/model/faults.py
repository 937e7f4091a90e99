#!/usr/bin/env python3
"""The comparer must fail when the tool and the model disagree.

    python3 tools/model/faults.py --tool /path/to/tarvex --seeds 0-199

Each deliberate fault of the model (TARVEX_MODEL_FAULT: a strict test made loose, a limit one
off) must make at least one seed of the set disagree with the tool; seeds are tried in order
and the first disagreement ends the fault's search. The comparer's own checks of standard
error, standard output and files are then fed pairs that differ in one way each.
Exits 1 if any fault goes unseen or any pair passes as equal.
"""

import argparse
import contextlib
import io
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scenarios as S  # noqa: E402

# Each is a small change of the model at a boundary the scenarios are built to reach.
FAULTS = ["persist-edge", "gap-limit", "contaminant-edge", "rt-edge", "exact-edge", "wide-edge",
          "duplicate-tie", "progress-round"]


def first_catching_seed(fault, tool, seeds, timeout):
    os.environ["TARVEX_MODEL_FAULT"] = fault
    try:
        for seed in seeds:
            with contextlib.redirect_stdout(io.StringIO()):
                agreed = S.check_seed(seed, tool, None, False, timeout)
            if not agreed:
                return seed
        return None
    finally:
        del os.environ["TARVEX_MODEL_FAULT"]


def comparer_misses():
    """Pairs that differ in one way each; returns those the comparer calls equal."""
    err = b"Error! Problem reading file 'data.ms2'.\n"
    cases = [
        ("stderr: a line that is no message", S.compare_stderr(b"", b"Reading data.ms2\n")),
        ("stderr: the tool reports no error", S.compare_stderr(err, b"Warning: odd line\n")),
        ("stderr: the tool reports an error the model has not", S.compare_stderr(b"", err)),
        ("stderr: the file the model names is not named",
         S.compare_stderr(err, b"Error! Problem reading file 'other.ms2'.\n")),
        ("stdout: one digit", S.compare_stdout(b"Persistent PIDs: 12\n", b"Persistent PIDs: 13\n")),
        ("stdout: a line more", S.compare_stdout(b"a\n", b"a\nb\n")),
        ("file: one byte", S.compare_file("pos.bms2", b"\x00\x01\x02", b"\x00\x01\x03")),
        ("file: one line", S.compare_file("pos.ms2", b"S\t1\t1\n1 2\n", b"S\t1\t1\n1 3\n")),
        ("file: missing in the tool's run", S.compare_file("neg.ms2", b"", None)),
        ("file: made by the tool only", S.compare_file("neg.ms2", None, b"")),
    ]
    return [name for name, diff in cases if not diff]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", required=True, help="path of the tarvex executable")
    ap.add_argument("--seeds", default="0-199")
    ap.add_argument("--timeout", type=float, default=120)
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    seeds = S.parse_seeds(a.seeds)
    failed = False
    for fault in FAULTS:
        seed = first_catching_seed(fault, tool, seeds, a.timeout)
        if seed is None:
            print("fault %s: no seed of %s disagrees" % (fault, a.seeds))
            failed = True
        else:
            print("fault %s: seed %d disagrees" % (fault, seed))
    for name in comparer_misses():
        print("comparer: %s passes as equal" % name)
        failed = True
    print("the comparer misses a disagreement" if failed else "every fault is caught")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
