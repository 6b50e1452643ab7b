# The compiled half of kerv (python/src/module.cpp). Each function returns
# the library's name of the status with the result, or with None when the
# status is not "ok".
from typing import Final

from _typeshed import ReadableBuffer as Buffer

VERSION: Final[str]
MAX_INPUT_SIZE: Final[int]

def pack(data: Buffer) -> tuple[str, bytes | None]: ...
def unpack(data: Buffer) -> tuple[str, bytes | None]: ...
def read_header(data: Buffer) -> tuple[str, tuple[int, int, int, int] | None]: ...
def pack_bound(n: int) -> int: ...
