// The files of the second corpus folder (everyday files, each with its
// expected/ twin), which the benchmarks time beside the first: every regular
// file but its README, by name, in order. A folder that is missing gives
// none, with a line on standard error naming `program`.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kerv::bench {

inline std::vector<std::string> real_corpus_names(const std::string& folder, const char* program) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "README.md" && name != "LICENSE") {
            names.push_back(name);
        }
    }
    if (error) {
        std::fprintf(stderr, "%s: no second corpus at %s, skipped\n", program, folder.c_str());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kerv::bench
