// Runs a fuzz target's entry point over every file in the folders named on
// the command line, without libFuzzer, so that any compiler's build replays
// the committed corpora and regression inputs as an ordinary test. A folder
// that does not exist is skipped (git keeps no empty folder); finding no
// input at all is a failure, so a mistyped path cannot pass silently.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path folder(argv[i]);
        if (!std::filesystem::is_directory(folder)) {
            std::printf("%s: no such folder, skipped\n", argv[i]);
            continue;
        }
        std::vector<std::filesystem::path> inputs;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                inputs.push_back(entry.path());
            }
        }
        std::sort(inputs.begin(), inputs.end());  // the same order on every machine
        for (const auto& path : inputs) {
            // Named before it runs: an abort inside leaves this as the last line.
            std::printf("%s\n", path.string().c_str());
            std::fflush(stdout);
            const std::vector<std::uint8_t> bytes = read_file(path);
            // A null pointer for an empty input, as libFuzzer may pass one.
            LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    return replayed == 0 ? 1 : 0;
}
