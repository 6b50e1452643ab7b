"""Fixtures shared by the suites: where the corpus is, and a way to run
`python -m kerv` as a user does."""

from __future__ import annotations

import os
import random
import subprocess
import sys
from pathlib import Path

import pytest


# One seed for the run's random cases, shown at the top of every run so
# that a failure can be replayed with KERV_TEST_SEED.
SEED = int(os.environ.get("KERV_TEST_SEED") or random.SystemRandom().randrange(2**32))


def pytest_report_header() -> str:
    return f"random cases: seed {SEED} (KERV_TEST_SEED={SEED} replays them)"


@pytest.fixture
def seed() -> int:
    return SEED


@pytest.fixture(scope="session")
def corpus_dir() -> Path:
    """The build's KERV_CORPUS_DIR, which ctest passes on; tests that need
    it are skipped when it is missing."""
    if "KERV_CORPUS_DIR" not in os.environ:
        pytest.skip("KERV_CORPUS_DIR is not set (ctest sets it from the build's setting)")
    corpus = Path(os.environ["KERV_CORPUS_DIR"])
    if not (corpus / "expected").is_dir():
        pytest.skip(f"no corpus at {corpus} (KERV_CORPUS_DIR)")
    return corpus


# How the suites start `python -m kerv`: the same interpreter and sys.path.
PYTHON_M_KERV = [sys.executable, "-m", "kerv"]


def python_env() -> dict[str, str]:
    return dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))


@pytest.fixture
def run_kerv(tmp_path: Path):
    """Runs `python -m kerv ARGS...` in tmp_path (or `cwd`), standard input
    empty unless `input` is given; returns the finished process (bytes out,
    unless stdout names a descriptor, and err)."""

    def run(
        *args: str,
        stdout: int = subprocess.PIPE,
        input: bytes | None = None,
        cwd: Path | None = None,
    ) -> subprocess.CompletedProcess[bytes]:
        return subprocess.run(
            [*PYTHON_M_KERV, *args],
            cwd=cwd or tmp_path,
            input=input,
            stdin=subprocess.DEVNULL if input is None else None,
            stdout=stdout,
            stderr=subprocess.PIPE,
            env=python_env(),
            timeout=120,
        )

    return run


@pytest.fixture(scope="session")
def kerv_program() -> Path:
    """The `kerv` program of the same build (KERV_PROGRAM, which ctest sets);
    the comparisons with it are skipped without it."""
    program = os.environ.get("KERV_PROGRAM")
    if not program or not os.access(program, os.X_OK):
        pytest.skip("KERV_PROGRAM does not name the kerv program of this build (ctest sets it)")
    return Path(program)
