// kerv.Decompressor: the library's streaming decoder behind the interface of
// bz2.BZ2Decompressor and lzma.LZMADecompressor.
#pragma once

#include <pybind11/pybind11.h>

namespace kerv_python {

// Adds the class Decompressor to the module.
void add_decompressor(pybind11::module_& module);

}  // namespace kerv_python
