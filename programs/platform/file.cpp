// What an open file is on every system: one handle, closed with the object
// that owns it. Reading, writing and closing are each system's own.
#include <utility>

#include "platform/platform.h"

namespace kerv::platform {

file::file(file&& other) noexcept
    : handle_(std::exchange(other.handle_, CLOSED)), owned_(other.owned_) {}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, CLOSED);
        owned_ = other.owned_;
    }
    return *this;
}

file::~file() {
    close();
}

}  // namespace kerv::platform
