// What the compiled half of the module shares between its files.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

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

// A bytes object of `size` bytes to be filled in, owned until it is handed on.
class new_bytes {
  public:
    explicit new_bytes(std::size_t size)
        : object_(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size))) {
        if (object_ == nullptr) {
            throw py::error_already_set();
        }
    }
    new_bytes(const new_bytes&) = delete;
    new_bytes& operator=(const new_bytes&) = delete;
    ~new_bytes() { Py_XDECREF(object_); }

    char* data() noexcept { return PyBytes_AS_STRING(object_); }

    // The first `size` bytes as the finished object. Shrinking a bytes object
    // that nobody else has seen yet is what _PyBytes_Resize is for; it saves
    // a copy of up to half a megabyte.
    py::bytes take(std::size_t size) {
        if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(size)) != 0) {
            throw py::error_already_set();  // object_ is NULL now
        }
        return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
    }

  private:
    PyObject* object_;
};

}  // namespace kerv_python
