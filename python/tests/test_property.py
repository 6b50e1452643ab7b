"""A seeded round trip over random sizes and contents. The seed is shown at
the top of the run and in each failure; KERV_TEST_SEED=N replays a run."""

from __future__ import annotations

import random
import warnings

import kerv

ROUNDS = 150


def sample(rng: random.Random, size: int) -> bytes:
    """Random data of one of the shapes the encoder treats differently."""
    shape = rng.randrange(4)
    if shape == 0:
        return rng.randbytes(size)  # incompressible
    if shape == 1:
        return bytes(rng.choices(b"ab", k=size))  # short matches everywhere
    if shape == 2:
        return bytes([rng.randrange(256)]) * size  # one long run
    words = [rng.randbytes(rng.randrange(1, 20)) for _ in range(rng.randrange(1, 30))]
    return b"".join(rng.choices(words, k=size))[:size]  # words of up to 19 bytes


def test_random_round_trips(seed: int):
    rng = random.Random(seed)
    for round_ in range(ROUNDS):
        # Most sizes small, where the edges are; some up to the limit.
        size = rng.choice([rng.randrange(64), rng.randrange(20_000), rng.randrange(kerv.MAX_INPUT_SIZE)])
        data = sample(rng, size)
        where = f"seed {seed}, round {round_}, {size} bytes"
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                packed = kerv.pack(data, threads=rng.choice([0, 1, 2, 12]))
            except kerv.OutputTooLarge:
                assert size > 400_000, where  # only large incompressible data
                continue
        assert len(caught) == (1 if size % 8 else 0), where
        assert len(packed) <= kerv.pack_bound(size), where
        assert kerv.unpack(packed) == data[: size // 8 * 8], where
