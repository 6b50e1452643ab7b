"""pack and unpack let other threads run: four threads working side by side
take less wall time than one thread doing the same four calls in turn.

Run apart from the other suites (ctest runs it alone). With the GIL held the
two times are about equal; released, on 2 CPUs, the threads take about half.
The bound leaves room for a machine shared with other work, and each time
is the best of a few tries, since other work only ever adds to a time."""

from __future__ import annotations

import threading
import time
from typing import Callable

import pytest

import kerv
from kerv import _kerv

TRIES = 5
BOUND = 0.8  # threads / in turn; 1.0 or more when the GIL is held


def inputs() -> list[bytes]:
    # Four different texts of about 400 KB, so that each call takes some
    # milliseconds and no two threads share an input.
    return [(f"{i} the quick brown fox {i * 7919} jumps " * 11_000)[: 400_000].encode() for i in range(4)]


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


@pytest.mark.skipif(_kerv.usable_cpus() < 2, reason="fewer than 2 usable CPUs: threads cannot overlap")
@pytest.mark.parametrize("name", ["pack", "unpack"])
def test_threads_overlap(name: str):
    items = inputs()
    if name == "unpack":
        items = [kerv.pack(item) for item in items]
    work = getattr(kerv, name)
    rounds = 1 if name == "pack" else 40  # unpack is some 10 times as fast
    repeat = lambda item: [work(item) for _ in range(rounds)]  # noqa: E731
    turn = min(in_turn(repeat, items) for _ in range(TRIES))
    side = min(side_by_side(repeat, items) for _ in range(TRIES))
    print(f"{name}: 4 calls in turn {turn * 1e3:.1f} ms, on 4 threads {side * 1e3:.1f} ms, ratio {side / turn:.2f}")
    assert side < BOUND * turn, f"threads {side * 1e3:.1f} ms, in turn {turn * 1e3:.1f} ms"
