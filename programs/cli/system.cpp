#include "cli/system.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "console/console.h"

namespace kerv::cli {

bool stdin_is_terminal() noexcept {
    return platform::standard_input_is_terminal();
}

bool stdout_is_terminal() noexcept {
    return platform::standard_output_is_terminal();
}

int remove_if_same(const std::string& name, const platform::file_id& identity) noexcept {
    try {
        if (!console::names_file(name, identity)) {
            return EBUSY;
        }
        std::error_code error;
        std::filesystem::remove(name, error);
        return error ? error.value() : 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

bool name_taken(const std::string& name) noexcept {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

}  // namespace kerv::cli
