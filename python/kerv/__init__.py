"""Pack data into the Kerv compressed file format and unpack it again.

The bytes are those of Kervcomp: ``pack`` gives the file it writes, and
``unpack`` restores what Kervdec restores. The format counts whole 8-byte
units, so the last ``len(data) % 8`` bytes never come back; ``pack`` warns
with ``TailWarning`` when that happens, or raises with ``strict=True``.

>>> import kerv
>>> packed = kerv.pack(b"hello hello hello hello!")
>>> kerv.unpack(packed)
b'hello hello hello hello!'
>>> kerv.read_header(packed)
Header(orig_units=3, packed_units=2, orig_size=24, packed_size=16)

Every function takes any object with the buffer protocol (bytes, bytearray,
memoryview, mmap, array.array, ...) as long as it is C-contiguous, and lets
other Python threads run while it works.
"""

from __future__ import annotations

# Imports go by private names, so that dir(kerv) and completion show only
# what the module offers.
import operator as _operator
import typing as _typing
import warnings as _warnings

from . import _kerv

if _typing.TYPE_CHECKING:
    from typing import SupportsIndex

    # Any object with the buffer protocol, as type checkers name it.
    from _typeshed import ReadableBuffer as Buffer

__all__ = [
    "DataEndsEarly",
    "Decompressor",
    "Error",
    "Header",
    "InputTooLarge",
    "KervFile",
    "MAX_INPUT_SIZE",
    "NoHeader",
    "OutputTooLarge",
    "TailWarning",
    "Truncated",
    "open",
    "pack",
    "pack_bound",
    "read_header",
    "unpack",
]

__version__: str = _kerv.VERSION

MAX_INPUT_SIZE: int = _kerv.MAX_INPUT_SIZE
"""Inputs of this many bytes or more cannot be described by the header."""

_UNIT = 8  # the header counts whole units of this many bytes
_MOST_THREADS = 2**32 - 1  # what a C unsigned holds; the library lowers it further


class Error(ValueError):
    """Data the library refuses; the subclasses say why, and each message
    begins with the library's name of the status, e.g. ``truncated: ...``.
    ``pack(data, strict=True)`` raises this class itself for a lost tail."""


class InputTooLarge(Error):
    """pack: the data has MAX_INPUT_SIZE bytes or more."""


class OutputTooLarge(Error):
    """pack: the packed file would be too large for its header to count
    (incompressible data of about 466,000 bytes or more)."""


class NoHeader(Error):
    """unpack, read_header: fewer than the 4 bytes that hold the sizes."""


class Truncated(Error):
    """unpack: shorter than the packed size its header declares."""


class DataEndsEarly(Error):
    """unpack: a flag byte or item still needed lies past the end: the header
    declares more than the groups hold, or the file is damaged."""


class TailWarning(UserWarning):
    """pack: the last len(data) % 8 bytes will not come back from unpack."""


class Header(_typing.NamedTuple):
    """The two size fields of a packed file's header, and the bytes they count."""

    orig_units: int
    packed_units: int
    orig_size: int
    packed_size: int


for _field, _doc in {
    "orig_units": "The restored size in 8-byte units.",
    "packed_units": "Header plus groups in 8-byte units, rounded down.",
    "orig_size": "orig_units * 8: exactly the bytes unpack restores.",
    "packed_size": "packed_units * 8: the file is at least this long.",
}.items():
    getattr(Header, _field).__doc__ = _doc  # what help(kerv.Header) shows
del _field, _doc


# The library's status names and the errors that stand for them.
_ERRORS: dict[str, type[Exception]] = {
    "input_too_large": InputTooLarge,
    "output_too_large": OutputTooLarge,
    "no_header": NoHeader,
    "truncated": Truncated,
    "data_ends_early": DataEndsEarly,
    "no_memory": MemoryError,
}


def _error(status: str, detail: str) -> Exception:
    # Statuses this module never provokes (a too small output, a bad
    # argument) would be its own fault; they still come out as kerv.Error.
    return _ERRORS.get(status, Error)(f"{status}: {detail}")


def _size(data: Buffer) -> int:
    with memoryview(data) as view:
        return view.nbytes


def pack(data: Buffer, *, strict: bool = False, threads: SupportsIndex = 1) -> bytes:
    """Return the packed file of ``data``: header, groups and padding, the
    bytes Kervcomp writes.

    ``data`` is any C-contiguous object with the buffer protocol; anything
    else, and a strided buffer, is a TypeError. When its length is not a
    multiple of 8, the last ``len % 8`` bytes will not come back from
    ``unpack``: ``pack`` issues a ``TailWarning`` saying how many, or with
    ``strict=True`` raises ``kerv.Error`` instead.

    ``threads`` is the most threads the call may use, its own included
    (0 or 1: the calling thread alone, the default). More are taken only
    as the CPUs the process may use and the size of the data allow (one
    for every 16 KiB, at most 12), are started for the call and joined
    before it returns; the bytes are the same whatever the number.

    Raises ``InputTooLarge`` for MAX_INPUT_SIZE bytes or more and
    ``OutputTooLarge`` where the header could not count the packed size.
    The GIL is released while the data is packed.

    >>> kerv.pack(b"abcabcab").hex()
    '000100010000000007616263eef2f2f2'
    """
    return _pack(data, strict, threads)


def _pack(data: Buffer, strict: bool, threads: SupportsIndex) -> bytes:
    # pack's work, for pack and for the files kerv.open writes: the tail
    # warning names the line that called either.
    threads = _operator.index(threads)
    if threads < 0:
        raise ValueError(f"pack: threads cannot be negative, not {threads}")
    status, packed = _kerv.pack(data, min(threads, _MOST_THREADS))
    size = _size(data)
    if packed is None:
        if status == "input_too_large":
            raise _too_large(size)
        elif status == "output_too_large":
            detail = f"{size} bytes pack to more than the header can count"
        else:
            detail = f"packing {size} bytes"
        raise _error(status, detail)
    tail = size % _UNIT
    if tail:
        message = (
            f"the last {tail} of {size} bytes will not come back from unpack: "
            f"the format keeps whole {_UNIT}-byte units"
        )
        if strict:
            raise Error(message)
        _warnings.warn(message, TailWarning, stacklevel=3)
    return packed


def _too_large(size: int) -> Exception:
    return _error("input_too_large", f"{size} bytes; the format holds fewer than {MAX_INPUT_SIZE}")


def unpack(data: Buffer) -> bytes:
    """Return the data a packed file restores: ``read_header(data).orig_size``
    bytes, as Kervdec writes them.

    ``data`` is any C-contiguous object with the buffer protocol. Raises
    ``NoHeader`` for fewer than 4 bytes, ``Truncated`` when ``data`` is
    shorter than the packed size its header declares, and ``DataEndsEarly``
    when the groups end before the declared data does. Bytes after the
    point where the data is complete are never read. The GIL is released
    while the data is unpacked.
    """
    status, restored = _kerv.unpack(data)
    if restored is None:
        raise _unpack_failure(status, _size(data), data)
    return restored


def _unpack_failure(status: str, size: int, head: Buffer) -> Exception:
    # The error for a file of `size` bytes that begins with `head`.
    if status == "no_header":
        detail = f"{size} bytes; the sizes take 4"
    elif status == "truncated":
        detail = f"{size} bytes; its header declares {read_header(head).packed_size}"
    elif status == "data_ends_early":
        detail = f"the groups of the {size} bytes end before the data its header declares"
    else:
        detail = f"unpacking {size} bytes"
    return _error(status, detail)


def read_header(data: Buffer) -> Header:
    """Return the header of a packed file as a ``Header``.

    Only the sizes are read: the format has no signature, so any 4 bytes or
    more have a header. Raises ``NoHeader`` for fewer than 4 bytes.
    """
    status, fields = _kerv.read_header(data)
    if fields is None:
        raise _error(status, f"{_size(data)} bytes; the sizes take 4")
    return Header(*fields)


def pack_bound(n: SupportsIndex) -> int:
    """Return the largest packed file ``pack`` can give for ``n`` bytes of
    data, or 0 where ``n`` bytes cannot be packed (MAX_INPUT_SIZE or more).
    A negative ``n`` is a ValueError."""
    n = _operator.index(n)
    if n < 0:
        raise ValueError(f"pack_bound: a size cannot be negative, not {n}")
    return _kerv.pack_bound(min(n, MAX_INPUT_SIZE))


Decompressor = _kerv.Decompressor

from ._file import KervFile, open  # noqa: E402 (it builds on what is above)

# Shown, in help() and reprs, where they are offered.
Decompressor.__module__ = KervFile.__module__ = open.__module__ = __name__

del annotations  # the name the __future__ import leaves; its effect stays
