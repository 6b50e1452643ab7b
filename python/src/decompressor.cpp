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

#include "byte_view.h"

namespace kerv_python {
namespace {

// Where no max_length bounds the output, it grows this much at a time: a
// whole file restores at most 524,280 bytes, so a few steps at most.
constexpr std::size_t OUTPUT_STEP = std::size_t{64} << 10;

class decompressor {
  public:
    decompressor() noexcept { kerv_stream_init(&stream_); }
    decompressor(const decompressor&) = delete;
    decompressor& operator=(const decompressor&) = delete;

    py::bytes decompress(py::handle data, Py_ssize_t max_length) {
        const byte_view in(data);
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> rest;  // input after the end of the file
        kerv_status status = KERV_OK;
        bool refused = false;
        {
            // The data's view is held, and the decoder's state is this
            // object's alone: other threads run meanwhile, and a second call
            // on the same object waits for the first.
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> held(lock_);
            refused = eof_ || ended_;
            if (!refused) {
                status = run(in, max_length, out, rest);
            }
        }
        if (refused) {
            PyErr_SetString(eof_ ? PyExc_EOFError : PyExc_ValueError,
                            eof_ ? "End of stream already reached"
                                 : "the input was ended: nothing more can be decompressed");
            throw py::error_already_set();
        }
        if (status != KERV_OK && status != KERV_NEEDS_INPUT && status != KERV_NEEDS_OUTPUT) {
            // Only an ended input gives the decoder's errors, and only
            // end_of_input ends it.
            throw std::logic_error(kerv_status_name(status));
        }
        if (status == KERV_OK) {
            unused_data_ = py::bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
        }
        return {reinterpret_cast<const char*>(out.data()), out.size()};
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
        const std::lock_guard<std::mutex> held(lock_);
        return eof_;
    }
    bool needs_input() {
        const std::lock_guard<std::mutex> held(lock_);
        return needs_input_;
    }
    py::bytes unused_data() const { return unused_data_; }  // set with the GIL held

  private:
    // Feeds what is pending and `data` to the decoder until it needs more
    // input, the output holds max_length bytes (when that is not negative),
    // or the file is done.
    kerv_status run(const byte_view& data, Py_ssize_t max_length, std::vector<std::uint8_t>& out,
                    std::vector<std::uint8_t>& rest) {
        const auto* bytes = static_cast<const std::uint8_t*>(data.data());
        if (!pending_.empty()) {
            pending_.insert(pending_.end(), bytes, bytes + data.size());
        }
        const std::uint8_t* next_in = pending_.empty() ? bytes : pending_.data();
        std::size_t avail_in = pending_.empty() ? data.size() : pending_.size();
        const std::size_t limit = max_length < 0 ? std::numeric_limits<std::size_t>::max()
                                                 : static_cast<std::size_t>(max_length);
        std::size_t produced = 0;
        kerv_status status = KERV_OK;
        for (;;) {
            if (produced == out.size() && produced < limit) {
                out.resize(produced + std::min(limit - produced, OUTPUT_STEP));
            }
            std::uint8_t* next_out = out.data() + produced;
            const std::size_t room = out.size() - produced;
            std::size_t avail_out = room;
            status = kerv_stream_step(&stream_, &next_in, &avail_in, &next_out, &avail_out);
            produced += room - avail_out;
            // Once the limit is reached, the step with no room left still
            // says whether more output is waiting.
            if (status != KERV_NEEDS_OUTPUT || produced == limit) {
                break;
            }
        }
        out.resize(produced);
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
    std::vector<std::uint8_t> pending_;  // input given but not yet taken in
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
