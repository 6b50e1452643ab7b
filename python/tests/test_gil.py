"""pack and unpack let other threads run: four threads working side by side
take less wall time than one thread doing the same four calls in turn.

Run apart from the other suites (ctest runs it alone). With the GIL held the
two times are about equal; released, on 2 CPUs, the threads take about half.
The bound leaves room for a machine shared with other work, and the ratio
is the median of a few tries."""

from __future__ import annotations

import random
import statistics
from concurrent.futures import ThreadPoolExecutor

import pytest

import kerv
from kerv import _kerv
from overlap import repeated, timed_both_ways

TRIES = 7
BOUND = 0.8  # threads / in turn; 1.0 or more when the GIL is held


def inputs(size: int) -> list[bytes]:
    """Four different texts of random words, one for each thread."""
    texts = []
    for seed in range(4):
        rng = random.Random(seed)
        words = [bytes(rng.choices(b"etaoinshrdlu ", k=rng.randrange(2, 9))) for _ in range(300)]
        texts.append(b" ".join(rng.choices(words, k=size))[:size])
    return texts


@pytest.mark.skipif(_kerv.usable_cpus() < 2, reason="fewer than 2 usable CPUs: threads cannot overlap")
# pack's inputs stay under 32 KiB, where the library works on the calling
# thread alone whatever its build; unpack's are larger, so that the time
# is the library's and not the call's.
@pytest.mark.parametrize("name, size", [("pack", 30_000), ("unpack", 480_000)])
def test_threads_overlap(name: str, size: int):
    items = inputs(size)
    if name == "unpack":
        items = [kerv.pack(item) for item in items]
    work, _ = repeated(getattr(kerv, name), items)
    turns, sides = timed_both_ways(work, items, TRIES)
    ratios = [side / turn for side, turn in zip(sides, turns)]
    ratio = statistics.median(ratios)
    shown = ", ".join(f"{r:.2f}" for r in ratios)
    print(f"{name}: threads / in turn {shown}; median {ratio:.2f}")
    assert ratio < BOUND, f"threads / in turn: {shown}"

def test_threads_give_the_bytes_one_thread_gives():
    items = inputs(30_000) + inputs(200_000)
    with ThreadPoolExecutor(max_workers=len(items)) as pool:
        packed = list(pool.map(kerv.pack, items * 4))
        restored = list(pool.map(kerv.unpack, packed))
    assert packed == [kerv.pack(item) for item in items] * 4
    assert restored == items * 4
