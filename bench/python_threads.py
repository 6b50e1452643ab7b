"""How much of pack and unpack runs outside the GIL: the wall time of four
Python threads, each making its own calls, against one thread making all of
them in turn. About 1.0 means the GIL is held throughout; 1/N on N free CPUs
(N up to 4) means none of the work holds it.

    PYTHONPATH=build/python/stage /usr/bin/python3 bench/python_threads.py [ROUNDS]
    taskset -c 0,1 env PYTHONPATH=build/python/stage /usr/bin/python3 bench/python_threads.py

Prints the median of ROUNDS (default 11) of each, and the median of the
rounds' ratios. pack is
given 30,000-byte pieces, under the 32 KiB from which a build of the library
may start helper threads of its own, so that only the four callers' threads
run; unpack is given whole files. Each thread repeats its call often enough
that one round in turn takes some 100 ms.
"""

from __future__ import annotations

import os
import statistics
import sys
from pathlib import Path

import kerv

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python" / "tests"))
from overlap import repeated, timed_both_ways  # noqa: E402

THREADS = 4
PIECE = 30_000
CORPUS = Path(__file__).resolve().parents[1].parent / "shared" / "corpus"
NAMES = ["alice29.txt", "asyoulik.txt", "geo.protodata", "kppkn.gtb"]


def texts() -> list[bytes]:
    """Four corpus files where the corpus is there, else generated texts."""
    if all((CORPUS / n).is_file() for n in NAMES):
        found = [(CORPUS / n).read_bytes() for n in NAMES]
    else:
        found = [(f"{i} the quick brown fox {i * 7919} jumps " * 4000).encode() for i in range(THREADS)]
    return [text[: len(text) // 8 * 8] for text in found]  # whole units: no warning


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    whole = texts()
    cases = [("pack", kerv.pack, [text[:PIECE] for text in whole]), ("unpack", kerv.unpack, [kerv.pack(t) for t in whole])]
    cpus = len(os.sched_getaffinity(0))
    print(f"kerv {kerv.__version__}, {cpus} usable CPUs, {THREADS} threads, medians of {rounds}")
    for name, call, items in cases:
        work, calls = repeated(call, items)
        # Both ways back to back, in alternating order; the ratio is the
        # median of the rounds' own ratios.
        turns, sides = timed_both_ways(work, items, rounds)
        ratio = statistics.median(side / turn for side, turn in zip(sides, turns))
        print(
            f"{name:6s}: {THREADS} x {calls} calls in turn {statistics.median(turns) * 1e3:7.1f} ms, "
            f"on {THREADS} threads {statistics.median(sides) * 1e3:7.1f} ms, ratio {ratio:.2f}"
        )

if __name__ == "__main__":
    main()
