"""The functions of kerv on small inputs whose results are known, and the
examples its documentation gives."""

from __future__ import annotations

import doctest
import os
import pydoc
import re
import warnings
from pathlib import Path

import pytest

import kerv

REPO = Path(__file__).resolve().parents[2]


def whole_units(data: bytes) -> bytes:
    """What unpack gives back for data: its whole 8-byte units."""
    return data[: len(data) // 8 * 8]


def test_docstring_examples_hold():
    finder = doctest.DocTestFinder()
    tests = [t for t in finder.find(kerv, globs={"kerv": kerv}) if t.examples]
    assert tests, "kerv's docstrings lost their examples"
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for test in tests:
        runner.run(test)
    assert runner.failures == 0


def test_readme_example_runs():
    """The README's Python section: its first python block runs as given."""
    readme = Path(os.environ.get("KERV_README", REPO / "README.md")).read_text(encoding="utf-8")
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    assert blocks, "README.md has no python block"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the example must not lose a tail
        exec(compile(blocks[0], "README.md", "exec"), {})


@pytest.mark.parametrize(
    "data",
    [
        b"",
        b"a",
        b"abc",
        b"abcdefgh",
        b"abcdefghi",
        bytes(4095),
        bytes(4096),
        bytes(4097),
        b"kerv" * 3000,
        bytes(range(256)) * 17,
        bytes(kerv.MAX_INPUT_SIZE - 1),
    ],
    ids=lambda d: f"{len(d)}B",
)
def test_round_trip_restores_whole_units(data: bytes):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kerv.TailWarning)
        packed = kerv.pack(data)
    assert kerv.unpack(packed) == whole_units(data)
    header = kerv.read_header(packed)
    assert header.orig_size == len(whole_units(data)) == header.orig_units * 8
    assert header.packed_size == header.packed_units * 8 <= len(packed)
    assert len(packed) % 4 == 0
    assert len(packed) <= kerv.pack_bound(len(data))


def test_read_header_reads_the_two_big_endian_counts():
    header = kerv.read_header(bytes([0x01, 0x02, 0x00, 0x03]))
    assert header == (0x0102, 3, 0x0102 * 8, 24)
    assert header == kerv.Header(orig_units=258, packed_units=3, orig_size=2064, packed_size=24)
    assert isinstance(header, tuple) and header._fields == (
        "orig_units",
        "packed_units",
        "orig_size",
        "packed_size",
    )


def test_unpack_ignores_bytes_past_the_declared_data():
    packed = kerv.pack(b"12345678" * 4)
    assert kerv.unpack(packed + b"\xff" * 9) == b"12345678" * 4


@pytest.mark.parametrize(
    "n, bound",
    [
        (0, 8),  # the header alone
        (kerv.MAX_INPUT_SIZE, 0),
        (kerv.MAX_INPUT_SIZE + 1, 0),
        (2**70, 0),
    ],
)
def test_pack_bound_at_the_edges(n: int, bound: int):
    assert kerv.pack_bound(n) == bound


def test_pack_bound_refuses_what_is_not_a_size():
    with pytest.raises(ValueError):
        kerv.pack_bound(-1)
    with pytest.raises(TypeError):
        kerv.pack_bound(1.5)  # type: ignore[arg-type]


@pytest.mark.parametrize("threads, error", [(-1, ValueError), (1.5, TypeError), ("2", TypeError)])
def test_threads_must_be_a_count(threads: object, error: type[Exception]):
    with pytest.raises(error):
        kerv.pack(b"12345678", threads=threads)  # type: ignore[arg-type]


def test_any_count_of_threads_gives_the_same_bytes():
    data = b"".join(bytes([i % 251, i % 7, i % 13]) * 5 for i in range(20_000))  # 300,000 bytes
    one = kerv.pack(data)
    assert all(kerv.pack(data, threads=n) == one for n in (0, 2, 12, 2**40))


def test_version_is_the_library_version():
    assert re.fullmatch(r"\d+\.\d+\.\d+", kerv.__version__)
    header = (REPO / "include" / "kerv" / "kerv.h").read_text(encoding="utf-8")
    parts = [
        re.search(rf"#define KERV_VERSION_{p}\s+(\d+)", header).group(1)  # type: ignore[union-attr]
        for p in ("MAJOR", "MINOR", "PATCH")
    ]
    assert kerv.__version__ == ".".join(parts)


@pytest.mark.parametrize("function", [kerv.pack, kerv.unpack, kerv.read_header, kerv.pack_bound])
def test_help_shows_the_docstring(function):
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert function.__doc__ and function.__doc__.split("\n")[0] in text
    assert f"{function.__name__}(" in text  # the signature too
