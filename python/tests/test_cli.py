"""python -m kerv: the files it writes, its messages and its exit statuses."""

from __future__ import annotations

import os
import pty
import warnings
from pathlib import Path

import pytest

import kerv

HELLO = b"hello hello hello hello!"  # 24 bytes: whole units
NOTE = b"hello, world\n"  # 13 bytes: 5 are lost
HEADING = f"{'compressed':>12} {'restored':>12} {'ratio':>7} {'exact':>5}  name\n"


def pack_quietly(data: bytes) -> bytes:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kerv.TailWarning)
        return kerv.pack(data)


def listing(size: int, restored: int, exact: str, name: str) -> str:
    return HEADING + f"{size:12d} {restored:12d} {restored / size:7.3f} {exact:>5}  {name}\n"


@pytest.fixture
def files(tmp_path: Path) -> Path:
    (tmp_path / "hello.txt").write_bytes(HELLO)
    (tmp_path / "note.txt").write_bytes(NOTE)
    (tmp_path / "hello.cmp").write_bytes(kerv.pack(HELLO))
    (tmp_path / "cut.cmp").write_bytes(kerv.pack(HELLO)[:11])
    (tmp_path / "padded.cmp").write_bytes(kerv.pack(HELLO) + b"\0\0\0\0")
    os.chmod(tmp_path / "hello.txt", 0o640)
    os.utime(tmp_path / "hello.txt", ns=(1_000_000_000_000_000_000, 1_500_000_000_123_456_789))
    return tmp_path


# (arguments, exit status, stdout, stderr, {file: bytes it must hold afterwards,
# or None where it must not exist})
CASES: dict[str, tuple[list[str], int, bytes, str, dict[str, bytes | None]]] = {
    "pack": (["hello.txt"], 0, b"", "", {"hello.txt.cmp": kerv.pack(HELLO)}),
    "pack-o": (["-o", "x", "hello.txt"], 0, b"", "", {"x": kerv.pack(HELLO)}),
    "pack-c": (["-c", "hello.txt"], 0, kerv.pack(HELLO), "", {"hello.txt.cmp": None}),
    "unpack": (["-d", "hello.cmp"], 0, b"", "", {"hello": HELLO}),
    "unpack-o": (["-d", "-o", "y", "padded.cmp"], 0, b"", "", {"y": HELLO}),
    "unpack-c": (["-d", "-c", "hello.cmp"], 0, HELLO, "", {"hello": None}),
    "tail-warning": (
        ["note.txt"],
        2,
        b"",
        "kerv: note.txt: warning: the last 5 of 13 bytes will not come back from unpack:"
        " the format keeps whole 8-byte units\n",
        {"note.txt.cmp": pack_quietly(NOTE)},
    ),
    "unpack-needs-the-suffix": (
        ["-d", "hello.txt"],
        1,
        b"",
        "kerv: hello.txt: the name does not end in .cmp; give -o OUT or -c\n",
        {"hello": None},
    ),
    "output-exists": (
        ["-o", "note.txt", "hello.txt"],
        1,
        b"",
        "kerv: note.txt: already exists; -f replaces it\n",
        {"note.txt": NOTE},
    ),
    "output-replaced-with-f": (["-f", "-o", "note.txt", "hello.txt"], 0, b"", "", {"note.txt": kerv.pack(HELLO)}),
    "damaged": (
        ["-d", "cut.cmp"],
        1,
        b"",
        "kerv: cut.cmp: truncated: 11 bytes; its header declares 16\n",
        {"cut": None},
    ),
    "missing-input": (["absent"], 1, b"", "kerv: absent: No such file or directory\n", {"absent.cmp": None}),
    "list-exact": (["-l", "hello.cmp"], 0, listing(len(kerv.pack(HELLO)), 24, "yes", "hello.cmp").encode(), "", {}),
    "list-not-exact": (
        ["-l", "padded.cmp"],
        0,
        listing(len(kerv.pack(HELLO)) + 4, 24, "no", "padded.cmp").encode(),
        "",
        {},
    ),
    "list-damaged": (
        ["-l", "cut.cmp"],
        1,
        HEADING.encode(),
        "kerv: cut.cmp: truncated: 11 bytes; its header declares 16\n",
        {},
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_command(case: str, files: Path, run_kerv):
    args, status, stdout, stderr, after = CASES[case]
    done = run_kerv(*args)
    assert (done.returncode, done.stdout, done.stderr.decode()) == (status, stdout, stderr)
    for name, content in after.items():
        if content is None:
            assert not (files / name).exists(), name
        else:
            assert (files / name).read_bytes() == content, name
    leftovers = [p.name for p in files.iterdir() if p.name.startswith(".")]
    assert leftovers == []  # no temporary file stays behind


def test_an_output_keeps_the_mode_and_time_of_its_input(files: Path, run_kerv):
    assert run_kerv("hello.txt").returncode == 0
    source, made = os.stat(files / "hello.txt"), os.stat(files / "hello.txt.cmp")
    assert (made.st_mode & 0o7777, made.st_mtime_ns) == (0o640, source.st_mtime_ns)


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["-d", "-l", "hello.cmp"],
        ["-c", "-o", "x", "hello.txt"],
        ["-l", "-o", "x", "hello.cmp"],
        ["--bogus", "hello.txt"],
    ],
    ids=["no-file", "d-and-l", "c-and-o", "l-and-o", "unknown-option"],
)
def test_a_usage_error_exits_with_1(args: list[str], files: Path, run_kerv):
    done = run_kerv(*args)
    assert done.returncode == 1 and done.stdout == b""
    assert done.stderr.startswith(b"usage: python -m kerv")
    assert sorted(p.name for p in files.iterdir()) == sorted(
        ["hello.txt", "note.txt", "hello.cmp", "cut.cmp", "padded.cmp"]
    )


@pytest.mark.parametrize(
    "args, status, stderr",
    [
        (["-c", "hello.txt"], 1, b"kerv: hello.txt: packed data is not written to a terminal; -f writes it\n"),
        (["-c", "-f", "hello.txt"], 0, b""),
        (["-d", "-c", "hello.cmp"], 0, b""),  # restored data may go to a terminal
    ],
    ids=["refused", "forced", "restored"],
)
def test_packed_data_goes_to_a_terminal_only_when_forced(args, status, stderr, files: Path, run_kerv):
    main, terminal = pty.openpty()
    try:
        done = run_kerv(*args, stdout=terminal)
    finally:
        os.close(terminal)
        os.close(main)
    assert (done.returncode, done.stderr) == (status, stderr)
