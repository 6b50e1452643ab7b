"""kerv.Decompressor and kerv.open: a packed file a chunk at a time, held to
kerv.unpack's answer for every way of cutting it, and used as bz2's and
lzma's peers are."""

from __future__ import annotations

import io
import os
import random
import threading
import warnings
from pathlib import Path

import pytest

import kerv

TEXT = b"It was the best of times, it was the worst of times; " * 200
BINARY = random.Random(31).randbytes(6000) + bytes(range(256)) * 8
# Runs of zeros early on are matched against the window's zero prefix.
ZEROS = bytes(99) + b"x" + bytes(2996) + b"tail8888"
SAMPLES = {
    "text": kerv.pack(TEXT),
    "binary": kerv.pack(BINARY),
    "zero-prefix": kerv.pack(ZEROS),
    "empty": kerv.pack(b""),
    "padded": kerv.pack(TEXT) + bytes(4),  # bytes past the end are not the file's
}
TRAILER = b"--next--"


def taken_at_once(data: bytes) -> int:
    """Where the file's data is complete: the bytes a decoder given all of
    `data` at once takes in."""
    decompressor = kerv.Decompressor()
    decompressor.decompress(data)
    assert decompressor.eof
    return len(data) - len(decompressor.unused_data)


def drain(decompressor: kerv.Decompressor, data: bytes, chunk: int, max_length: int) -> tuple[bytes, int]:
    """Feeds `data` `chunk` bytes at a time, as a reader of a stream does,
    until the file is done or the data runs out; returns the output and how
    much of `data` was given."""
    out = []
    given = 0
    while not decompressor.eof:
        if decompressor.needs_input:
            if given >= len(data):
                break
            piece = data[given : given + chunk]
            given += len(piece)
        else:
            piece = b""
        restored = decompressor.decompress(piece, max_length)
        assert max_length < 0 or len(restored) <= max_length
        out.append(restored)
    return b"".join(out), given


@pytest.mark.parametrize("max_length", [-1, 0, 1, 100, 65536], ids=lambda n: f"max{n}")
@pytest.mark.parametrize("chunk", [1, 7, 64, 4096, 1 << 20], ids=lambda n: f"in{n}")
@pytest.mark.parametrize("sample", SAMPLES)
def test_any_chunking_restores_what_unpack_does(sample: str, chunk: int, max_length: int):
    packed = SAMPLES[sample]
    decompressor = kerv.Decompressor()
    data = packed + TRAILER
    start = 0
    if max_length == 0:
        # Nothing comes out, and nothing is lost: the calls after it go on.
        assert decompressor.decompress(data[:chunk], 0) == b""
        start, max_length = min(chunk, len(data)), -1
    out, given = drain(decompressor, data[start:], chunk, max_length)
    given += start
    assert out == kerv.unpack(packed)
    assert decompressor.eof and not decompressor.needs_input
    # What was given past the end of the file's data came back, at the same
    # place however the input was cut.
    taken = given - len(decompressor.unused_data)
    assert data[taken:given] == decompressor.unused_data
    assert taken == taken_at_once(data)
    with pytest.raises(EOFError):
        decompressor.decompress(b"more")


@pytest.mark.parametrize("sample", SAMPLES)
def test_the_file_ends_where_its_data_is_complete(sample: str):
    packed = SAMPLES[sample]
    file = kerv.pack(kerv.unpack(packed))  # what the encoder wrote, padding included
    # At least the header's packed size is taken in, and no more than the
    # file: the 0 to 3 bytes of padding may stay in unused_data.
    assert kerv.read_header(packed).packed_size <= taken_at_once(packed) <= len(file)
    assert len(file) - taken_at_once(packed) <= 3


def test_corpus_in_chunks(corpus_dir: Path):
    for packed_file in sorted((corpus_dir / "expected").glob("*.cmp")):
        packed = packed_file.read_bytes()
        out, _ = drain(kerv.Decompressor(), packed, 1000, 4096)
        assert out == kerv.unpack(packed), packed_file.name


def test_needs_input_says_when_output_is_still_waiting():
    packed = SAMPLES["text"]
    decompressor = kerv.Decompressor()
    first = decompressor.decompress(packed, 10)
    assert len(first) == 10 and not decompressor.needs_input  # the rest waits, input held
    rest = decompressor.decompress(b"")
    assert first + rest == TEXT and decompressor.eof


def test_a_cut_file_waits_for_more():
    packed = SAMPLES["text"]
    decompressor = kerv.Decompressor()
    out = decompressor.decompress(packed[:-9])
    assert not decompressor.eof and decompressor.needs_input
    assert TEXT.startswith(out) and len(out) < len(TEXT)
    assert out + decompressor.decompress(packed[-9:]) == TEXT


def test_decompress_takes_buffers_and_refuses_the_rest():
    packed = SAMPLES["text"]
    for buffer in (bytearray(packed), memoryview(packed)):
        assert kerv.Decompressor().decompress(buffer) == TEXT
    with pytest.raises(TypeError):
        kerv.Decompressor().decompress("text")  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        kerv.Decompressor().decompress(memoryview(packed + packed)[::2])


def test_threads_each_with_their_own_decompressor():
    packed = SAMPLES["binary"]
    results: list[bytes] = []

    def work() -> None:
        results.append(drain(kerv.Decompressor(), packed, 333, 1000)[0])

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [BINARY] * 8


# --- kerv.open, reading -------------------------------------------------------


@pytest.fixture
def packed_files(tmp_path: Path) -> Path:
    for name, packed in SAMPLES.items():
        (tmp_path / f"{name}.cmp").write_bytes(packed)
    return tmp_path


@pytest.mark.parametrize("sample", SAMPLES)
def test_read_by_name_and_from_a_file_object(sample: str, packed_files: Path):
    path = packed_files / f"{sample}.cmp"
    expected = kerv.unpack(path.read_bytes())
    with kerv.open(path) as by_name:
        assert by_name.read() == expected
    with open(path, "rb") as raw, kerv.open(raw, "rb") as from_object:
        pieces = iter(lambda: from_object.read(777), b"")
        assert b"".join(pieces) == expected
        assert not raw.closed  # a file object it was given stays open
    assert raw.closed


def test_text_through_textiowrapper(packed_files: Path):
    lines = TEXT.decode().replace("; ", ";\n").splitlines(keepends=True)
    (packed_files / "lines.cmp").write_bytes(kerv.pack("".join(lines).encode()))
    with io.TextIOWrapper(kerv.open(packed_files / "lines.cmp"), encoding="ascii") as text:
        assert list(text) == lines
    with kerv.open(packed_files / "lines.cmp", "rt", encoding="ascii") as text:
        assert text.readline() == lines[0]


def test_seek_and_tell(packed_files: Path):
    with kerv.open(packed_files / "text.cmp") as f:
        assert f.seekable() and f.read(10) == TEXT[:10] and f.tell() == 10
        assert f.seek(5000) == 5000 and f.read(8) == TEXT[5000:5008]
        assert f.seek(3) == 3 and f.read(4) == TEXT[3:7]  # back: restored from the start again
        assert f.seek(-8, io.SEEK_END) == len(TEXT) - 8 and f.read() == TEXT[-8:]
        assert f.seek(2, io.SEEK_CUR) == len(TEXT)  # past the end stays at the end
        with pytest.raises(ValueError):
            f.seek(-1)


def test_a_pipe_is_read_as_its_bytes_arrive():
    packed = SAMPLES["text"]
    read_end, write_end = os.pipe()
    half_read = threading.Event()

    def writer() -> None:
        with os.fdopen(write_end, "wb") as out:
            out.write(packed[:200])
            out.flush()
            half_read.wait(30)  # the rest only once the reader has had the start
            out.write(packed[200:])

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        with os.fdopen(read_end, "rb", buffering=0) as pipe, kerv.open(pipe) as f:
            assert not f.seekable()
            assert f.read(20) == TEXT[:20]
            half_read.set()
            assert f.read() == TEXT[20:]
    finally:
        half_read.set()
        thread.join()


def damaged() -> dict[str, bytes]:
    packed = SAMPLES["text"]
    return {
        "no-header": packed[:3],
        "empty-file": b"",
        "truncated": packed[:-5],
        # A header declaring one unit of data and no groups.
        "data-ends-early": b"\x00\x01\x00\x01\x00\x00\x00\x00",
    }


@pytest.mark.parametrize("case", damaged())
def test_a_damaged_file_raises_what_unpack_raises(case: str, tmp_path: Path):
    data = damaged()[case]
    with pytest.raises(kerv.Error) as by_unpack:
        kerv.unpack(data)
    (tmp_path / "damaged.cmp").write_bytes(data)
    with kerv.open(tmp_path / "damaged.cmp") as f:
        with pytest.raises(kerv.Error) as by_reader:
            f.read()
    assert (type(by_reader.value), str(by_reader.value)) == (type(by_unpack.value), str(by_unpack.value))


# --- kerv.open, writing -------------------------------------------------------


def test_write_packs_on_close(tmp_path: Path):
    target = tmp_path / "out.cmp"
    with kerv.open(target, "wb") as f:
        assert f.write(TEXT[:1000]) == 1000
        assert f.write(memoryview(TEXT)[1000:]) == len(TEXT) - 1000
        assert f.tell() == len(TEXT) and not f.seekable()
        f.flush()
        assert target.read_bytes() == b""  # nothing goes out before close
    assert target.read_bytes() == kerv.pack(TEXT)
    with kerv.open(target, "rb") as back:
        assert back.read() == TEXT


def test_write_to_a_file_object_and_through_textiowrapper():
    packed = io.BytesIO()
    with io.TextIOWrapper(kerv.open(packed, "wb"), encoding="utf-8") as text:
        text.write("kerv\n" * 16)
    assert kerv.unpack(packed.getvalue()) == b"kerv\n" * 16


def test_a_lost_tail_warns_as_pack_does(tmp_path: Path):
    with pytest.warns(kerv.TailWarning) as caught:
        with kerv.open(tmp_path / "note.cmp", "wb") as f:
            f.write(b"hello, world\n")
    with pytest.warns(kerv.TailWarning) as by_pack:
        kerv.pack(b"hello, world\n")
    assert [str(w.message) for w in caught] == [str(w.message) for w in by_pack]
    assert caught[0].filename == __file__  # the warning names the caller's line


def test_strict_raises_on_close_and_writes_nothing(tmp_path: Path):
    f = kerv.open(tmp_path / "note.cmp", "wb", strict=True)
    f.write(b"hello, world\n")
    with pytest.raises(kerv.Error):
        f.close()
    assert f.closed and (tmp_path / "note.cmp").read_bytes() == b""


def test_too_much_data_is_refused_at_once(tmp_path: Path):
    with kerv.open(tmp_path / "big.cmp", "wb") as f:
        f.write(bytes(kerv.MAX_INPUT_SIZE - 8))
        with pytest.raises(kerv.InputTooLarge):
            f.write(bytes(8))
    # The data before the refused write is what the file holds.
    assert kerv.unpack((tmp_path / "big.cmp").read_bytes()) == bytes(kerv.MAX_INPUT_SIZE - 8)


def test_x_mode_does_not_replace(tmp_path: Path):
    (tmp_path / "there.cmp").write_bytes(b"older")
    with pytest.raises(FileExistsError):
        kerv.open(tmp_path / "there.cmp", "xb")
    assert (tmp_path / "there.cmp").read_bytes() == b"older"


# --- kerv.open, misuse --------------------------------------------------------


def test_misuse(tmp_path: Path):
    path = tmp_path / "text.cmp"
    path.write_bytes(SAMPLES["text"])
    with pytest.raises(ValueError):
        kerv.open(path, "ab")  # type: ignore[call-overload]
    with pytest.raises(ValueError):
        kerv.open(path, "rb", encoding="utf-8")  # type: ignore[call-overload]
    with pytest.raises(TypeError):
        kerv.open(42)  # type: ignore[call-overload]
    with kerv.open(path) as reader:
        with pytest.raises(io.UnsupportedOperation):
            reader.write(b"x")
    with pytest.raises(ValueError):
        reader.read()
    reader.close()  # closing again does nothing
    with kerv.open(tmp_path / "new.cmp", "wb") as writer:
        with pytest.raises(io.UnsupportedOperation):
            writer.read()
    with pytest.raises(ValueError):
        writer.write(b"late")


def test_a_with_block_that_raises_still_closes(tmp_path: Path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeError), kerv.open(tmp_path / "out.cmp", "wb") as f:
            f.write(TEXT)
            raise RuntimeError("stop")
    assert f.closed and (tmp_path / "out.cmp").read_bytes() == kerv.pack(TEXT)
