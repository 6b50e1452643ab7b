// The two ways the platform layer makes a new output file, timed on a batch
// of new names in one directory: a hidden temporary name renamed over the
// name (create_temporary_beside, replace_with_temporary), and a file without
// a name that is given it (create_unnamed_beside, name_and_close). Each way
// writes the same bytes and sets no metadata; the threads share the names out
// as kerv's threads share a batch's files.
//   kerv_new_files [--files=N] [--bytes=N] [--threads=N] [--rounds=N] [DIR]
// DIR (default: a new directory under /tmp) must be on the file system to
// judge. Prints the median wall time of each way over the rounds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
namespace platform = kerv::platform;

struct settings {
    std::size_t files = 2000;
    std::size_t bytes = 16000;
    unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    int rounds = 7;
    std::string dir;
};

// Makes and writes one new file under `name` the given way; 0 or an error number.
int make_file(bool unnamed, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    platform::file out;
    if (unnamed) {
        if (const int error = platform::create_unnamed_beside(name, out); error != 0) {
            return error;
        }
        if (const int error = out.write_all(bytes); error != 0) {
            return error;
        }
        return platform::name_and_close(out, name, platform::if_taken::fail);
    }
    std::string temporary;
    if (const int error = platform::create_temporary_beside(name, out, temporary); error != 0) {
        return error;
    }
    int error = out.write_all(bytes);
    if (const int closed = out.close(); error == 0) {
        error = closed;
    }
    if (error != 0) {
        platform::remove_temporary(temporary);
        return error;
    }
    return platform::replace_with_temporary(temporary, name);
}

// Wall time in milliseconds of one batch in a fresh directory.
double batch_ms(const settings& s, bool unnamed, const std::vector<std::uint8_t>& bytes) {
    const fs::path dir = fs::path(s.dir) / "batch";
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failure{0};
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < s.threads; ++t) {
            pool.emplace_back([&] {
                for (std::size_t i = next++; i < s.files; i = next++) {
                    std::string name = dir.string();
                    name += "/f";
                    name += std::to_string(i);
                    name += ".cmp";
                    if (const int error = make_file(unnamed, name, bytes); error != 0) {
                        failure = error;
                    }
                }
            });
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (failure != 0) {
        std::fprintf(stderr, "kerv_new_files: a file failed: error %d\n", failure.load());
        std::exit(1);
    }
    if (static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})) != s.files) {
        std::fprintf(stderr, "kerv_new_files: the directory does not hold every file\n");
        std::exit(1);
    }
    fs::remove_all(dir);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool number_option(std::string_view arg, std::string_view name, std::size_t& value) {
    if (!arg.starts_with(name)) {
        return false;
    }
    value = std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::size_t value = 0;
        if (number_option(arg, "--files=", s.files) || number_option(arg, "--bytes=", s.bytes)) {
            continue;
        }
        if (number_option(arg, "--threads=", value)) {
            s.threads = static_cast<unsigned>(std::max<std::size_t>(1, value));
        } else if (number_option(arg, "--rounds=", value)) {
            s.rounds = static_cast<int>(std::max<std::size_t>(1, value));
        } else if (!arg.starts_with("--")) {
            s.dir = arg;
        } else {
            std::fprintf(stderr, "kerv_new_files: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    bool own_dir = false;
    if (s.dir.empty()) {
        char pattern[] = "/tmp/kerv-new-files.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("kerv_new_files: mkdtemp");
            return 1;
        }
        s.dir = pattern;
        own_dir = true;
    }
    platform::set_up_process();
    {
        platform::file probe;
        if (platform::create_unnamed_beside((fs::path(s.dir) / "probe").string(), probe) != 0) {
            std::fprintf(stderr, "kerv_new_files: %s takes no files without a name\n",
                         s.dir.c_str());
            return 2;
        }
    }
    const std::vector<std::uint8_t> bytes(s.bytes, 'x');
    std::vector<double> temporary;
    std::vector<double> unnamed;
    // Round after round, the two ways one after the other, so that a busy
    // spell of a shared machine falls on both.
    for (int round = 0; round < s.rounds; ++round) {
        temporary.push_back(batch_ms(s, false, bytes));
        unnamed.push_back(batch_ms(s, true, bytes));
    }
    if (own_dir) {
        fs::remove_all(s.dir);
    }
    std::printf("%zu new files of %zu bytes, %u thread(s), medians of %d rounds:\n", s.files,
                s.bytes, s.threads, s.rounds);
    std::printf("  temporary name + rename: %8.1f ms\n", median(temporary));
    std::printf("  unnamed + link:          %8.1f ms (%.2f of the other)\n", median(unnamed),
                median(unnamed) / median(temporary));
    return 0;
}
