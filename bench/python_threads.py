"""How much of pack and unpack runs outside the GIL: the wall time of four
Python threads each making the same calls, against one thread making all of
them in turn. About 1.0 means the GIL is held throughout; 1/N on N free CPUs
means none of the work holds it.

    PYTHONPATH=build/python/stage /usr/bin/python3 bench/python_threads.py [ROUNDS]
    taskset -c 0,1 env PYTHONPATH=build/python/stage /usr/bin/python3 bench/python_threads.py

Prints the median of ROUNDS (default 11) for each, and their ratio.
"""

from __future__ import annotations

import os
import statistics
import sys
import threading
import time
from pathlib import Path

import kerv

THREADS = 4
CORPUS = Path(__file__).resolve().parents[1].parent / "shared" / "corpus"


def inputs() -> list[bytes]:
    """Four corpus files of similar size where the corpus is there, else
    four generated texts of 400 KB."""
    names = ["alice29.txt", "asyoulik.txt", "geo.protodata", "kppkn.gtb"]
    if all((CORPUS / n).is_file() for n in names):
        texts = [(CORPUS / n).read_bytes() for n in names]
        return [text[: len(text) // 8 * 8] for text in texts]  # whole units: no warning
    return [(f"{i} the quick brown fox {i * 7919} jumps " * 11_000)[:400_000].encode() for i in range(THREADS)]


def in_turn(work, items) -> float:
    start = time.perf_counter()
    for item in items:
        work(item)
    return time.perf_counter() - start


def side_by_side(work, items) -> float:
    ready = threading.Barrier(len(items) + 1)
    threads = [threading.Thread(target=lambda i=item: (ready.wait(), work(i))) for item in items]
    for thread in threads:
        thread.start()
    ready.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    packs = inputs()
    files = [kerv.pack(item) for item in packs]
    cpus = len(os.sched_getaffinity(0))
    print(f"kerv {kerv.__version__}, {cpus} usable CPUs, {THREADS} threads, medians of {rounds}")
    for name, work, items in [("pack", kerv.pack, packs), ("unpack", kerv.unpack, files)]:
        turn = statistics.median(in_turn(work, items) for _ in range(rounds))
        side = statistics.median(side_by_side(work, items) for _ in range(rounds))
        print(f"{name:6s}: in turn {turn * 1e3:7.2f} ms, threads {side * 1e3:7.2f} ms, ratio {side / turn:.2f}")


if __name__ == "__main__":
    main()
