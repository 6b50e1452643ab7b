"""Every error kerv raises, the tail warning, and strict."""

from __future__ import annotations

import random
import warnings

import pytest

import kerv

EIGHT = b"12345678" * 8
PACKED = kerv.pack(EIGHT)
PACKED_SIZE = kerv.read_header(PACKED).packed_size

# (what is called, the input, the error, the status name its message starts with)
ERROR_CASES = [
    ("pack", bytes(kerv.MAX_INPUT_SIZE), kerv.InputTooLarge, "input_too_large"),
    ("pack", bytes(kerv.MAX_INPUT_SIZE + 8), kerv.InputTooLarge, "input_too_large"),
    # Incompressible data well under the input limit packs to more than the
    # header can count.
    ("pack", random.Random(16).randbytes(480_000), kerv.OutputTooLarge, "output_too_large"),
    ("unpack", b"", kerv.NoHeader, "no_header"),
    ("unpack", b"\x00\x01\x00", kerv.NoHeader, "no_header"),
    ("read_header", b"\x00\x01\x00", kerv.NoHeader, "no_header"),
    ("unpack", PACKED[: PACKED_SIZE - 1], kerv.Truncated, "truncated"),
    # A header declaring one unit of data and no groups: 8 bytes, all there,
    # but the flag byte the data needs lies past the end.
    ("unpack", b"\x00\x01\x00\x01\x00\x00\x00\x00", kerv.DataEndsEarly, "data_ends_early"),
    # A real file whose declared data is raised past what its groups hold.
    ("unpack", b"\x01\x00" + PACKED[2:], kerv.DataEndsEarly, "data_ends_early"),
]


@pytest.mark.parametrize(
    "function, data, error, status",
    ERROR_CASES,
    ids=[f"{c[0]}-{c[3]}-{len(c[1])}B" for c in ERROR_CASES],
)
def test_each_status_raises_its_error(function, data, error, status):
    with pytest.raises(error) as raised:
        getattr(kerv, function)(data)
    assert type(raised.value) is error
    assert isinstance(raised.value, kerv.Error) and isinstance(raised.value, ValueError)
    assert str(raised.value).startswith(f"{status}: ")
    assert str(len(data)) in str(raised.value)


def test_truncated_names_the_declared_size():
    message = f"^truncated: {PACKED_SIZE - 1} bytes; its header declares {PACKED_SIZE}$"
    with pytest.raises(kerv.Truncated, match=message):
        kerv.unpack(PACKED[: PACKED_SIZE - 1])


def test_every_error_class_is_raised_by_some_case():
    raised = {case[2] for case in ERROR_CASES}
    public = {
        value
        for value in vars(kerv).values()
        if isinstance(value, type) and issubclass(value, kerv.Error) and value is not kerv.Error
    }
    assert public == raised


@pytest.mark.parametrize("size, tail", [(1, 1), (7, 7), (13, 5), (4097, 1), (65535, 7)])
def test_a_lost_tail_warns_with_its_count(size: int, tail: int):
    with pytest.warns(kerv.TailWarning) as caught:
        packed = kerv.pack(bytes(size))
    assert len(caught) == 1
    warning = caught[0]
    assert issubclass(warning.category, UserWarning)
    assert f"the last {tail} of {size} bytes" in str(warning.message)
    assert warning.filename == __file__  # it points at the caller, not at kerv
    assert len(kerv.unpack(packed)) == size - tail


@pytest.mark.parametrize("size", [0, 8, 4096])
def test_whole_units_pack_without_a_warning_even_when_strict(size: int):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert kerv.pack(bytes(size), strict=True) == kerv.pack(bytes(size))


def test_strict_raises_for_a_lost_tail():
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # and warns nothing besides
        with pytest.raises(kerv.Error, match="the last 3 of 11 bytes") as raised:
            kerv.pack(b"hello world", strict=True)
    assert type(raised.value) is kerv.Error


def test_errors_of_the_library_come_before_the_tail():
    with pytest.raises(kerv.InputTooLarge):
        kerv.pack(bytes(kerv.MAX_INPUT_SIZE + 1), strict=True)
