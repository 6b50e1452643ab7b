// Two facts every structure of the search shares: the one value that names
// no position, and the hash that sorts positions into buckets by their first
// bytes.
#pragma once

#include <cstdint>

namespace kerv {

// No position. It compares above every position, so that `s < current` ends
// a list, and its distance back from any slot, `current - 1 - NO_POSITION`,
// is the slot's own position, never below a search's reach.
inline constexpr std::uint32_t NO_POSITION = 0xFFFFFFFF;

// The multipliers of every hash the encoder takes: the golden ratio's
// fraction in 32 and in 64 bits. A product's top bits depend on all of the
// key's bytes, so keys that differ only in their low bytes spread.
inline constexpr std::uint32_t HASH_MULTIPLIER_32 = 0x9E3779B1u;
inline constexpr std::uint64_t HASH_MULTIPLIER_64 = 0x9E3779B97F4A7C15ull;

// The bucket of a key among 2^BITS: the top bits of its product.
template <unsigned BITS>
inline std::uint32_t bucket_by_hash(std::uint32_t key) {
    static_assert(BITS >= 1 && BITS <= 32);
    return (key * HASH_MULTIPLIER_32) >> (32 - BITS);
}
template <unsigned BITS>
inline std::uint32_t bucket_by_hash(std::uint64_t key) {
    static_assert(BITS >= 1 && BITS <= 32);
    return static_cast<std::uint32_t>((key * HASH_MULTIPLIER_64) >> (64 - BITS));
}

}  // namespace kerv
