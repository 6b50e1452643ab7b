"""python -m kerv: the kerv command itself, with its options, messages, exit
statuses and ways of writing an output."""

from __future__ import annotations

import os
import pty
import random
import shutil
import signal
import stat
import subprocess
import time
import warnings
from pathlib import Path

import pytest

import kerv
from conftest import PYTHON_M_KERV, python_env

HELLO = b"hello hello hello hello!"  # 24 bytes: whole units
NOTE = b"hello, world\n"  # 13 bytes: 5 are lost
# Incompressible: packs to more than a pipe holds (64 KiB), so a reader that
# goes away always finds the writer still writing.
NOISE = random.Random(30).randbytes(100_000)


def pack_quietly(data: bytes) -> bytes:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kerv.TailWarning)
        return kerv.pack(data)


def make_files(folder: Path) -> Path:
    folder.mkdir(exist_ok=True)
    (folder / "hello.txt").write_bytes(HELLO)
    (folder / "note.txt").write_bytes(NOTE)
    (folder / "hello.cmp").write_bytes(kerv.pack(HELLO))
    (folder / "cut.cmp").write_bytes(kerv.pack(HELLO)[:11])
    (folder / "padded.cmp").write_bytes(kerv.pack(HELLO) + b"\0\0\0\0")
    (folder / "tree").mkdir()
    (folder / "tree" / "inner.txt").write_bytes(HELLO * 3)
    os.chmod(folder / "hello.txt", 0o640)
    os.utime(folder / "hello.txt", ns=(1_000_000_000_000_000_000, 1_500_000_000_123_456_789))
    return folder


def tree_of(folder: Path) -> dict[str, tuple[str, bytes, int]]:
    """Every entry under `folder`: its kind, its bytes (a link's target) and
    its permission bits."""
    found = {}
    for path in sorted(folder.rglob("*")):
        info = path.lstat()
        if path.is_symlink():
            found[str(path.relative_to(folder))] = ("link", os.readlink(path).encode(), 0)
        elif path.is_dir():
            found[str(path.relative_to(folder))] = ("dir", b"", stat.S_IMODE(info.st_mode))
        else:
            found[str(path.relative_to(folder))] = ("file", path.read_bytes(), stat.S_IMODE(info.st_mode))
    return found


def run(command: list[str], cwd: Path, stdin: bytes | None) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run(
        command,
        cwd=cwd,
        input=stdin if stdin is not None else b"",
        capture_output=True,
        env=python_env(),
        timeout=120,
    )


# (arguments, standard input): what a user types most, each run by the kerv
# program and by python -m kerv on copies of the same files.
SAME_AS_KERV: dict[str, tuple[list[str], bytes | None]] = {
    "several-files": (["hello.txt", "note.txt"], None),
    "keep": (["-k", "hello.txt"], None),
    "rm": (["--rm", "hello.txt", "note.txt"], None),
    "decompress": (["-d", "hello.cmp", "padded.cmp"], None),
    "stdout": (["-c", "hello.txt", "note.txt"], None),
    "decompress-stdout": (["-d", "-c", "hello.cmp"], None),
    "dash-in-and-out": (["-"], HELLO),
    "no-file-is-standard-input": ([], NOTE),
    "decompress-dash": (["-d", "-"], kerv.pack(HELLO)),
    "output-named": (["-o", "out", "hello.txt"], None),
    "output-dash": (["-o", "-", "hello.txt"], None),
    "output-exists": (["-o", "note.txt", "hello.txt"], None),
    "output-forced": (["-f", "-o", "note.txt", "hello.txt"], None),
    "own-output": (["-f", "-o", "hello.txt", "hello.txt"], None),
    "test": (["-t", "hello.cmp", "padded.cmp", "cut.cmp"], None),
    "list": (["-l", "hello.cmp", "padded.cmp", "cut.cmp"], None),
    "list-verbose": (["-l", "-v", "hello.cmp"], None),
    "quiet": (["-q", "note.txt"], None),
    "verbose": (["-v", "hello.txt", "-d", "hello.cmp"], None),
    "threads": (["-T", "2", "hello.txt", "note.txt"], None),
    "recursive": (["-r", "tree"], None),
    "directory-without-r": (["tree"], None),
    "damaged": (["-d", "cut.cmp"], None),
    "name-without-suffix": (["-d", "hello.txt"], None),
    "missing": (["absent", "hello.txt"], None),
    "version": (["-V"], None),
    "long-version": (["--version"], None),
    "help": (["--help"], None),
    "unknown-option": (["--bogus", "hello.txt"], None),
    "c-and-o": (["-c", "-o", "x", "hello.txt"], None),
    "o-with-two-inputs": (["-o", "x", "hello.txt", "note.txt"], None),
    "bad-threads": (["-T", "many", "hello.txt"], None),
    "dashes-end-options": (["--", "-d"], None),
}


@pytest.mark.parametrize("case", SAME_AS_KERV)
def test_python_m_kerv_does_what_kerv_does(case: str, tmp_path: Path, kerv_program: Path):
    args, stdin = SAME_AS_KERV[case]
    by_program = run([str(kerv_program), *args], make_files(tmp_path / "program"), stdin)
    by_module = run([*PYTHON_M_KERV, *args], make_files(tmp_path / "module"), stdin)
    assert (by_module.returncode, by_module.stderr.decode(), by_module.stdout) == (
        by_program.returncode,
        by_program.stderr.decode(),
        by_program.stdout,
    )
    assert tree_of(tmp_path / "module") == tree_of(tmp_path / "program")


# The outcomes themselves, where no kerv program is at hand (an installed
# module): (arguments, standard input, status, standard output, the files
# afterwards: bytes, or None where there must be none).
OUTCOMES: dict[str, tuple[list[str], bytes | None, int, bytes, dict[str, bytes | None]]] = {
    "several-files": (
        ["hello.txt", "tree/inner.txt"],
        None,
        0,
        b"",
        {"hello.txt.cmp": kerv.pack(HELLO), "tree/inner.txt.cmp": kerv.pack(HELLO * 3)},
    ),
    "tail-warning": (["note.txt"], None, 2, b"", {"note.txt.cmp": pack_quietly(NOTE)}),
    "dash-packs-standard-input": (["-"], HELLO, 0, kerv.pack(HELLO), {"-.cmp": None}),
    "dash-restores-standard-input": (["-d", "-"], kerv.pack(HELLO), 0, HELLO, {}),
    "rm-removes-the-input": (
        ["--rm", "-d", "hello.cmp"],
        None,
        0,
        b"",
        {"hello": HELLO, "hello.cmp": None},
    ),
    "test-writes-nothing": (["-t", "hello.cmp"], None, 0, b"", {"hello": None}),
    "damaged-input-fails": (["-d", "cut.cmp"], None, 1, b"", {"cut": None}),
    "version": (["-V"], None, 0, f"kerv {kerv.__version__}\n".encode(), {}),
    "usage-error": (["-c", "-o", "x", "hello.txt"], None, 1, b"", {"x": None}),
}


@pytest.mark.parametrize("case", OUTCOMES)
def test_outcomes(case: str, tmp_path: Path, run_kerv):
    args, stdin, status, stdout, after = OUTCOMES[case]
    make_files(tmp_path)
    done = run_kerv(*args, input=stdin)
    assert (done.returncode, done.stdout) == (status, stdout), done.stderr
    for name, content in after.items():
        if content is None:
            assert not (tmp_path / name).exists(), name
        else:
            assert (tmp_path / name).read_bytes() == content, name
    assert not [p.name for p in tmp_path.rglob(".*")]  # no temporary file stays behind


def test_packed_data_goes_to_a_terminal_only_when_forced(tmp_path: Path, run_kerv):
    make_files(tmp_path)
    statuses = []
    for args in (["-c", "hello.txt"], ["-c", "-f", "hello.txt"], ["-d", "-c", "hello.cmp"]):
        main, terminal = pty.openpty()
        try:
            statuses.append(run_kerv(*args, stdout=terminal).returncode)
        finally:
            os.close(terminal)
            os.close(main)
    assert statuses == [1, 0, 0]


def test_undecodable_names_are_passed_as_the_bytes_they_are(tmp_path: Path, run_kerv):
    name = os.fsdecode(b"caf\xe9.txt")  # not UTF-8: a surrogate escape in Python
    (tmp_path / name).write_bytes(HELLO)
    assert run_kerv(name).returncode == 0
    assert (tmp_path / (name + ".cmp")).read_bytes() == kerv.pack(HELLO)


def test_main_runs_in_process_and_gives_back_the_interrupt_handler(tmp_path: Path, monkeypatch):
    from kerv.__main__ import main

    (tmp_path / "hello.txt").write_bytes(HELLO)
    monkeypatch.chdir(tmp_path)
    before = signal.getsignal(signal.SIGINT)
    assert main(["-q", "hello.txt"]) == 0
    assert (tmp_path / "hello.txt.cmp").read_bytes() == kerv.pack(HELLO)
    assert signal.getsignal(signal.SIGINT) is before


# --- Outputs that are not regular files ----------------------------------------
# -f -o onto each: it stays what it was, and gets the bytes where it can.


def test_a_device_is_written_in_place(tmp_path: Path, run_kerv):
    (tmp_path / "hello.txt").write_bytes(HELLO)
    try:
        os.mknod(tmp_path / "nulldev", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device needs root")
    done = run_kerv("-f", "-o", "nulldev", "hello.txt")
    assert (done.returncode, done.stderr) == (0, b"")
    info = os.lstat(tmp_path / "nulldev")
    assert stat.S_ISCHR(info.st_mode) and info.st_rdev == os.makedev(1, 3)


def test_a_fifo_is_written_in_place(tmp_path: Path, run_kerv):
    (tmp_path / "hello.txt").write_bytes(HELLO)
    os.mkfifo(tmp_path / "fifo")
    # Its reader is there first, and the bytes fit in the pipe.
    reader = os.open(tmp_path / "fifo", os.O_RDONLY | os.O_NONBLOCK)
    try:
        done = run_kerv("-f", "-o", "fifo", "hello.txt")
        got = os.read(reader, 1 << 16)
    finally:
        os.close(reader)
    assert (done.returncode, done.stderr) == (0, b"")
    assert stat.S_ISFIFO(os.lstat(tmp_path / "fifo").st_mode)
    assert got == kerv.pack(HELLO)


def test_a_symbolic_link_keeps_its_target(tmp_path: Path, run_kerv):
    (tmp_path / "hello.txt").write_bytes(HELLO)
    (tmp_path / "target").write_bytes(b"older")
    os.symlink("target", tmp_path / "link")
    done = run_kerv("-f", "-o", "link", "hello.txt")
    assert (done.returncode, done.stderr) == (0, b"")
    assert os.readlink(tmp_path / "link") == "target"
    assert (tmp_path / "target").read_bytes() == kerv.pack(HELLO)


# --- Standard output that takes no data: one line, status 1, no traceback -----


def one_line_failure(done: subprocess.CompletedProcess[bytes], reason: str) -> None:
    message = done.stderr.decode()
    assert done.returncode == 1, message
    assert message.count("\n") == 1 and "Traceback" not in message, message
    assert message.startswith("kerv: ") and reason in message, message


@pytest.mark.parametrize(
    "closed, args, reason",
    [(1, ["-c", "noise"], "stdout"), (0, ["-"], "stdin")],
    ids=["stdout", "stdin"],
)
def test_a_closed_standard_stream(closed: int, args: list[str], reason: str, tmp_path: Path):
    (tmp_path / "noise").write_bytes(NOISE)
    done = subprocess.run(
        [*PYTHON_M_KERV, *args],
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        env=python_env(),
        preexec_fn=lambda: os.close(closed),
        timeout=120,
    )
    one_line_failure(done, reason)


def test_standard_output_full(tmp_path: Path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    (tmp_path / "noise").write_bytes(NOISE)
    with open("/dev/full", "wb") as full:
        done = subprocess.run(
            [*PYTHON_M_KERV, "-c", "noise"],
            cwd=tmp_path,
            stdin=subprocess.DEVNULL,
            stdout=full,
            stderr=subprocess.PIPE,
            env=python_env(),
            timeout=120,
        )
    one_line_failure(done, os.strerror(28))  # ENOSPC


def test_a_reader_that_goes_away(tmp_path: Path):
    (tmp_path / "noise").write_bytes(NOISE)
    process = subprocess.Popen(
        [*PYTHON_M_KERV, "-c", "noise"],
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=python_env(),
    )
    assert process.stdout is not None and process.stderr is not None
    process.stdout.close()  # before or while it writes more than the pipe holds
    message = process.stderr.read()
    process.wait(120)
    one_line_failure(
        subprocess.CompletedProcess(process.args, process.returncode, b"", message),
        os.strerror(32),  # EPIPE
    )


# --- Interrupted ------------------------------------------------------------------


def strace_can_delay() -> bool:
    if shutil.which("strace") is None:
        return False
    probe = ["strace", "-f", "-o", "/dev/null", "-e", "inject=getpid:delay_enter=1", "true"]
    return subprocess.run(probe, capture_output=True).returncode == 0


def child_of(pid: int) -> int | None:
    try:
        children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    except OSError:
        return None
    return int(children[0]) if children else None


def test_sigint_while_replacing_removes_the_temporary(tmp_path: Path):
    if not strace_can_delay():
        pytest.skip("strace cannot inject delays here (strace, ptrace)")
    (tmp_path / "noise").write_bytes(NOISE)
    (tmp_path / "noise.cmp").write_bytes(b"older")
    # The run is held for 3 s as it sets the new file's mode: its temporary
    # file is complete by then and not yet renamed.
    delay = ["strace", "-f", "-o", "/dev/null", "-e", "inject=fchmod,chmod,fchmodat:delay_enter=3000000"]
    process = subprocess.Popen(
        [*delay, *PYTHON_M_KERV, "-f", "noise"],
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        env=python_env(),
        # As from an interactive shell: SIGINT not ignored.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    deadline = time.monotonic() + 60
    while not any(p.name.startswith(".") for p in tmp_path.iterdir()):
        assert process.poll() is None and time.monotonic() < deadline, "no temporary file was made"
        time.sleep(0.01)
    traced = child_of(process.pid)
    assert traced is not None
    os.kill(traced, signal.SIGINT)
    _, message = process.communicate(timeout=60)
    assert process.returncode in (130, -signal.SIGINT), message
    assert b"Traceback" not in message, message
    assert sorted(p.name for p in tmp_path.iterdir()) == ["noise", "noise.cmp"]
    assert (tmp_path / "noise.cmp").read_bytes() == b"older"
