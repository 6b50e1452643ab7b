// The heap that kerv.h and kerv.hpp promise for a pack on the calling
// thread: about 2.1 x the input plus 0.7 MiB of tables for pack and
// kerv_pack, about 1.1 x the input plus the tables for pack_in_place, and
// all of it given back before the call returns. Every allocation through
// operator new is counted while a call runs (the library allocates nothing
// else), by the sizes malloc hands out.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "kerv/kerv.h"
#include "kerv/kerv.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void count_in(void* p) {
    if (counting.load(std::memory_order_relaxed)) {
        const long long now = live += static_cast<long long>(malloc_usable_size(p));
        long long seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
}

void count_out(void* p) {
    if (p != nullptr && counting.load(std::memory_order_relaxed)) {
        live -= static_cast<long long>(malloc_usable_size(p));
    }
}

}  // namespace

// The replacements hand operator new's blocks to free, as they come from
// malloc; g++ sees only the names and warns of a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    count_in(p);
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    count_out(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using bytes = std::vector<std::uint8_t>;

// What a call left allocated, and the most it held at once.
struct heap_use {
    long long left;
    long long peak;
};

template <typename Call>
heap_use measure(Call call) {
    live = 0;
    peak = 0;
    counting = true;
    call();
    counting = false;
    return {live.load(), peak.load()};
}

constexpr long long TABLES = 768 * 1024;  // "0.7 MiB", with room for rounding

long long pack_bound_of(std::size_t n) {
    return static_cast<long long>(2.2 * static_cast<double>(n)) + TABLES;
}
long long in_place_bound_of(std::size_t n) {
    return static_cast<long long>(1.2 * static_cast<double>(n)) + TABLES;
}

struct input_case {
    const char* name;
    bytes data;
};

// The largest inputs of each kind the format takes: incompressible data has
// the most groups to hold, zeros the longest input, text sits between.
std::vector<input_case> inputs() {
    std::mt19937 random(7);
    bytes noise(460000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    bytes text;
    const std::string words = "the heap a pack needs grows with its input, ";
    while (text.size() < 500000) {
        text.insert(text.end(), words.begin(), words.end());
        text.push_back(static_cast<std::uint8_t>('a' + random() % 26));
    }
    return {{"random bytes", noise},
            {"zeros", bytes(KERV_MAX_INPUT_SIZE - 1, 0)},
            {"text", text},
            {"1 KiB", bytes(1024, 'k')},
            {"empty", {}}};
}

TEST(Heap, PackStaysWithinWhatTheHeaderSaysAndGivesItBack) {
    for (const input_case& c : inputs()) {
        SCOPED_TRACE(c.name);
        bytes file;
        const heap_use use =
            measure([&] { ASSERT_EQ(kerv::pack(c.data, file), kerv::pack_status::ok); });
        EXPECT_LE(use.peak, pack_bound_of(c.data.size()));
        // What is left is the file, which pack handed over.
        EXPECT_EQ(use.left,
                  static_cast<long long>(file.empty() ? 0 : malloc_usable_size(file.data())));
    }
}

TEST(Heap, CPackStaysWithinWhatTheHeaderSaysAndGivesItAllBack) {
    for (const input_case& c : inputs()) {
        SCOPED_TRACE(c.name);
        bytes dst(kerv_pack_bound(c.data.size()));
        std::size_t written = 0;
        const heap_use use = measure([&] {
            ASSERT_EQ(
                kerv_pack(c.data.data(), c.data.size(), dst.data(), dst.size(), &written, nullptr),
                KERV_OK);
        });
        EXPECT_LE(use.peak, pack_bound_of(c.data.size()));
        EXPECT_EQ(use.left, 0);
    }
}

TEST(Heap, PackInPlaceNeedsNoCopyOfTheData) {
    for (const input_case& c : inputs()) {
        SCOPED_TRACE(c.name);
        bytes buffer(kerv::PACK_HEADROOM + c.data.size());
        buffer.reserve(buffer.size() + kerv::PACK_TAILROOM);
        std::copy(c.data.begin(), c.data.end(), buffer.begin() + kerv::PACK_HEADROOM);
        bytes file;
        const heap_use use =
            measure([&] { ASSERT_EQ(kerv::pack_in_place(buffer, file), kerv::pack_status::ok); });
        EXPECT_LE(use.peak, in_place_bound_of(c.data.size()));
    }
}

}  // namespace
