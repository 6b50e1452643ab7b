#include "decompressor.h"

#include <kerv/kerv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "buffers.h"

namespace kerv_python {
namespace {

// The most bytes one input byte can restore: the second byte of a
// reference restores up to 18, so a reference 9 a byte. With what a
// reference cut by the last call still has to copy, the bytes restored
// from n input bytes are at most 9 n + EXPANSION_SLACK.
constexpr std::size_t BYTES_PER_INPUT_BYTE = 9;
constexpr std::size_t EXPANSION_SLACK = 36;
constexpr std::size_t HEADER_SIZES = 4;  // the header's bytes that hold the sizes

// Takes `lock` as CPython's own objects take theirs: a thread that has to
// wait does so without the GIL, so that no thread ever holds the GIL while
// it waits for a lock, and a holder of the lock may take the GIL again.
std::unique_lock<std::mutex> hold(std::mutex& lock) {
    std::unique_lock<std::mutex> held(lock, std::try_to_lock);
    if (!held.owns_lock()) {
        const py::gil_scoped_release unlocked;
        held.lock();
    }
    return held;
}

class decompressor {
  public:
    decompressor() noexcept { kerv_stream_init(&stream_); }
    decompressor(const decompressor&) = delete;
    decompressor& operator=(const decompressor&) = delete;

    py::bytes decompress(py::handle data, Py_ssize_t max_length) {
        const byte_view in(data);
        const auto* bytes = static_cast<const std::uint8_t*>(in.data());
        const std::size_t limit = max_length < 0 ? std::numeric_limits<std::size_t>::max()
                                                 : static_cast<std::size_t>(max_length);
        // The state is this object's alone: a second call on it waits for
        // the first.
        const std::unique_lock<std::mutex> held = hold(lock_);
        if (eof_ || ended_) {
            PyErr_SetString(eof_ ? PyExc_EOFError : PyExc_ValueError,
                            eof_ ? "End of stream already reached"
                                 : "the input was ended: nothing more can be decompressed");
            throw py::error_already_set();
        }
        // The output is restored straight into a bytes object as large as
        // the call can restore: no more than `limit`, than what the header
        // says is left, or than the input can give.
        const std::size_t room = std::min({limit, left_to_restore(bytes, in.size()),
                                           restorable_from(pending_.size() + in.size())});
        new_bytes out(room);
        std::vector<std::uint8_t> rest;  // input after the end of the file
        std::size_t produced = 0;
        kerv_status status = KERV_OK;
        {
            // The data's view is held: other threads run meanwhile.
            const py::gil_scoped_release unlocked;
            status = run(bytes, in.size(), reinterpret_cast<std::uint8_t*>(out.data()), room,
                         produced, rest);
        }
        if (status != KERV_OK && status != KERV_NEEDS_INPUT && status != KERV_NEEDS_OUTPUT) {
            // Only an ended input gives the decoder's errors, and only
            // end_of_input ends it.
            throw std::logic_error(kerv_status_name(status));
        }
        if (status == KERV_OK) {
            unused_data_ = py::bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
        }
        return out.take(produced);
    }

    // Says that no input follows, once decompress() needs more: returns the
    // status the file then ends with (kerv_unpack's on the same bytes) and
    // the bytes taken in.
    std::pair<const char*, std::uint32_t> end_of_input() {
        const py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> held(lock_);
        if (eof_) {
            return {kerv_status_name(KERV_OK), stream_.total_in};
        }
        ended_ = true;
        kerv_stream_finish(&stream_);
        const std::uint8_t* next_in = pending_.data();
        std::size_t avail_in = pending_.size();
        std::uint8_t* next_out = nullptr;
        std::size_t avail_out = 0;
        const kerv_status status =
            kerv_stream_step(&stream_, &next_in, &avail_in, &next_out, &avail_out);
        pending_.clear();
        return {kerv_status_name(status), stream_.total_in};
    }

    // Read under the lock: a call running on another thread (without the
    // GIL) may be setting them.
    bool eof() {
        const std::unique_lock<std::mutex> held = hold(lock_);
        return eof_;
    }
    bool needs_input() {
        const std::unique_lock<std::mutex> held = hold(lock_);
        return needs_input_;
    }
    py::bytes unused_data() {
        const std::unique_lock<std::mutex> held = hold(lock_);
        return unused_data_;
    }

  private:
    // What the header says is still to be restored, once its sizes are
    // known from the input before and `data`; the most there can be before.
    std::size_t left_to_restore(const std::uint8_t* data, std::size_t size) const {
        std::uint8_t sizes[HEADER_SIZES];
        std::size_t known = std::min<std::size_t>(head_size_, HEADER_SIZES);
        std::copy_n(head_, known, sizes);
        const std::size_t added = std::min(HEADER_SIZES - known, size);
        std::copy_n(data, added, sizes + known);
        known += added;
        kerv_header header{};
        if (known < HEADER_SIZES || kerv_read_header(sizes, known, &header) != KERV_OK) {
            return KERV_MAX_INPUT_SIZE;
        }
        return header.orig_size - std::min<std::size_t>(header.orig_size, stream_.total_out);
    }

    static std::size_t restorable_from(std::size_t input) {
        constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
        return input > (most - EXPANSION_SLACK) / BYTES_PER_INPUT_BYTE
                   ? most
                   : input * BYTES_PER_INPUT_BYTE + EXPANSION_SLACK;
    }

    // Feeds what is pending and `data` to the decoder until it needs more
    // input, `room` bytes are restored into `out`, or the file is done.
    kerv_status run(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t room,
                    std::size_t& produced, std::vector<std::uint8_t>& rest) {
        for (std::size_t i = 0; i < size && head_size_ < HEADER_SIZES; ++i) {
            head_[head_size_++] = data[i];
        }
        if (!pending_.empty()) {
            pending_.insert(pending_.end(), data, data + size);
        }
        const std::uint8_t* next_in = pending_.empty() ? data : pending_.data();
        std::size_t avail_in = pending_.empty() ? size : pending_.size();
        // One step goes on until the room is full with more to restore, the
        // input is all taken in, or the file is done.
        std::uint8_t* next_out = out;
        std::size_t avail_out = room;
        const kerv_status status =
            kerv_stream_step(&stream_, &next_in, &avail_in, &next_out, &avail_out);
        produced = room - avail_out;
        std::vector<std::uint8_t> left(next_in, next_in + avail_in);
        pending_.clear();
        switch (status) {
            case KERV_OK:
                eof_ = true;
                needs_input_ = false;
                rest = std::move(left);
                break;
            case KERV_NEEDS_INPUT:
                needs_input_ = true;  // every byte given was taken in
                break;
            case KERV_NEEDS_OUTPUT:
                needs_input_ = false;
                pending_ = std::move(left);
                break;
            default:
                break;
        }
        return status;
    }

    std::mutex lock_;
    kerv_stream stream_;
    std::vector<std::uint8_t> pending_;     // input given but not yet taken in
    std::uint8_t head_[HEADER_SIZES] = {};  // the file's first bytes, for its sizes
    std::size_t head_size_ = 0;
    bool eof_ = false;
    bool ended_ = false;
    bool needs_input_ = true;
    py::bytes unused_data_;
};

}  // namespace

void add_decompressor(py::module_& module) {
    py::class_<decompressor>(
        module, "Decompressor",
        "Restores a packed file a chunk at a time, as bz2.BZ2Decompressor and\n"
        "lzma.LZMADecompressor do theirs: decompress() takes the next bytes of\n"
        "the file and gives back what they restore, with the same bytes as\n"
        "kerv.unpack however the file is cut. eof is True once the header's\n"
        "orig_size bytes are restored; the bytes given after the point where\n"
        "the file's data is complete are then in unused_data (they may begin\n"
        "with the 0 to 3 bytes of padding that end a packed file). A cut or\n"
        "damaged file never reaches eof: kerv.open says which error it is.\n"
        "The GIL is released while the data is restored.")
        .def(py::init<>())
        .def("decompress", &decompressor::decompress, py::arg("data"), py::arg("max_length") = -1,
             "The bytes restored from data and the input given before it, at most\n"
             "max_length of them when it is not negative (the rest of the input is\n"
             "kept for the next call). EOFError once eof is True.")
        .def("_end_of_input", &decompressor::end_of_input,
             "No input follows: the status the file ends with, and the bytes taken in.")
        .def_property_readonly("eof", &decompressor::eof, "True once the whole file is restored.")
        .def_property_readonly("needs_input", &decompressor::needs_input,
                               "False while decompress(b'') can restore more without new input.")
        .def_property_readonly("unused_data", &decompressor::unused_data,
                               "The bytes given after the end of the file.");
}

}  // namespace kerv_python
