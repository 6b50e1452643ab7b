// The C interface's contracts: every status, buffers of exactly the right
// size and one byte short with guard bytes behind them, NULL arguments, the
// bound, running out of memory, and the version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "kerv/kerv.h"
#include "kerv/kerv.hpp"
#include "tests/support.h"

// Every allocation of the program can be made to fail, to show that running
// out of memory comes back as a status and that unpacking allocates nothing.
// operator new and delete are replaced together, over malloc and free, which
// is what gcc's mismatch warning cannot see across the inlined calls.
// ThreadSanitizer's runtime defines them itself, and they stay its own there.
#if defined(__SANITIZE_THREAD__)
#define KERV_OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KERV_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef KERV_OWN_OPERATOR_NEW
#define KERV_OWN_OPERATOR_NEW 1
#endif

namespace {
bool allocations_fail = false;
}  // namespace

#if KERV_OWN_OPERATOR_NEW
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    if (allocations_fail) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (allocations_fail) {
        throw std::bad_alloc();
    }
    const auto a = static_cast<std::size_t>(align);
    // The Windows C runtime has no aligned_alloc; its own pair frees apart.
#if defined(_WIN32)
    if (void* p = _aligned_malloc(size == 0 ? 1 : size, a)) {
#else
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) {
#endif
        return p;
    }
    throw std::bad_alloc();
}
static void aligned_free(void* p) noexcept {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    aligned_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    aligned_free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif  // KERV_OWN_OPERATOR_NEW

namespace {

using kerv::test::bytes;
using kerv::test::example;
using kerv::test::examples;
using kerv::test::to_hex;

constexpr std::uint8_t GUARD_BYTE = 0xA5;
constexpr std::size_t GUARD = 64;

// A destination of `capacity` bytes followed by GUARD guard bytes.
struct guarded {
    explicit guarded(std::size_t size) : buffer(size + GUARD, GUARD_BYTE), capacity(size) {}
    // NULL for a capacity of 0, as a C caller may pass.
    std::uint8_t* dst() { return capacity == 0 ? nullptr : buffer.data(); }
    bytes first(std::size_t n) const {
        return bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Whether every byte from `from` on is still a guard byte.
    bool untouched_from(std::size_t from) const {
        for (std::size_t i = from; i < buffer.size(); ++i) {
            if (buffer[i] != GUARD_BYTE) {
                return false;
            }
        }
        return true;
    }
    bytes buffer;
    std::size_t capacity;
};

bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(rng());
    }
    return out;
}

// n bytes, all different and none zero: no reference can cover any of them.
bytes all_literals(std::size_t n) {
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i + 1);
    }
    return out;
}

TEST(CStatusName, EveryStatusAndAnythingElse) {
    const struct {
        int status;
        const char* name;
    } cases[] = {
        {KERV_OK, "ok"},
        {KERV_INPUT_TOO_LARGE, "input_too_large"},
        {KERV_OUTPUT_TOO_LARGE, "output_too_large"},
        {KERV_DST_TOO_SMALL, "dst_too_small"},
        {KERV_NO_HEADER, "no_header"},
        {KERV_TRUNCATED, "truncated"},
        {KERV_DATA_ENDS_EARLY, "data_ends_early"},
        {KERV_BAD_ARGUMENT, "bad_argument"},
        {KERV_NO_MEMORY, "no_memory"},
        {KERV_NEEDS_INPUT, "needs_input"},
        {KERV_NEEDS_OUTPUT, "needs_output"},
        // Values C++ lets the enum hold; the C consumer passes others.
        {KERV_NEEDS_OUTPUT + 1, "unknown"},
        {15, "unknown"},
    };
    EXPECT_EQ(KERV_OK, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const char* got = kerv_status_name(static_cast<kerv_status>(c.status));
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.name);
    }
}

TEST(CVersion, StringMatchesTheMacrosAndTheBuild) {
    char want[32];
    std::snprintf(want, sizeof want, "%d.%d.%d", KERV_VERSION_MAJOR, KERV_VERSION_MINOR,
                  KERV_VERSION_PATCH);
    EXPECT_STREQ(kerv_version_string(), want);
    EXPECT_STREQ(kerv_version_string(), KERV_PROJECT_VERSION);
    EXPECT_EQ(KERV_VERSION_MAJOR, 2);
}

TEST(CPackBound, SizesAndLimits) {
    const struct {
        std::size_t n;
        std::size_t bound;
    } cases[] = {
        {0, 8},                                          // the header alone
        {1, 12},                                         // 8 + flag + literal, padded
        {7, 16},                                         // 8 + 1 + 7
        {8, 20},                                         // 8 + 1 + 8, padded
        {9, 20},                                         // 8 + 2 + 9, padded
        {KERV_MAX_INPUT_SIZE - 1, KERV_MAX_INPUT_SIZE},  // past it the header cannot count
        {KERV_MAX_INPUT_SIZE, 0},
        {SIZE_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(kerv_pack_bound(c.n), c.bound);
        EXPECT_EQ(kerv::pack_bound(c.n), c.bound);
    }
}

// The bound is reached: input without a single reference packs to exactly
// that many bytes.
TEST(CPackBound, IsTheSizeOfAFileOfLiterals) {
    for (std::size_t n = 0; n <= 255; ++n) {
        SCOPED_TRACE(n);
        const bytes data = all_literals(n);
        guarded out(kerv_pack_bound(n));
        std::size_t size = 1;
        ASSERT_EQ(kerv_pack(data.data(), n, out.dst(), out.capacity, &size, nullptr), KERV_OK);
        EXPECT_EQ(size, kerv_pack_bound(n));
        EXPECT_TRUE(out.untouched_from(out.capacity));
    }
}

// Each example packs into a buffer of its exact size and into one of the
// bound, and a buffer one byte short is refused; nothing is ever written
// past the capacity, and the options that ask for no helper change nothing.
TEST(CPack, ExactAndOneShortBuffers) {
    const kerv_pack_options none{0, nullptr};
    const kerv_pack_options one{1, nullptr};
    for (const example& ex : examples("pack")) {
        SCOPED_TRACE(ex.name);
        for (const kerv_pack_options* options :
             {static_cast<const kerv_pack_options*>(nullptr), &none, &one}) {
            for (const std::size_t capacity : {ex.file.size(), kerv_pack_bound(ex.data.size())}) {
                guarded out(capacity);
                std::size_t size = 0;
                ASSERT_EQ(kerv_status_name(kerv_pack(ex.data.data(), ex.data.size(), out.dst(),
                                                     capacity, &size, options)),
                          std::string("ok"));
                EXPECT_EQ(to_hex(out.first(size)), to_hex(ex.file));
                EXPECT_TRUE(out.untouched_from(size));
            }
        }
        guarded short_by_one(ex.file.size() - 1);
        std::size_t size = 99;
        EXPECT_EQ(kerv_pack(ex.data.data(), ex.data.size(), short_by_one.dst(),
                            short_by_one.capacity, &size, nullptr),
                  KERV_DST_TOO_SMALL);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(short_by_one.untouched_from(short_by_one.capacity));
    }
}

TEST(CPack, RefusedInputsAndArguments) {
    const bytes at_limit(KERV_MAX_INPUT_SIZE, 0);
    const bytes incompressible = noise(470000, 7);
    const bytes small = kerv::test::from_text("abababab");
    std::vector<std::uint8_t> dst(kerv_pack_bound(KERV_MAX_INPUT_SIZE - 1), GUARD_BYTE);
    std::size_t size = 0;
    const struct {
        const char* what;
        const void* src;
        std::size_t src_size;
        void* dst;
        std::size_t capacity;
        std::size_t* dst_size;
        const kerv_pack_options* options;
        kerv_status status;
    } cases[] = {
        {"input at the limit", at_limit.data(), at_limit.size(), dst.data(), dst.size(), &size,
         nullptr, KERV_INPUT_TOO_LARGE},
        {"incompressible input", incompressible.data(), incompressible.size(), dst.data(),
         dst.size(), &size, nullptr, KERV_OUTPUT_TOO_LARGE},
        {"no dst_size", small.data(), small.size(), dst.data(), dst.size(), nullptr, nullptr,
         KERV_BAD_ARGUMENT},
        {"NULL src with a size", nullptr, 8, dst.data(), dst.size(), &size, nullptr,
         KERV_BAD_ARGUMENT},
        {"NULL src checked before the size", nullptr, KERV_MAX_INPUT_SIZE, dst.data(), dst.size(),
         &size, nullptr, KERV_BAD_ARGUMENT},
        {"NULL dst with a capacity", small.data(), small.size(), nullptr, 16, &size, nullptr,
         KERV_BAD_ARGUMENT},
        {"NULL dst without a capacity", small.data(), small.size(), nullptr, 0, &size, nullptr,
         KERV_DST_TOO_SMALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size = 99;
        std::fill(dst.begin(), dst.end(), GUARD_BYTE);
        EXPECT_STREQ(kerv_status_name(
                         kerv_pack(c.src, c.src_size, c.dst, c.capacity, c.dst_size, c.options)),
                     kerv_status_name(c.status));
        if (c.dst_size != nullptr) {
            EXPECT_EQ(size, 0u);
        }
    }
    // An empty input may come as NULL.
    ASSERT_EQ(kerv_pack(nullptr, 0, dst.data(), dst.size(), &size, nullptr), KERV_OK);
    EXPECT_EQ(to_hex(bytes(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(size))),
              "00 00 00 01 00 00 00 00");
}

TEST(CPack, NoMemoryIsAStatusAndUnpackingAllocatesNothing) {
    if (!KERV_OWN_OPERATOR_NEW) {
        GTEST_SKIP() << "operator new belongs to ThreadSanitizer in this build";
    }
    const bytes data = kerv::test::from_text("abababab");
    guarded out(kerv_pack_bound(data.size()));
    std::size_t size = 99;
    allocations_fail = true;
    const kerv_status packed =
        kerv_pack(data.data(), data.size(), out.dst(), out.capacity, &size, nullptr);
    allocations_fail = false;
    EXPECT_STREQ(kerv_status_name(packed), "no_memory");
    EXPECT_EQ(size, 0u);

    const example ex = kerv::test::example_named("abababab");
    guarded restored(ex.data.size());
    allocations_fail = true;
    const kerv_status unpacked =
        kerv_unpack(ex.file.data(), ex.file.size(), restored.dst(), restored.capacity, &size);
    allocations_fail = false;
    EXPECT_STREQ(kerv_status_name(unpacked), "ok");
    EXPECT_EQ(restored.first(size), ex.data);
}

// Every example restores its bytes into a buffer of exactly orig_size bytes,
// and into a larger one with nothing written past orig_size; one byte short
// is refused; the failing ones give their status.
TEST(CUnpack, ExamplesIntoExactLargerAndShortBuffers) {
    for (const example& ex : examples()) {
        SCOPED_TRACE(ex.name);
        kerv_header header{};
        if (ex.kind != "pack" && ex.kind != "unpack") {
            guarded out(64);
            std::size_t size = 99;
            EXPECT_STREQ(kerv_status_name(kerv_unpack(ex.file.data(), ex.file.size(), out.dst(),
                                                      out.capacity, &size)),
                         ex.kind.c_str());
            EXPECT_EQ(size, 0u);
            EXPECT_TRUE(out.untouched_from(out.capacity));
            continue;
        }
        ASSERT_EQ(kerv_read_header(ex.file.data(), ex.file.size(), &header), KERV_OK);
        const bytes want = ex.kind == "pack"
                               ? bytes(ex.data.begin(), ex.data.begin() + header.orig_size)
                               : ex.data;
        ASSERT_EQ(want.size(), header.orig_size);
        for (const std::size_t capacity : {want.size(), want.size() + 16}) {
            guarded out(capacity);
            std::size_t size = 99;
            ASSERT_EQ(kerv_unpack(ex.file.data(), ex.file.size(), out.dst(), capacity, &size),
                      KERV_OK);
            EXPECT_EQ(size, want.size());
            EXPECT_EQ(out.first(size), want);
            EXPECT_TRUE(out.untouched_from(want.size()));
        }
        if (!want.empty()) {
            guarded out(want.size() - 1);
            std::size_t size = 99;
            EXPECT_EQ(kerv_unpack(ex.file.data(), ex.file.size(), out.dst(), out.capacity, &size),
                      KERV_DST_TOO_SMALL);
            EXPECT_EQ(size, 0u);
            EXPECT_TRUE(out.untouched_from(out.capacity));
        }
    }
}

TEST(CUnpack, NullArguments) {
    const example ex = kerv::test::example_named("abababab");
    std::uint8_t dst[8];
    std::size_t size = 99;
    EXPECT_EQ(kerv_unpack(ex.file.data(), ex.file.size(), dst, sizeof dst, nullptr),
              KERV_BAD_ARGUMENT);
    EXPECT_EQ(kerv_unpack(nullptr, 16, dst, sizeof dst, &size), KERV_BAD_ARGUMENT);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(kerv_unpack(ex.file.data(), ex.file.size(), nullptr, 8, &size), KERV_BAD_ARGUMENT);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kerv_unpack(nullptr, 0, dst, sizeof dst, &size), KERV_NO_HEADER);
    // The empty input's file restores nothing, so no buffer is needed.
    const example empty = kerv::test::example_named("empty");
    ASSERT_TRUE(empty.data.empty());
    size = 99;
    EXPECT_EQ(kerv_unpack(empty.file.data(), empty.file.size(), nullptr, 0, &size), KERV_OK);
    EXPECT_EQ(size, 0u);
}

TEST(CReadHeader, FieldsShortInputsAndNullArguments) {
    // 0x0102 units of data, 0x0304 units packed; nothing else is looked at.
    const bytes file = kerv::test::from_hex("01 02 03 04");
    kerv_header header{};
    ASSERT_EQ(kerv_read_header(file.data(), file.size(), &header), KERV_OK);
    EXPECT_EQ(header.orig_units, 0x0102);
    EXPECT_EQ(header.packed_units, 0x0304);
    EXPECT_EQ(header.orig_size, 0x0102u * 8);
    EXPECT_EQ(header.packed_size, 0x0304u * 8);
    EXPECT_EQ(kerv_unpack_input_bound(&header), kerv::unpack_input_bound(header));
    EXPECT_GE(kerv_unpack_input_bound(&header), header.packed_size);
    EXPECT_EQ(kerv_unpack_input_bound(nullptr), 0u);

    for (std::size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        kerv_header kept{1, 2, 3, 4};
        EXPECT_EQ(kerv_read_header(file.data(), n, &kept), KERV_NO_HEADER);
        EXPECT_EQ(kept.orig_units, 1);
        EXPECT_EQ(kept.packed_units, 2);
        EXPECT_EQ(kept.orig_size, 3u);
        EXPECT_EQ(kept.packed_size, 4u);
    }
    EXPECT_EQ(kerv_read_header(nullptr, 0, &header), KERV_NO_HEADER);
    EXPECT_EQ(kerv_read_header(file.data(), file.size(), nullptr), KERV_BAD_ARGUMENT);
    EXPECT_EQ(kerv_read_header(nullptr, 4, &header), KERV_BAD_ARGUMENT);
}

// A caller's size is held to what the header allows: any src_size up to
// SIZE_MAX gives what the file's own size gives (UBSan sees any pointer
// formed past the data), and the bound comes from the unit fields alone,
// whatever byte counts a caller wrote beside them.
TEST(CUnpack, AnySourceSizeAndAnyHeaderAreDefined) {
    for (const char* name : {"abababab", "empty"}) {
        SCOPED_TRACE(name);
        const example ex = kerv::test::example_named(name);
        for (const std::size_t claimed : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX / 2}) {
            guarded out(ex.data.size() + 8);
            std::size_t size = 99;
            ASSERT_EQ(kerv_unpack(ex.file.data(), claimed, out.dst(), out.capacity, &size),
                      KERV_OK);
            EXPECT_EQ(out.first(size), ex.data);
        }
    }
    std::size_t most = 0;
    for (std::uint32_t orig = 0; orig <= 0xFFFF; ++orig) {
        for (const std::uint32_t packed : {0u, orig, 0xFFFFu}) {
            const kerv_header fields{static_cast<std::uint16_t>(orig),
                                     static_cast<std::uint16_t>(packed), orig * 8, packed * 8};
            const kerv_header lying{fields.orig_units, fields.packed_units, 1000000u, UINT32_MAX};
            const std::size_t bound = kerv_unpack_input_bound(&fields);
            ASSERT_EQ(kerv_unpack_input_bound(&lying), bound) << orig << " " << packed;
            ASSERT_GE(bound, fields.packed_size);
            most = std::max(most, bound);
        }
    }
    // The figure kerv.h gives.
    EXPECT_EQ(most, 589824u);
}

// Helpers on request, started for the call or taken from a pool, never
// change a byte; a pool holds no more threads than the CPUs allow.
TEST(CThreads, SameFileWithAnyOptions) {
    bytes data = noise(300000, 3);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = i / 5000 % 2 == 0 ? static_cast<std::uint8_t>("kerv packs "[i % 11]) : data[i];
    }
    bytes want(kerv_pack_bound(data.size()));
    std::size_t want_size = 0;
    ASSERT_EQ(kerv_pack(data.data(), data.size(), want.data(), want.size(), &want_size, nullptr),
              KERV_OK);
    want.resize(want_size);

    const unsigned cpus = kerv_usable_cpus();
    EXPECT_GE(cpus, 1u);
    EXPECT_EQ(cpus, kerv::usable_cpus());
    kerv_thread_pool* pool = kerv_thread_pool_create(4);
    ASSERT_NE(pool, nullptr);
    EXPECT_LE(kerv_thread_pool_size(pool), std::min(4u, cpus - 1));
    EXPECT_EQ(kerv_thread_pool_size(nullptr), 0u);
    const kerv_pack_options cases[] = {{0, nullptr}, {2, nullptr}, {4, nullptr}, {1000, nullptr},
                                       {4, pool},    {12, pool},   {1, pool}};
    for (const kerv_pack_options& options : cases) {
        SCOPED_TRACE(std::to_string(options.threads) +
                     (options.pool ? " threads, pool" : " threads"));
        guarded out(want.size());
        std::size_t size = 0;
        ASSERT_EQ(kerv_pack(data.data(), data.size(), out.dst(), out.capacity, &size, &options),
                  KERV_OK);
        EXPECT_TRUE(out.first(size) == want);
        EXPECT_TRUE(out.untouched_from(out.capacity));
    }
    kerv_thread_pool_destroy(pool);
    kerv_thread_pool_destroy(nullptr);
}

// The C functions are the C++ ones: the same files, the same bytes back.
TEST(CCorpus, SameFilesAsTheCppInterface) {
    if (!std::filesystem::is_directory(kerv::test::corpus_dir())) {
        GTEST_SKIP() << "no corpus folder at " << kerv::test::corpus_dir();
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kerv::test::corpus_dir())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const bytes data = kerv::test::read_file(entry.path());
        bytes cpp_file;
        const kerv::pack_status cpp_status = kerv::pack(data, cpp_file);
        bytes file(kerv_pack_bound(data.size()));
        std::size_t size = 0;
        const kerv_status status =
            kerv_pack(data.data(), data.size(), file.data(), file.size(), &size, nullptr);
        if (cpp_status == kerv::pack_status::input_too_large) {
            EXPECT_EQ(status, KERV_INPUT_TOO_LARGE);
            continue;
        }
        ASSERT_EQ(status, KERV_OK);
        file.resize(size);
        ASSERT_TRUE(file == cpp_file);
        bytes restored(data.size() / 8 * 8);
        ASSERT_EQ(kerv_unpack(file.data(), file.size(), restored.data(), restored.size(), &size),
                  KERV_OK);
        EXPECT_EQ(size, restored.size());
        EXPECT_TRUE(std::equal(restored.begin(), restored.end(), data.begin()));
        ++files;
    }
    EXPECT_GT(files, 0) << "the corpus folder holds no file to pack";
}

}  // namespace
