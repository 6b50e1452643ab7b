#include "cli/inputs.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace kerv::cli {
namespace {

namespace fs = std::filesystem;

class gatherer {
  public:
    explicit gatherer(const options& o) : o_(o) {}

    std::vector<input> run() {
        if (o_.files.empty()) {
            add_standard();
        }
        for (const std::string& name : o_.files) {
            if (name == STANDARD_STREAM) {
                add_standard();
                continue;
            }
            // Without -r a directory is refused when its run opens it: one
            // look at each name fewer, before any file can start.
            std::error_code error;
            if (!o_.recursive) {
                add(name);
            } else if (fs::is_directory(fs::symlink_status(name, error))) {
                walk(name);
            } else if (fs::is_directory(fs::status(name, error))) {
                refuse(name, "is a link to a directory, which -r does not follow");
            } else {
                add(name);
            }
        }
        return std::move(result_);
    }

  private:
    void add_standard() { result_.push_back({std::string(STANDARD_STREAM), true, {}, {}}); }

    void add(const std::string& name) {
        input in{name, false, {}, {}};
        // Two inputs of one run must not write the same file: which of them
        // would win would depend on the threads' timing. Names are compared
        // as written, made plain ("./a" is "a"), without asking the file
        // system: that would cost each name several calls before any file
        // starts.
        std::string planned;
        if (plan_output(o_, in, planned) == destination::file) {
            const fs::path key = fs::path(planned).lexically_normal();
            if (!planned_.insert(key.string()).second) {
                in.refusal = "its output " + planned + " is written for an earlier input";
            }
        }
        result_.push_back(std::move(in));
    }

    void refuse(const std::string& name, const std::string& reason) {
        result_.push_back({name, false, reason, {}});
    }

    void skip(const std::string& name, const std::string& why) {
        result_.push_back({name, false, {}, why});
    }

    void walk(const std::string& directory) {
        std::error_code error;
        std::vector<std::string> names;
        for (fs::directory_iterator it(directory, error), end; !error && it != end;
             it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        if (error) {
            // The directory's failure is reported in its place in the order.
            refuse(directory, "cannot walk: " + error.message());
            return;
        }
        std::sort(names.begin(), names.end());
        const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
        for (const std::string& leaf : names) {
            const std::string name = prefix + leaf;
            const fs::file_status status = fs::symlink_status(name, error);
            if (fs::is_directory(status)) {
                walk(name);
            } else if (fs::is_symlink(status) && fs::is_directory(fs::status(name, error))) {
                skip(name, "skipped: a link to a directory, which -r does not follow");
            } else if (!fs::is_regular_file(fs::status(name, error))) {
                skip(name, "skipped: not a regular file");
            } else if (const bool packed = name.ends_with(o_.suffix);
                       packed == (o_.what == mode::compress)) {
                skip(name, (packed ? "skipped: already ends in " : "skipped: does not end in ") +
                               o_.suffix);
            } else {
                add(name);
            }
        }
    }

    const options& o_;
    std::vector<input> result_;
    std::set<std::string> planned_;
};

}  // namespace

std::vector<input> gather_inputs(const options& o) {
    return gatherer(o).run();
}

}  // namespace kerv::cli
