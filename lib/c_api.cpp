// The C interface, over the C++ one: each function checks its pointers,
// calls the C++ function and turns its result into a kerv_status. No C++
// exception gets past these functions.
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "kerv/kerv.h"
#include "kerv/kerv.hpp"

// The C handle of a caller's pool.
struct kerv_thread_pool {
    explicit kerv_thread_pool(unsigned threads) : pool(threads) {}
    // Held by value, so the pool lives exactly as long as the handle. kerv_pack passes its address
    // on, which is why the handle must outlive each call that uses it.
    kerv::thread_pool pool;
};

namespace {

// A byte range from C arguments; NULL is allowed for an empty one only.
bool valid(const void* bytes, std::size_t size) {
    return bytes != nullptr || size == 0;
}

// Expects arguments that valid() has accepted. With size 0 the pointer is dropped, whatever it
// was, and the C++ side sees an empty span.
std::span<const std::uint8_t> bytes_of(const void* bytes, std::size_t size) {
    return size == 0 ? std::span<const std::uint8_t>{}
                     : std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
}

kerv_status status_of(kerv::pack_status status) {
    // No default case, so a compiler that checks enum switches can point out a pack_status added
    // without a mapping here.
    switch (status) {
        case kerv::pack_status::ok:
            return KERV_OK;
        case kerv::pack_status::input_too_large:
            return KERV_INPUT_TOO_LARGE;
        case kerv::pack_status::output_too_large:
            return KERV_OUTPUT_TOO_LARGE;
    }
    return KERV_BAD_ARGUMENT;  // not reached: every status is listed
}

kerv_status status_of(kerv::unpack_status status) {
    switch (status) {
        case kerv::unpack_status::ok:
            return KERV_OK;
        case kerv::unpack_status::no_header:
            return KERV_NO_HEADER;
        case kerv::unpack_status::truncated:
            return KERV_TRUNCATED;
        case kerv::unpack_status::data_ends_early:
            return KERV_DATA_ENDS_EARLY;
        case kerv::unpack_status::buffer_too_small:
            return KERV_DST_TOO_SMALL;
    }
    return KERV_BAD_ARGUMENT;  // not reached: every status is listed
}

}  // namespace

#define KERV_TEXT(x) #x
// The # operator does not expand its operand, so the number passes through this second macro
// first. KERV_TEXT(KERV_VERSION_MAJOR) alone would give the macro's name as text, not its value.
#define KERV_NUMBER_TEXT(x) KERV_TEXT(x)

extern "C" {

size_t kerv_pack_bound(size_t n) {
    return kerv::pack_bound(n);
}

kerv_status kerv_pack(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                      size_t* dst_size, const kerv_pack_options* options) {
    // Cleared ahead of the argument checks, so that every failure with a usable dst_size reports 0
    // bytes.
    if (dst_size != nullptr) {
        *dst_size = 0;
    }
    // NULL with size 0 passes: an empty src is packed like other input, and a NULL dst of capacity
    // 0 ends in KERV_DST_TOO_SMALL, since even an empty input's file has a header.
    if (dst_size == nullptr || !valid(src, src_size) || !valid(dst, dst_capacity)) {
        return KERV_BAD_ARGUMENT;
    }
    kerv::pack_options cpp_options;
    // With NULL options the C++ defaults stand: the calling thread alone and no pool.
    if (options != nullptr) {
        cpp_options.threads = options->threads;
        cpp_options.pool = options->pool != nullptr ? &options->pool->pool : nullptr;
    }
    try {
        std::vector<std::uint8_t> file;
        const kerv_status status =
            status_of(kerv::pack(bytes_of(src, src_size), file, cpp_options));
        if (status != KERV_OK) {
            return status;
        }
        // The size is known only once packing is done, so a short dst costs the whole compression
        // and is left unwritten. A capacity of kerv_pack_bound(src_size) is enough for any input
        // that can be packed.
        if (file.size() > dst_capacity) {
            return KERV_DST_TOO_SMALL;
        }
        std::memcpy(dst, file.data(), file.size());
        *dst_size = file.size();
        return KERV_OK;
    } catch (...) {
        // pack throws std::bad_alloc only.
        return KERV_NO_MEMORY;
    }
}

unsigned kerv_usable_cpus(void) {
    return kerv::usable_cpus();
}

kerv_thread_pool* kerv_thread_pool_create(unsigned threads) {
    try {
        // Covers both the handle's allocation and the pool's constructor; if the constructor
        // throws, new frees the handle's memory itself.
        return new kerv_thread_pool(threads);
    } catch (...) {
        // The pool throws std::bad_alloc only.
        return nullptr;
    }
}

unsigned kerv_thread_pool_size(const kerv_thread_pool* pool) {
    return pool == nullptr ? 0 : pool->pool.size();
}

void kerv_thread_pool_destroy(kerv_thread_pool* pool) {
    // Deleting NULL does nothing. Otherwise the pool's destructor joins its threads, so no
    // kerv_pack call may still be using it.
    delete pool;
}

kerv_status kerv_unpack(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                        size_t* dst_size) {
    if (dst_size != nullptr) {
        *dst_size = 0;
    }
    if (dst_size == nullptr || !valid(src, src_size) || !valid(dst, dst_capacity)) {
        return KERV_BAD_ARGUMENT;
    }
    const std::span<std::uint8_t> out =
        dst_capacity == 0 ? std::span<std::uint8_t>{}
                          : std::span<std::uint8_t>(static_cast<std::uint8_t*>(dst), dst_capacity);
    // Decodes straight into dst, so a failure may leave partial data there, unlike kerv_pack.
    // unpack sets *dst_size itself, to 0 unless it succeeds, and is noexcept, so no try is needed.
    return status_of(kerv::unpack(bytes_of(src, src_size), out, *dst_size));
}

kerv_status kerv_read_header(const void* src, size_t src_size, kerv_header* header) {
    if (header == nullptr || !valid(src, src_size)) {
        return KERV_BAD_ARGUMENT;
    }
    // An empty src, NULL included, gives KERV_NO_HEADER, and *header keeps its old contents.
    return kerv::read_header(bytes_of(src, src_size), *header) ? KERV_OK : KERV_NO_HEADER;
}

size_t kerv_unpack_input_bound(const kerv_header* header) {
    return header == nullptr ? 0 : kerv::unpack_input_bound(*header);
}

const char* kerv_status_name(kerv_status status) {
    // A C caller may pass any value of the enum's integer type, which C++
    // would not allow the enum itself to hold: read it as that integer.
    std::underlying_type_t<kerv_status> value;
    std::memcpy(&value, &status, sizeof value);
    // The switch is on an integer, so compilers do not report a missing enumerator: a new status
    // needs its case added by hand.
    switch (value) {
        case KERV_OK:
            return "ok";
        case KERV_INPUT_TOO_LARGE:
            return "input_too_large";
        case KERV_OUTPUT_TOO_LARGE:
            return "output_too_large";
        case KERV_DST_TOO_SMALL:
            return "dst_too_small";
        case KERV_NO_HEADER:
            return "no_header";
        case KERV_TRUNCATED:
            return "truncated";
        case KERV_DATA_ENDS_EARLY:
            return "data_ends_early";
        case KERV_BAD_ARGUMENT:
            return "bad_argument";
        case KERV_NO_MEMORY:
            return "no_memory";
        case KERV_NEEDS_INPUT:
            return "needs_input";
        case KERV_NEEDS_OUTPUT:
            return "needs_output";
    }
    // Reached by values outside the enum, such as 11, one past KERV_NEEDS_OUTPUT.
    return "unknown";
}

const char* kerv_version_string(void) {
    // Adjacent literals join at compile time: 1, 2 and 3 would give "1.2.3". The result is static
    // storage, which the caller must not free.
    return KERV_NUMBER_TEXT(KERV_VERSION_MAJOR) "." KERV_NUMBER_TEXT(
        KERV_VERSION_MINOR) "." KERV_NUMBER_TEXT(KERV_VERSION_PATCH);
}

}  // extern "C"
