"""Restored MB/s of kerv.unpack against the chunked ways to the same bytes:
a Decompressor given the whole file, given 64 KiB of input at a time, and
asked for 64 KiB of output at a time, and kerv.open(...).read() over an
in-memory file. Each call is repeated for about 50 ms a round; the fastest
call of each round counts, and the median over the rounds is printed.

    PYTHONPATH=build/python/stage taskset -c 3 /usr/bin/python3 bench/python_stream.py [ROUNDS]

Uses the corpus's packed files (KERV_CORPUS_DIR, else the setting the build
directory build/ was configured with), or a generated text where there is
none.
"""

from __future__ import annotations

import io
import os
import statistics
import sys
import time
from pathlib import Path
from typing import Callable

import kerv

CHUNK = 64 << 10
def corpus_dir() -> Path:
    """KERV_CORPUS_DIR, else the build's setting of that name (CMakeCache.txt)."""
    if "KERV_CORPUS_DIR" in os.environ:
        return Path(os.environ["KERV_CORPUS_DIR"])
    cache = Path(__file__).resolve().parents[1] / "build" / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text(encoding="utf-8").splitlines():
            if line.startswith("KERV_CORPUS_DIR:"):
                return Path(line.split("=", 1)[1])
    return Path("(KERV_CORPUS_DIR not set)")


CORPUS = corpus_dir()
NAMES = ["alice29.txt", "html", "kppkn.gtb", "fireworks.jpeg"]


def packed_files() -> dict[str, bytes]:
    found = {n: CORPUS / "expected" / f"{n}.cmp" for n in NAMES}
    if all(p.is_file() for p in found.values()):
        return {n: p.read_bytes() for n, p in found.items()}
    print(f"no corpus at {CORPUS}: a generated text", file=sys.stderr)
    text = b"".join(f"{i} the quick brown fox {i * 7919} jumps\n".encode() for i in range(9000))
    return {"generated": kerv.pack(text[: len(text) // 8 * 8])}


def ways(packed: bytes) -> dict[str, Callable[[], object]]:
    def input_chunks() -> None:
        d = kerv.Decompressor()
        for i in range(0, len(packed), CHUNK):
            d.decompress(packed[i : i + CHUNK])

    def output_chunks() -> None:
        d = kerv.Decompressor()
        d.decompress(packed, CHUNK)
        while not d.eof:
            d.decompress(b"", CHUNK)

    return {
        "kerv.unpack": lambda: kerv.unpack(packed),
        "Decompressor, whole file": lambda: kerv.Decompressor().decompress(packed),
        "Decompressor, 64 KiB in": input_chunks,
        "Decompressor, 64 KiB out": output_chunks,
        "kerv.open(BytesIO).read()": lambda: kerv.open(io.BytesIO(packed)).read(),
    }


def fastest_call(call: Callable[[], object]) -> float:
    best = float("inf")
    end = time.perf_counter() + 0.05
    while time.perf_counter() < end:
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    for name, packed in packed_files().items():
        restored = len(kerv.unpack(packed))
        print(f"{name}: {len(packed)} -> {restored} bytes")
        for way, call in ways(packed).items():
            seconds = statistics.median(fastest_call(call) for _ in range(rounds))
            print(f"  {way:28} {restored / seconds / 1e6:8.0f} MB/s")


if __name__ == "__main__":
    main()
