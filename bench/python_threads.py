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
import threading
import time
from pathlib import Path
from typing import Callable

import kerv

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


def in_turn(work: Callable[[bytes], object], items: list[bytes]) -> float:
    start = time.perf_counter()
    for item in items:
        work(item)
    return time.perf_counter() - start


def side_by_side(work: Callable[[bytes], object], items: list[bytes]) -> float:
    ready = threading.Barrier(len(items) + 1)
    threads = [threading.Thread(target=lambda i=item: (ready.wait(), work(i))) for item in items]
    for thread in threads:
        thread.start()
    ready.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


def repeated(call: Callable[[bytes], object], items: list[bytes]) -> tuple[Callable[[bytes], object], int]:
    rounds = 1
    while in_turn(lambda item: [call(item) for _ in range(rounds)], items) < 0.1:
        rounds *= 2
    return (lambda item: [call(item) for _ in range(rounds)]), rounds


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    whole = texts()
    cases = [("pack", kerv.pack, [text[:PIECE] for text in whole]), ("unpack", kerv.unpack, [kerv.pack(t) for t in whole])]
    cpus = len(os.sched_getaffinity(0))
    print(f"kerv {kerv.__version__}, {cpus} usable CPUs, {THREADS} threads, medians of {rounds}")
    for name, call, items in cases:
        work, calls = repeated(call, items)
        # Both ways back to back, in alternating order, so that other work on
        # the machine weighs on both alike; the ratio is the median of the
        # rounds' own ratios.
        turns, sides = [], []
        for attempt in range(rounds):
            if attempt % 2:
                sides.append(side_by_side(work, items))
                turns.append(in_turn(work, items))
            else:
                turns.append(in_turn(work, items))
                sides.append(side_by_side(work, items))
        ratio = statistics.median(side / turn for side, turn in zip(sides, turns))
        print(
            f"{name:6s}: {THREADS} x {calls} calls in turn {statistics.median(turns) * 1e3:7.1f} ms, "
            f"on {THREADS} threads {statistics.median(sides) * 1e3:7.1f} ms, ratio {ratio:.2f}"
        )

if __name__ == "__main__":
    main()
