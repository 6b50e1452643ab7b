"""kerv.open and kerv.KervFile: packed files as file objects, in the manner of
gzip.open and bz2.open."""

from __future__ import annotations

import builtins as _builtins
import io as _io
import os as _os
import typing as _typing

from . import MAX_INPUT_SIZE, Decompressor, _pack, _too_large, _unpack_failure

if _typing.TYPE_CHECKING:
    from typing import IO, Literal

    from _typeshed import ReadableBuffer, StrOrBytesPath, WriteableBuffer

    BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb"]
    TextMode = Literal["rt", "wt", "xt"]

_CHUNK = 64 << 10  # how much of the packed file is read at a time
# ... when all that is left is wanted: any packed file in one read, so that
# its bytes are restored in one piece.
_WHOLE = 1 << 20
_HEADER = 4  # the bytes that hold the sizes


class _Reader(_io.RawIOBase):
    """The restored bytes of the packed file `fp`, restored as they are read."""

    def __init__(self, fp: IO[bytes]) -> None:
        self._fp = fp
        self._start = fp.tell() if fp.seekable() else 0  # where seek(0) goes back to
        self._begin()

    def _begin(self) -> None:
        self._decompressor = Decompressor()
        self._head = b""  # the first bytes of the file, for the message of a damaged one
        self._pos = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._fp.seekable()

    def _restore(self, limit: int, chunk_size: int = _CHUNK) -> bytes:
        # Up to `limit` restored bytes (where it is not negative), at least
        # one unless the file is done.
        decompressor = self._decompressor
        while not decompressor.eof and limit != 0:
            chunk = b""
            if decompressor.needs_input:
                chunk = self._fp.read(chunk_size)
                if not chunk:
                    status, taken = decompressor._end_of_input()
                    raise _unpack_failure(status, taken, self._head)
                if len(self._head) < _HEADER:
                    self._head = (self._head + chunk)[:_HEADER]
            data = decompressor.decompress(chunk, limit)
            if data:
                self._pos += len(data)
                return data
        return b""

    def readinto(self, buffer: WriteableBuffer) -> int:
        with memoryview(buffer) as view, view.cast("B") as out:
            data = self._restore(len(out))
            out[: len(data)] = data
        return len(data)

    def readall(self) -> bytes:
        parts: list[bytes] = []
        while True:
            data = self._restore(-1, _WHOLE)
            if not data:
                return b"".join(parts)
            parts.append(data)

    def seek(self, offset: int, whence: int = _io.SEEK_SET) -> int:
        # Restored bytes have no place in the packed file: a seek back
        # starts over, a seek forward restores what lies before the place.
        if whence == _io.SEEK_SET:
            target = offset
        elif whence == _io.SEEK_CUR:
            target = self._pos + offset
        elif whence == _io.SEEK_END:
            self.readall()
            target = self._pos + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        if target < self._pos:
            self._fp.seek(self._start)
            self._begin()
        while self._pos < target and self._restore(min(_CHUNK, target - self._pos)):
            pass
        return self._pos

    def tell(self) -> int:
        return self._pos


class KervFile(_io.BufferedIOBase):
    """A packed file as a binary file object: read, it gives the restored
    bytes as they are restored, a chunk at a time; written, it takes the
    data and packs it when closed (the format counts its data in its
    header, so nothing can be written sooner).

    ``file`` is a name (str, bytes or os.PathLike), opened here and closed
    with the KervFile, or a binary file object, which is left open.
    ``mode`` is 'rb' (or 'r'), 'wb' ('w') or 'xb' ('x'). Reading raises
    kerv's errors where the packed file ends too soon (``Truncated``,
    ``DataEndsEarly``, ``NoHeader``) and stops at the end of the file's
    data: bytes after it are not read as a second file. ``seek`` works
    where the packed file can seek, by restoring from the start again when
    it goes back.

    Writing takes fewer than MAX_INPUT_SIZE bytes in all (more is
    ``InputTooLarge`` at once); ``close`` packs them as ``pack`` does, with
    its ``TailWarning`` for a lost tail, or its error with ``strict=True``.
    A close that fails writes nothing into the file.
    """

    def __init__(
        self, file: StrOrBytesPath | IO[bytes], mode: BinaryMode = "rb", *, strict: bool = False
    ) -> None:
        self._fp: IO[bytes] | None = None
        self._reader: _io.BufferedReader | None = None
        self._pending = bytearray()
        self._strict = strict
        if mode in ("r", "rb"):
            mode = "rb"
        elif mode in ("w", "wb", "x", "xb"):
            mode = "xb" if mode.startswith("x") else "wb"
        else:
            raise ValueError(f"kerv.open: mode {mode!r} is none of 'rb', 'wb' and 'xb'")
        if isinstance(file, (str, bytes, _os.PathLike)):
            self._fp = _builtins.open(file, mode)
            self._owns_fp = True
        elif hasattr(file, "read" if mode == "rb" else "write"):
            self._fp = file
            self._owns_fp = False
        else:
            raise TypeError("kerv.open: file is neither a name nor a file object")
        if mode == "rb":
            self._reader = _io.BufferedReader(_Reader(self._fp), _CHUNK)
        self._mode = mode

    # --- Either way ------------------------------------------------------------

    def close(self) -> None:
        """Packs and writes the data (written), and closes the packed file
        where it was opened by name. Closing again does nothing."""
        fp = self._fp
        if fp is None:
            return
        try:
            if self._mode != "rb":
                fp.write(_pack(self._pending, self._strict, 1))
                fp.flush()
        finally:
            self._fp = None
            self._reader = None
            self._pending = bytearray()
            if self._owns_fp:
                fp.close()

    @property
    def closed(self) -> bool:
        return self._fp is None

    @property
    def mode(self) -> str:
        return self._mode

    def fileno(self) -> int:
        return self._open().fileno()

    def readable(self) -> bool:
        self._open()
        return self._mode == "rb"

    def writable(self) -> bool:
        self._open()
        return self._mode != "rb"

    def seekable(self) -> bool:
        return self.readable() and self._read().seekable()

    def tell(self) -> int:
        """The place in the restored data."""
        if self._mode == "rb":
            return self._read().tell()
        self._open()
        return len(self._pending)

    def _open(self) -> IO[bytes]:
        if self._fp is None:
            raise ValueError("I/O operation on closed file")
        return self._fp

    # --- Read ------------------------------------------------------------------

    def _read(self) -> _io.BufferedReader:
        self._open()
        if self._reader is None:
            raise _io.UnsupportedOperation("kerv.open: the file was opened for writing")
        return self._reader

    def read(self, size: int | None = -1) -> bytes:
        return self._read().read(size)

    def read1(self, size: int = -1) -> bytes:
        return self._read().read1(size)

    def readinto(self, buffer: WriteableBuffer) -> int:
        return self._read().readinto(buffer)

    def readline(self, size: int | None = -1) -> bytes:
        return self._read().readline(size)

    def peek(self, size: int = 0) -> bytes:
        return self._read().peek(size)

    def seek(self, offset: int, whence: int = _io.SEEK_SET) -> int:
        return self._read().seek(offset, whence)

    # --- Write -----------------------------------------------------------------

    def write(self, data: ReadableBuffer) -> int:
        self._open()
        if self._mode == "rb":
            raise _io.UnsupportedOperation("kerv.open: the file was opened for reading")
        with memoryview(data) as view:
            size = len(self._pending) + view.nbytes
            if size >= MAX_INPUT_SIZE:
                raise _too_large(size)
            self._pending += view
            return view.nbytes

    def flush(self) -> None:
        # Nothing goes out before close: the header counts the whole data.
        self._open()


@_typing.overload
def open(file: StrOrBytesPath | IO[bytes], mode: BinaryMode = "rb", *, strict: bool = False) -> KervFile: ...


@_typing.overload
def open(
    file: StrOrBytesPath | IO[bytes],
    mode: TextMode,
    *,
    strict: bool = False,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> _io.TextIOWrapper: ...


def open(
    file: StrOrBytesPath | IO[bytes],
    mode: BinaryMode | TextMode = "rb",
    *,
    strict: bool = False,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> KervFile | _io.TextIOWrapper:
    """Open a packed file, by name or as a binary file object, as gzip.open
    and bz2.open do theirs.

    'rb' (the default) reads the restored bytes as they are restored, 'wb'
    and 'xb' pack what is written when the file is closed: see KervFile.
    'rt', 'wt' and 'xt' give an io.TextIOWrapper over it, with
    ``encoding``, ``errors`` and ``newline``; these belong to text modes
    alone.

    >>> import io
    >>> packed = io.BytesIO()
    >>> with kerv.open(packed, "wt", encoding="utf-8") as out:
    ...     out.write("kerv\\n" * 16)  # 80 bytes, whole units: none is lost
    80
    >>> packed.getbuffer().nbytes
    28
    >>> kerv.open(io.BytesIO(packed.getvalue()), "rt", encoding="utf-8").readlines()[-1]
    'kerv\\n'
    """
    if "t" in mode:
        binary = _typing.cast("BinaryMode", mode.replace("t", "b"))
        packed = _typing.cast("IO[bytes]", KervFile(file, binary, strict=strict))
        return _io.TextIOWrapper(packed, encoding, errors, newline)
    for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
        if value is not None:
            raise ValueError(f"kerv.open: {name} is for text modes ('rt', 'wt', 'xt') only")
    return KervFile(file, _typing.cast("BinaryMode", mode), strict=strict)
