"""python -m kerv: the kerv command, run in this interpreter.

It is the command's own code, compiled into the module: the same options,
messages, exit statuses and ways of writing an output as the ``kerv``
program (``python -m kerv --help`` lists them). Standard streams are those
of the process.
"""

import os as _os
import sys as _sys
from typing import Optional as _Optional
from typing import Sequence as _Sequence

from . import _kerv

__all__ = ["main"]


def main(argv: _Optional[_Sequence[str]] = None) -> int:
    """Runs the kerv command on ``argv`` (the arguments after the program's
    name; ``sys.argv[1:]`` by default) and returns its exit status: 0, 1 (a
    file failed, or the command line is wrong) or 2 (warnings only).

    The command writes to the process's descriptors 0, 1 and 2 itself, past
    ``sys.stdout``. While it runs, SIGINT, SIGTERM and SIGHUP remove its
    temporary file and end the process, as they end ``kerv``; the
    interpreter's own handlers are back once it returns."""
    args = _sys.argv[1:] if argv is None else list(argv)
    for stream in (_sys.stdout, _sys.stderr):
        if stream is not None:
            stream.flush()  # what Python has written comes before the command's
    # Names go back to the bytes the system gave, undecodable ones included.
    return _kerv.run_command([_os.fsencode(arg) for arg in args])


if __name__ == "__main__":
    _sys.exit(main())
