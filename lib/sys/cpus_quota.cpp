// The cgroup quota files' contents, read the same on every system (the
// tests run them everywhere).
#include <algorithm>
#include <charconv>

#include "sys/cpus.h"

namespace kerv::platform {

std::optional<long long> quota_number(std::string_view text) noexcept {
    // A file read whole ends in a newline, which from_chars would leave unread, so it is stripped
    // first.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the text: "12 34" stops early and empty text fails to parse, and both
    // give nullopt. "-1" passes.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<unsigned> quota_cpus(long long quota, long long period) noexcept {
    if (quota < 0 || period <= 0) {
        return std::nullopt;
    }
    // 250000 in 100000 gives 2, and 50000 gives 0, raised to 1. The upper bound keeps the cast
    // from cutting off high bits.
    return static_cast<unsigned>(std::clamp<long long>(quota / period, 1, 1 << 20));
}

std::optional<unsigned> cpu_max_cpus(std::string_view text) noexcept {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<long long> period = quota_number(text.substr(space + 1));
    // The period is checked even though "max" needs none.
    if (text.substr(0, space) == "max" || !period) {
        return std::nullopt;
    }
    const std::optional<long long> quota = quota_number(text.substr(0, space));
    return quota ? quota_cpus(*quota, *period) : std::nullopt;
}

}  // namespace kerv::platform
