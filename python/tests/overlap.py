"""Timing of calls made side by side on threads against the same calls in
turn on one thread: how much of a call runs outside the GIL. Shared by the
GIL test and bench/python_threads.py."""

from __future__ import annotations

import threading
import time
from typing import Callable

Work = Callable[[bytes], object]


def in_turn(work: Work, items: list[bytes]) -> float:
    start = time.perf_counter()
    for item in items:
        work(item)
    return time.perf_counter() - start


def side_by_side(work: Work, items: list[bytes]) -> float:
    ready = threading.Barrier(len(items) + 1)
    threads = [threading.Thread(target=lambda i=item: (ready.wait(), work(i))) for item in items]
    for thread in threads:
        thread.start()
    ready.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


def repeated(call: Work, items: list[bytes]) -> tuple[Work, int]:
    """call, made often enough that the items take some 100 ms in turn, and
    how many times that is."""
    rounds = 1
    while in_turn(lambda item: [call(item) for _ in range(rounds)], items) < 0.1:
        rounds *= 2
    return (lambda item: [call(item) for _ in range(rounds)]), rounds


def timed_both_ways(work: Work, items: list[bytes], tries: int) -> tuple[list[float], list[float]]:
    """The times in turn and side by side of `tries` tries. Each try times
    both ways back to back, in alternating order, so that other work on the
    machine, which comes and goes, weighs on both alike."""
    turns, sides = [], []
    for attempt in range(tries):
        if attempt % 2:
            sides.append(side_by_side(work, items))
            turns.append(in_turn(work, items))
        else:
            turns.append(in_turn(work, items))
            sides.append(side_by_side(work, items))
    return turns, sides
