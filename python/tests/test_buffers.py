"""Every kind of buffer gives the bytes it holds; nothing else is taken."""

from __future__ import annotations

import array
import mmap
from pathlib import Path

import pytest

import kerv

DATA = b"buffers of every kind, " * 40  # 920 bytes: whole units
PACKED = kerv.pack(DATA)


def file_mmap(data: bytes, folder: Path) -> mmap.mmap:
    path = folder / "data"
    path.write_bytes(data)
    with open(path, "rb") as stream:
        return mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ)


# Each maker turns bytes into another object over the same bytes in memory order.
KINDS = {
    "bytes": lambda d, _: bytes(d),
    "bytearray": lambda d, _: bytearray(d),
    "memoryview": lambda d, _: memoryview(d),
    "memoryview-slice": lambda d, _: memoryview(b"xx" + d + b"yyy")[2:-3],
    "memoryview-2d": lambda d, _: memoryview(d).cast("B", (len(d) // 8, 8)),
    "memoryview-readonly-bytearray": lambda d, _: memoryview(bytearray(d)).toreadonly(),
    "mmap": lambda d, folder: file_mmap(d, folder),
    "array-B": lambda d, _: array.array("B", d),
    "array-I": lambda d, _: array.array("I", d[: len(d) // 4 * 4]),
}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("function, data", [("pack", DATA), ("unpack", PACKED), ("read_header", PACKED)])
def test_each_kind_gives_what_its_bytes_give(kind, function, data, tmp_path):
    buffer = KINDS[kind](data, tmp_path)
    expected = getattr(kerv, function)(memoryview(buffer).tobytes())
    assert getattr(kerv, function)(buffer) == expected
    if function == "pack":
        assert kerv.unpack(expected) == memoryview(buffer).tobytes()


def test_an_mmap_can_close_once_kerv_is_done(tmp_path):
    mapped = file_mmap(PACKED, tmp_path)
    assert kerv.unpack(mapped) == DATA
    mapped.close()  # kerv let go of the buffer it took


STRIDED = [
    memoryview(DATA)[::2],
    memoryview(DATA).cast("B", (len(DATA) // 8, 8))[::2],
    memoryview(DATA)[::-1],
]


@pytest.mark.parametrize("function", ["pack", "unpack", "read_header"])
@pytest.mark.parametrize("data", STRIDED, ids=["every-second", "every-second-row", "reversed"])
def test_a_strided_buffer_is_a_type_error(function, data):
    with pytest.raises(TypeError, match="contiguous"):
        getattr(kerv, function)(data)


@pytest.mark.parametrize("function", ["pack", "unpack", "read_header"])
@pytest.mark.parametrize("data", ["text", 8, None, [1, 2, 3], iter(b"abc")], ids=repr)
def test_what_has_no_buffer_is_a_type_error(function, data):
    with pytest.raises(TypeError):
        getattr(kerv, function)(data)


@pytest.mark.parametrize(
    "function, data, view",
    [
        ("pack", bytearray(DATA), lambda b: b),
        ("unpack", bytearray(PACKED), lambda b: b),
        ("pack", bytearray(kerv.MAX_INPUT_SIZE), lambda b: b),  # InputTooLarge
        ("unpack", bytearray(PACKED[:5]), lambda b: b),  # Truncated
        ("read_header", bytearray(b"ab"), lambda b: b),  # NoHeader
        ("pack", bytearray(DATA), lambda b: memoryview(b)[::2]),  # TypeError
    ],
    ids=["pack", "unpack", "input-too-large", "truncated", "no-header", "strided"],
)
def test_the_buffer_is_let_go_after_every_outcome(function, data, view):
    # A bytearray cannot be resized while a buffer of it is held.
    try:
        getattr(kerv, function)(view(data))
    except (kerv.Error, TypeError):
        pass
    data.extend(b"12345678")
