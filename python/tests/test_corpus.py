"""The corpus against the files Kervcomp writes for it, byte for byte."""

from __future__ import annotations

import warnings
from pathlib import Path

import pytest

import kerv

NAMES = [
    "alice29.txt",
    "asyoulik.txt",
    "fireworks.jpeg",
    "geo.protodata",
    "html",
    "html_x_4",
    "kppkn.gtb",
    "lcet10.txt",
    "paper-100k.pdf",
    "plrabn12.txt",
]


@pytest.mark.parametrize("name", NAMES)
def test_pack_and_unpack_give_the_expected_bytes(corpus_dir: Path, name: str):
    data = (corpus_dir / name).read_bytes()
    expected = (corpus_dir / "expected" / f"{name}.cmp").read_bytes()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kerv.TailWarning)
        assert kerv.pack(data) == expected
        assert kerv.pack(data, threads=12) == expected  # helpers where the CPUs allow
    assert kerv.unpack(expected) == data[: len(data) // 8 * 8]


def test_every_expected_file_is_in_the_table(corpus_dir: Path):
    have = sorted(p.name[: -len(".cmp")] for p in (corpus_dir / "expected").glob("*.cmp"))
    assert have == sorted(NAMES)


def test_the_file_too_large_for_the_format_is_refused(corpus_dir: Path):
    data = (corpus_dir / "urls.10K").read_bytes()
    assert len(data) >= kerv.MAX_INPUT_SIZE
    with pytest.raises(kerv.InputTooLarge):
        kerv.pack(data)
