/*
 * Formats what is known of a compressed file as table rows, JSON lines or a detail line. Table
 * rows share one column layout and quote file names for a shell, while JSON keeps a name's
 * undecodable bytes as escapes. The detail line walks the flag groups without restoring anything,
 * adding up lengths until the header's size is reached, and from that end works out the padding
 * and what follows it.
 */
#include "cli/listing.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/end_finder.h"
#include "cli/quote.h"
#include "format/format.h"

namespace kerv::cli {

std::string list_heading() {
    char line[128];
    // The column widths must match those in columns(), or the headings drift off their numbers.
    std::snprintf(line, sizeof line, "%12s %12s %7s %5s  %s\n", "compressed", "restored", "ratio",
                  "exact", "name");
    return line;
}

namespace {

std::string columns(std::size_t compressed, std::size_t restored, const char* exact,
                    const std::string& name) {
    // Two 20-digit sizes and the largest ratio make at most 74 characters, so 96 hold them. The
    // name can be of any length and is appended outside the buffer.
    char numbers[96];
    // A file that decodes has at least its 4 bytes of sizes, so the ratio
    // never divides by zero.
    std::snprintf(numbers, sizeof numbers, "%12zu %12zu %7.3f %5s  ", compressed, restored,
                  static_cast<double>(restored) / static_cast<double>(compressed), exact);
    return numbers + name + "\n";
}

}  // namespace

std::string list_line(const listed_file& file, const std::string& name) {
    return columns(file.compressed, file.restored, file.exact ? "yes" : "no", shell_quoted(name));
}

std::string list_totals(const listed_file& sums) {
    // The ratio comes from the sums, not from averaged ratios: 100 to 200 and 300 to 300 bytes
    // give 500/400, 1.250.
    return columns(sums.compressed, sums.restored, "", "(totals)");
}

namespace {

// The bytes of one UTF-8 sequence that starts with `lead`, or 0 where no
// valid sequence starts so.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // The range of the second byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // No overlong forms,
        high = lead == 0xED ? 0x9F : 0xBF;  // and no surrogates.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Again no overlong forms, and nothing above U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // its later bytes are read.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = sequence_length(text, at); length != 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04x", 0xDC00U + c);
            out += escape;
        }
        ++at;
    }
    return out + "\"";
}

}  // namespace

std::string list_json(const listed_file& file, const std::string& name) {
    char numbers[128];
    std::snprintf(numbers, sizeof numbers,
                  "{\"compressed\":%zu,\"restored\":%zu,\"ratio\":%.3f,\"exact\":%s,\"name\":",
                  file.compressed, file.restored,
                  static_cast<double>(file.restored) / static_cast<double>(file.compressed),
                  file.exact ? "true" : "false");
    return numbers + json_string(name) + "}\n";
}

std::size_t group_data_end(std::span<const std::uint8_t> file, const header_info& header) {
    std::size_t at = HEADER_LEN;
    std::size_t produced = 0;
    while (produced < header.orig_size && at < file.size()) {
        const std::uint8_t flags = file[at++];
        for (std::uint32_t slot = 0; slot < GROUP_SLOTS && produced < header.orig_size; ++slot) {
            // Flags are read from the lowest bit up: 1 is a one-byte literal, 0 a two-byte
            // reference.
            if ((flags >> slot & 1U) != 0) {
                at += 1;
                produced += 1;
            } else {
                // The length sits in the low four bits of a reference's second byte.
                produced += (file[std::min(at + 1, file.size() - 1)] & 0x0FU) + MIN_MATCH;
                at += 2;
            }
        }
    }
    // Brings back an `at` that ran past a truncated file.
    return std::min(at, file.size());
}

std::size_t encoded_end(std::span<const std::uint8_t> seen, const header_info& header) {
    end_finder finder(header);
    finder.take(seen);
    return finder.end();
}

std::string list_details(std::span<const std::uint8_t> seen, std::size_t compressed,
                         const header_info& header) {
    const std::size_t end = group_data_end(seen, header);
    // Rounds the end up to the next multiple, but not past the file's real size. As `end` is at
    // most seen.size(), `padded - end` cannot wrap while `seen` is no longer than `compressed`.
    const std::size_t padded =
        std::min(compressed, (end + PAD_MULTIPLE - 1) / PAD_MULTIPLE * PAD_MULTIPLE);
    unsigned reserved = 0;
    for (std::uint32_t i = 0; i < RESERVED_LEN && RESERVED_OFFSET + i < seen.size(); ++i) {
        // First byte highest: 0x01 then 0x02 gives 0x0102.
        reserved = reserved << 8 | seen[RESERVED_OFFSET + i];
    }
    char line[256];
    // The encoded end is capped at `compressed`, so the count after it bottoms out at 0 instead of
    // wrapping.
    std::snprintf(
        line, sizeof line,
        "%12s orig_units %u (%u bytes), packed_units %u (%u bytes), reserved %08x; "
        "groups end at byte %zu, padding %zu, after it %zu\n",
        "", static_cast<unsigned>(header.orig_units), static_cast<unsigned>(header.orig_size),
        static_cast<unsigned>(header.packed_units), static_cast<unsigned>(header.packed_size),
        reserved, end, padded - end, compressed - std::min(compressed, encoded_end(seen, header)));
    return line;
}

}  // namespace kerv::cli
