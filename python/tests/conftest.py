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


@pytest.fixture
def run_kerv(tmp_path: Path):
    """Runs `python -m kerv ARGS...` in tmp_path with the same interpreter and
    sys.path as the tests, standard input empty; returns the finished process
    (bytes out, unless stdout names a descriptor, and err)."""

    def run(*args: str, stdout: int = subprocess.PIPE) -> subprocess.CompletedProcess[bytes]:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        return subprocess.run(
            [sys.executable, "-m", "kerv", *args],
            cwd=tmp_path,
            stdin=subprocess.DEVNULL,
            stdout=stdout,
            stderr=subprocess.PIPE,
            env=env,
            timeout=120,
        )

    return run
