// What the compiled half of the module shares between its files.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace kerv_python {

namespace py = pybind11;

// A read-only view of an object's bytes through the buffer protocol, held for
// as long as the library reads them: while it is held, a bytearray cannot be
// resized and an mmap cannot be closed under the library's feet.
class byte_view {
  public:
    explicit byte_view(py::handle object) {
        // PyBUF_FULL_RO asks for strides too, so that a strided exporter hands
        // its buffer over and the contiguity check below, not the exporter,
        // decides; a non-buffer object raises TypeError here already.
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_FULL_RO) != 0) {
            throw py::error_already_set();
        }
        if (PyBuffer_IsContiguous(&view_, 'C') == 0) {
            PyBuffer_Release(&view_);
            throw py::type_error(
                "kerv needs a C-contiguous buffer; pass bytes(view) for a strided one");
        }
    }
    byte_view(const byte_view&) = delete;
    byte_view& operator=(const byte_view&) = delete;
    ~byte_view() { PyBuffer_Release(&view_); }

    const void* data() const noexcept { return view_.buf; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(view_.len); }

  private:
    Py_buffer view_{};
};

}  // namespace kerv_python
