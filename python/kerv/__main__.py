"""python -m kerv: pack, unpack or list one file, as the kerv command does.

Exit status 0 when all went well, 1 on an error (nothing is left behind),
2 when there was only a warning (a lost tail).
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import warnings
from typing import NoReturn, Sequence

from . import Error, TailWarning, _kerv, pack, read_header, unpack

SUFFIX = ".cmp"
OK, FAILED, WARNED = 0, 1, 2


class _Failure(Exception):
    """The reason the run fails, and the file it names (the input by default)."""

    def __init__(self, reason: str, name: str | None = None) -> None:
        super().__init__(reason)
        self.name = name


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # Status 2 means "only warnings" here, so usage errors take 1 as
        # kerv's do, not argparse's 2.
        self.print_usage(sys.stderr)
        self.exit(FAILED, f"kerv: {message}\n")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="python -m kerv",
        description="Pack FILE into FILE.cmp, or with -d restore NAME.cmp into NAME.",
        epilog="Exit status: 0 when all went well, 1 on an error (no output is left"
        " behind), 2 when there was only a warning (the last bytes of FILE are lost).",
    )
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("-d", "--decompress", action="store_true", help="restore FILE")
    mode.add_argument(
        "-l", "--list", action="store_true", help="print FILE's sizes, ratio and exactness"
    )
    where = parser.add_mutually_exclusive_group()
    where.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    where.add_argument("-o", dest="output", metavar="OUT", help="write OUT")
    parser.add_argument(
        "-f",
        "--force",
        action="store_true",
        help="replace an existing output; write packed data to a terminal",
    )
    parser.add_argument("file", metavar="FILE")
    return parser


def _read(name: str) -> bytes:
    try:
        with open(name, "rb") as stream:
            return stream.read()
    except OSError as error:
        raise _Failure(error.strerror or str(error)) from error


def _output_name(args: argparse.Namespace) -> str:
    if args.output is not None:
        return str(args.output)
    if not args.decompress:
        return str(args.file) + SUFFIX
    if not args.file.endswith(SUFFIX) or args.file == SUFFIX:
        raise _Failure(f"the name does not end in {SUFFIX}; give -o OUT or -c")
    return str(args.file)[: -len(SUFFIX)]


def _write_file(name: str, data: bytes, like: str, force: bool) -> None:
    """Write `data` under `name` whole, or not at all, with the mode bits and
    modification time of `like`."""
    if not force and os.path.lexists(name):
        raise _Failure("already exists; -f replaces it", name)
    folder = os.path.dirname(name) or "."
    try:
        handle, temporary = tempfile.mkstemp(
            dir=folder, prefix="." + os.path.basename(name) + "."
        )
    except OSError as error:
        raise _Failure(str(error.strerror), name) from error
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
        source = os.stat(like)
        os.chmod(temporary, source.st_mode & 0o7777)
        os.utime(temporary, ns=(source.st_atime_ns, source.st_mtime_ns))
        os.replace(temporary, name)
    except OSError as error:
        os.unlink(temporary)
        raise _Failure(str(error.strerror), name) from error


def _list(name: str) -> None:
    # The heading comes first, as kerv prints it before it reads any file.
    print(f"{'compressed':>12} {'restored':>12} {'ratio':>7} {'exact':>5}  name", flush=True)
    data = _read(name)
    restored = unpack(data)
    try:
        exact = pack(restored) == data  # restored bytes are whole units: no warning
    except Error:
        exact = False  # decodes, but this encoder would not write it
    header = read_header(data)
    ratio = header.orig_size / len(data)
    print(f"{len(data):12d} {header.orig_size:12d} {ratio:7.3f} {'yes' if exact else 'no':>5}  {name}")


def _run(args: argparse.Namespace) -> int:
    if args.list:
        _list(args.file)
        return OK
    to_stdout = args.stdout
    if to_stdout and not args.decompress and not args.force and sys.stdout.isatty():
        raise _Failure("packed data is not written to a terminal; -f writes it")
    output = None if to_stdout else _output_name(args)
    data = _read(args.file)
    status = OK
    if args.decompress:
        result = unpack(data)
    else:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", TailWarning)
            result = pack(data, threads=_kerv.usable_cpus())  # as kerv does by default
        for warning in caught:
            print(f"kerv: {args.file}: warning: {warning.message}", file=sys.stderr)
            status = WARNED
    if output is None:
        sys.stdout.buffer.write(result)
        sys.stdout.buffer.flush()
    else:
        _write_file(output, result, args.file, args.force)
    return status


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.list and (args.stdout or args.output is not None):
        parser.error("-l writes no file: -c and -o do not go with it")
    try:
        return _run(args)
    except (_Failure, Error) as failure:
        name = getattr(failure, "name", None) or args.file
        print(f"kerv: {name}: {failure}", file=sys.stderr)
        return FAILED


if __name__ == "__main__":
    sys.exit(main())
