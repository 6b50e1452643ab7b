// Every text the two programs show. The prompts and the progress lines are
// the programs' traditional dialogue, kept byte for byte because scripts and
// users' habits depend on them; the rest report failures. Every message
// begins with a line break, and failures go to standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kerv::console::text {

// Kervcomp.
inline constexpr std::string_view COMPRESS_PROMPT = "\nCompress what file? ";
inline constexpr std::string_view OUTPUT_PROMPT = "\nWhere did you want it again? ";
inline constexpr std::string_view COMPRESSING =
    "\nCompressing.\nThis will take a while due to some crappy code...\n";
inline constexpr std::string_view GOODBYE = "\n\nRoswell that ends well.  Have a nice day ;*)\n";
inline constexpr std::string_view OUT_OF_MEMORY =
    "\nhorrible memory allocation problem\naborting....";

// "\n<input size> of <input size> bytes compressed", in upper-case hexadecimal.
std::string compressed_count(std::size_t size);
std::string input_too_large(const std::string& name);
std::string output_too_large(const std::string& name);
// Only for sizes that are not a multiple of 8.
std::string tail_not_restored(const std::string& name, std::size_t size);

// Kervdec.
inline constexpr std::string_view OPEN_PROMPT = "\nFile to open: ";
std::string name_output_prompt(const std::string& failed_name);
inline constexpr std::string_view PULL_FAILED = "\nFailure to pull file.\nAborting...";
static_assert(PULL_FAILED.size() == 34);

// Both programs.
std::string cannot_read(const std::string& name, int error);
std::string cannot_write(const std::string& name, int error);
// `what` names the file that was being asked for.
std::string input_ended(std::string_view what);

}  // namespace kerv::console::text
