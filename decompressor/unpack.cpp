// PLACEHOLDER: replaced by the decoder work.
#include "kerv/kerv.h"
namespace kerv {
bool read_header(std::span<const std::uint8_t>, header_info&) noexcept { return false; }
std::size_t unpack_input_bound(const header_info&) noexcept { return 0; }
unpack_status unpack(std::span<const std::uint8_t>, std::span<std::uint8_t>, std::size_t& written) noexcept {
    written = 0;
    return unpack_status::no_header;
}
}  // namespace kerv
