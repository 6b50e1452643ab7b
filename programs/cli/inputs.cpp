#include "cli/inputs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "cli/quote.h"

namespace kerv::cli {
namespace {

namespace fs = std::filesystem;

// Names are compared as written, made plain ("./a" is "a"), without asking
// the file system: that would cost each name several calls before any file
// starts.
std::string plain(const std::string& name) {
    return fs::path(name).lexically_normal().string();
}

class gatherer {
  public:
    explicit gatherer(const options& o) : o_(o) {}

    std::vector<input> run() {
        if (o_.files.empty()) {
            add_standard();
        }
        if (o_.recursive) {
            platform::allow_most_open_files();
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
                walk_operand(name);
            } else if (fs::is_directory(fs::status(name, error))) {
                refuse(name, "is a link to a directory, which -r does not follow");
            } else {
                add(name);
            }
        }
        refuse_crossed_outputs();
        return std::move(result_);
    }

  private:
    void add_standard() {
        input in;
        in.name = std::string(STANDARD_STREAM);
        in.standard = true;
        result_.push_back(std::move(in));
    }

    void add(const std::string& name, std::shared_ptr<const platform::directory> dir = nullptr,
             const std::string& leaf = {}) {
        input in;
        in.name = name;
        in.dir = std::move(dir);
        in.leaf = leaf;
        result_.push_back(std::move(in));
    }

    void refuse(const std::string& name, const std::string& reason) {
        input in;
        in.name = name;
        in.refusal = reason;
        result_.push_back(std::move(in));
    }

    void skip(const std::string& name, const std::string& why) {
        input in;
        in.name = name;
        in.skipped = why;
        result_.push_back(std::move(in));
    }

    void walk_operand(const std::string& name) {
        auto dir = std::make_shared<platform::directory>();
        if (const int error = platform::directory::open(name, *dir); error != 0) {
            refuse(name, "cannot walk: " + std::string(std::strerror(error)));
            return;
        }
        walk(std::move(dir), name);
    }

    // Every step below `dir` starts from it: the names in it are looked at
    // as they are (a link is never followed), and a directory in it is
    // opened from it, so whatever is swapped in later under a name on the
    // way is not reached.
    void walk(const std::shared_ptr<platform::directory>& dir, const std::string& shown) {
        std::vector<std::string> leaves;
        if (const int error = dir->entries(leaves); error != 0) {
            // The directory's failure is reported in its place in the order.
            refuse(shown, "cannot walk: " + std::string(std::strerror(error)));
            return;
        }
        std::sort(leaves.begin(), leaves.end());
        const std::string prefix = shown.ends_with('/') ? shown : shown + "/";
        for (const std::string& leaf : leaves) {
            const std::string name = prefix + leaf;
            platform::file_info info{};
            if (const int error = dir->info_of(leaf, info); error != 0) {
                refuse(name, "cannot inspect: " + std::string(std::strerror(error)));
                continue;
            }
            switch (info.kind) {
                case platform::file_kind::directory: {
                    auto sub = std::make_shared<platform::directory>();
                    if (const int error = dir->open_directory(leaf, *sub); error != 0) {
                        refuse(name, "cannot walk: " + std::string(std::strerror(error)));
                    } else {
                        walk(sub, name);
                    }
                    break;
                }
                case platform::file_kind::link: {
                    // Where it leads is asked for the note alone.
                    std::error_code error;
                    skip(name, fs::is_directory(fs::status(name, error))
                                   ? "skipped: a link to a directory, which -r does not follow"
                                   : "skipped: a symbolic link, which -r does not follow");
                    break;
                }
                case platform::file_kind::other:
                    skip(name, "skipped: not a regular file");
                    break;
                case platform::file_kind::regular:
                    if (const bool packed = name.ends_with(o_.suffix);
                        packed == (o_.what == mode::compress)) {
                        skip(name,
                             (packed ? "skipped: already ends in " : "skipped: does not end in ") +
                                 o_.suffix);
                    } else {
                        add(name, dir, leaf);
                    }
                    break;
            }
        }
    }

    // Two inputs of one run must not write the same file, and no input may
    // be the output of another: which of them would win, or whether an
    // input is read before or after it is written, would depend on the
    // threads' timing, where the result must not depend on -T.
    void refuse_crossed_outputs() {
        std::map<std::string, std::size_t> output_of;  // Plain output name -> its input.
        std::set<std::string> inputs;
        std::vector<std::string> planned(result_.size());
        for (std::size_t i = 0; i < result_.size(); ++i) {
            input& in = result_[i];
            if (in.standard || !in.refusal.empty() || !in.skipped.empty()) {
                continue;
            }
            inputs.insert(plain(in.name));
            if (plan_output(o_, in, planned[i]) != destination::file) {
                planned[i].clear();
                continue;
            }
            if (!output_of.emplace(plain(planned[i]), i).second) {
                in.refusal =
                    "its output " + shell_quoted(planned[i]) + " is written for an earlier input";
            }
        }
        for (std::size_t i = 0; i < result_.size(); ++i) {
            input& in = result_[i];
            if (in.standard || !in.refusal.empty() || !in.skipped.empty()) {
                continue;
            }
            // An input that is its own output is told so when it runs.
            const std::string own = plain(in.name);
            if (const auto writer = output_of.find(own);
                writer != output_of.end() && writer->second != i) {
                in.refusal = "is also the output of " + shell_quoted(result_[writer->second].name) +
                             " in this run; give it a run of its own";
            } else if (!planned[i].empty() && plain(planned[i]) != own &&
                       inputs.contains(plain(planned[i]))) {
                in.refusal = "its output " + shell_quoted(planned[i]) +
                             " is also an input of this run; give it a run of its own";
            }
        }
    }

    const options& o_;
    std::vector<input> result_;
};

}  // namespace

std::vector<input> gather_inputs(const options& o) {
    return gatherer(o).run();
}

}  // namespace kerv::cli
