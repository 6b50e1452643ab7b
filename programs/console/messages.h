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

// The suffix of a compressed file: what Kervcomp appends to the input's
// name, and what `kerv` appends and takes off unless -S gives another.
inline constexpr std::string_view COMPRESSED_SUFFIX = ".cmp";

// kerv::MAX_INPUT_SIZE as every message writes it, with thousands
// separators: "524,288".
std::string max_input_size();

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

// Why a tail is lost, in every program's words for it.
inline constexpr std::string_view TAIL_REASON =
    "not restored on unpacking: the format keeps whole 8-byte units";

// kerv: its lines are "kerv: NAME: " and one of these, without line breaks.
// "the last N bytes are" (or "the last 1 byte is") for the tail of a size.
std::string tail_count(std::size_t size);
inline constexpr std::string_view STDIN_TWICE =
    "standard input (-) can be named once only: it can be read once";
inline constexpr std::string_view ONE_STREAM_ONE_FILE =
    "option -c compresses one input only: the format cannot hold several files in one stream";
// --rm kept an input whose last size % 8 bytes would be lost with it.
std::string kept_for_tail(std::size_t size);
// -d --rm kept an input with bytes after its padding.
std::string kept_for_trailing(std::size_t count, bool at_least);
// -d, -t and -l: the bytes after a file's padding, which are not read.
std::string trailing_ignored(std::size_t count, bool at_least);

// Both programs.
std::string cannot_read(const std::string& name, int error);
std::string cannot_write(const std::string& name, int error);
// `what` names the file that was being asked for.
std::string input_ended(std::string_view what);

}  // namespace kerv::console::text
