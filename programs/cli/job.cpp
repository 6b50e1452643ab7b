#include "cli/job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "cli/end_finder.h"
#include "cli/listing.h"
#include "cli/quote.h"
#include "cli/source.h"
#include "cli/system.h"
#include "console/console.h"
#include "console/messages.h"
#include "format/format.h"
#include "kerv/kerv.hpp"

namespace kerv::cli {
namespace {

std::string reason_of(int error) {
    return std::strerror(error);
}

std::string ratio_line(std::size_t from, std::size_t to, bool packing, const std::string& where) {
    // The ratio is always restored bytes over compressed bytes, as -l shows it.
    const double restored = static_cast<double>(packing ? from : to);
    const double compressed = static_cast<double>(packing ? to : from);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.3f", compressed > 0 ? restored / compressed : 0.0);
    return std::to_string(from) + " -> " + std::to_string(to) + " bytes, ratio " + ratio + ", " +
           where;
}

namespace text = console::text;

std::string already_exists() {
    return "already exists; use -f to replace it";
}

std::string not_regular_beside() {
    return "is not a regular file, which -r never writes over";
}

std::string tail_warning(std::size_t size) {
    return text::tail_count(size) + " " + std::string(text::TAIL_REASON);
}

std::string unpack_failure(unpack_status status, const header_info& header, std::size_t size) {
    switch (status) {
        case unpack_status::no_header:
            return "not a compressed file: shorter than the 4 bytes of its sizes";
        case unpack_status::truncated:
            return "cut short: its header declares at least " + std::to_string(header.packed_size) +
                   " bytes, the file has " + std::to_string(size);
        case unpack_status::data_ends_early:
            return "damaged or not a compressed file: its data ends before the " +
                   std::to_string(header.orig_size) + " bytes its header declares";
        case unpack_status::buffer_too_small:
        case unpack_status::ok:
            break;
    }
    return "cannot be decoded";
}

// One file's run, step by step; each step reports its own failure into
// `result` and returns false.
class job {
  public:
    job(const job_setting& setting, const input& in)
        : o_(*setting.settings), setting_(setting), in_(in), result_(o_.talk) {}

    job_result run() {
        if (!in_.refusal.empty()) {
            result_.error(in_.shown(), in_.refusal);
        } else if (!in_.skipped.empty()) {
            result_.note(in_.shown(), in_.skipped);
        } else if (o_.what == mode::compress) {
            compress();
        } else {
            decode();
        }
        return std::move(result_);
    }

  private:
    // Everything before the data is read: terminals, the input, the output's place.
    bool prepare() {
        to_ = plan_output(o_, in_, out_name_);
        if (to_ == destination::refused) {
            result_.error(in_.shown(), out_name_);
            return false;
        }
        const bool packed_out = o_.what == mode::compress;
        if (to_ == destination::standard_output && packed_out && setting_.stdout_terminal &&
            !o_.force) {
            result_.error(in_.shown(),
                          "compressed data is not written to a terminal; use -f to force it");
            return false;
        }
        if (in_.standard && !packed_out && setting_.stdin_terminal && !o_.force) {
            result_.error(in_.shown(),
                          "compressed data is not read from a terminal; use -f to force it");
            return false;
        }
        if (in_.standard) {
            from_.use_standard_input();
        } else if (const int error =
                       in_.dir ? from_.open_in(*in_.dir, in_.leaf) : from_.open_file(in_.name);
                   error != 0) {
            result_.error(in_.name,
                          error == EISDIR ? "is a directory; use -r to walk it" : reason_of(error));
            return false;
        }
        // A file -r found is written beside it, in the directory the walk
        // holds.
        beside_ = in_.dir != nullptr && to_ == destination::file && !o_.output_name;
        if (beside_) {
            out_leaf_ = out_name_.substr(out_name_.find_last_of('/') + 1);
        }
        return look_at_output();
    }

    bool look_at_output() {
        if (to_ != destination::file) {
            return true;
        }
        platform::file_info there{};
        bool taken = false;
        if (beside_) {
            const int looked = in_.dir->info_of(out_leaf_, there);
            if (looked != 0 && looked != ENOENT) {
                result_.error(out_name_, "cannot inspect: " + reason_of(looked));
                return false;
            }
            taken = looked == 0;
        } else {
            taken = name_taken(out_name_);
        }
        if (taken && !o_.force) {
            result_.error(out_name_, already_exists());
            return false;
        }
        if (taken && beside_ && there.kind != platform::file_kind::regular) {
            result_.error(out_name_, not_regular_beside());
            return false;
        }
        // Only a name already taken can lead to the input itself.
        const bool own = beside_ ? there.id == from_.file().identity()
                                 : console::names_file(out_name_, from_.file().identity());
        if (taken && !in_.standard && own) {
            result_.error(in_.name, "is its own output");
            return false;
        }
        return true;
    }

    bool read(std::size_t limit, std::vector<std::uint8_t>& data, std::size_t spare = 0) {
        if (const int error = from_.read_up_to(limit, data, spare); error != 0) {
            result_.error(in_.shown(), "cannot read: " + reason_of(error));
            return false;
        }
        return true;
    }

    void compress() {
        if (!prepare()) {
            return;
        }
        // Reading stops at MAX_INPUT_SIZE, which is already too many, so an
        // endless device is refused too. The data lands behind the encoder's
        // headroom, so that it is not copied again.
        std::vector<std::uint8_t> buffer(PACK_HEADROOM);
        if (!read(PACK_HEADROOM + MAX_INPUT_SIZE, buffer, PACK_TAILROOM)) {
            return;
        }
        // An input to remove is held open until then: its name is held to
        // the very file read.
        if (!o_.remove_inputs) {
            from_.close();
        }
        const std::size_t size = buffer.size() - PACK_HEADROOM;
        std::vector<std::uint8_t> packed;
        switch (pack_in_place(buffer, packed, {.threads = setting_.pack_threads()})) {
            case pack_status::ok:
                break;
            case pack_status::input_too_large:
                result_.error(in_.shown(), "too large: inputs of " +
                                               console::text::max_input_size() +
                                               " bytes or more cannot be compressed");
                return;
            case pack_status::output_too_large:
                result_.error(in_.shown(), "incompressible: its compressed size would reach " +
                                               console::text::max_input_size() +
                                               " bytes, more than the header can count");
                return;
        }
        buffer = {};
        if (!deliver(packed)) {
            return;
        }
        const bool tail_lost = size % UNIT_LEN != 0;
        if (tail_lost && !o_.lossy_tail) {
            result_.warning(in_.shown(), tail_warning(size));
        }
        if (!remove_input(tail_lost ? text::kept_for_tail(size) : std::string())) {
            return;
        }
        result_.note(in_.shown(), ratio_line(size, packed.size(), true, where()));
    }

    void decode() {
        if (!prepare()) {
            return;
        }
        std::vector<std::uint8_t> file;
        if (!read(4, file)) {
            return;
        }
        header_info header{};
        if (!read_header(file, header)) {
            result_.error(in_.shown(), unpack_failure(unpack_status::no_header, header, 0));
            return;
        }
        // The header bounds how much of the input can matter, so an endless
        // input costs no more than a real compressed file. Reading goes a
        // little further: to see where the file would end (encoded_end),
        // and for a listing's repacked file, which may be that much longer;
        // a file that goes on past it cannot be what the encoder writes.
        const std::size_t bound =
            std::max(unpack_input_bound(header), std::size_t{header.packed_size} + UNIT_LEN);
        std::vector<std::uint8_t> restored;
        std::size_t written = header.orig_size;
        const bool streamed = streams_out();
        std::size_t size = 0;  // Bytes of the input read.
        std::size_t end = 0;   // Where the file ends, had the encoder written it.
        if (streamed) {
            if (!stream_out(file, bound + READ_SLACK, header, size, end)) {
                return;
            }
        } else {
            if (!read(bound + READ_SLACK, file)) {
                return;
            }
            restored.resize(header.orig_size);
            if (const unpack_status status = unpack(file, restored, written);
                status != unpack_status::ok) {
                result_.error(in_.shown(), unpack_failure(status, header, file.size()));
                return;
            }
            size = file.size();
            end = encoded_end(file, header);
        }
        bool at_least = false;
        if (!measure(size, at_least)) {
            return;
        }
        // Bytes after the padding are not read, as gzip ignores trailing
        // garbage, but never silently: they may be a second file, which the
        // format cannot hold in one stream.
        end = std::min(size, end);
        const bool trailing = size > end;
        if (trailing) {
            result_.warning(in_.shown(), text::trailing_ignored(size - end, at_least));
        }
        switch (o_.what) {
            case mode::decompress:
                if ((streamed || deliver(restored)) &&
                    remove_input(trailing ? text::kept_for_trailing(size - end, at_least)
                                          : std::string())) {
                    result_.note(in_.shown(), ratio_line(size, written, false, where()));
                }
                return;
            case mode::test:
                result_.note(in_.shown(), ratio_line(size, written, false, "ok"));
                return;
            case mode::list:
                list(file, size, restored, header);
                return;
            case mode::compress:
                break;
        }
    }

    // Standard input restored to standard output: a pipe then never holds
    // the restored data, which leaves as the input arrives.
    bool streams_out() const {
        return o_.what == mode::decompress && in_.standard && to_ == destination::standard_output &&
               setting_.write_standard_output;
    }

    // Decodes the input, `chunk` holding its first bytes, and writes the
    // restored bytes to standard output a chunk at a time; reads on to
    // `limit` bytes in all or the end, as the whole-file path does, but
    // holds no more than a chunk of them: the file's end is found as its
    // bytes go by. Sets `size` to the bytes read and `end` to encoded_end
    // of them. False on a failure, reported (a failed write to standard
    // output reports itself).
    bool stream_out(std::vector<std::uint8_t>& chunk, std::size_t limit, const header_info& header,
                    std::size_t& size, std::size_t& end) {
        stream_decoder decoder;
        end_finder finder(header);
        std::vector<std::uint8_t> room(STREAM_CHUNK);
        chunk.reserve(STREAM_CHUNK);
        size = chunk.size();
        finder.take(chunk);
        // Reads the next chunk in place of the last; false on an error, reported.
        const auto next_chunk = [&] {
            chunk.clear();
            if (const int error = from_.read_some(std::min(limit - size, STREAM_CHUNK), chunk);
                error != 0) {
                result_.error(in_.shown(), "cannot read: " + reason_of(error));
                return false;
            }
            size += chunk.size();
            finder.take(chunk);
            return true;
        };
        std::span<const std::uint8_t> in(chunk);
        bool input_ends = size >= limit;
        bool finished = false;
        stream_status status = stream_status::needs_input;
        for (;;) {
            do {
                std::span<std::uint8_t> out(room);
                status = decoder.step(in, out);
                const std::size_t made = room.size() - out.size();
                if (made != 0 && !setting_.write_standard_output({room.data(), made})) {
                    return false;
                }
            } while (status == stream_status::needs_output);
            if (status != stream_status::needs_input || finished) {
                break;
            }
            if (input_ends) {
                decoder.finish();
                finished = true;
                continue;
            }
            if (!next_chunk()) {
                return false;
            }
            in = chunk;
            input_ends = chunk.empty() || size >= limit;
        }
        if (status != stream_status::done) {
            result_.error(in_.shown(), unpack_failure(status == stream_status::no_header
                                                          ? unpack_status::no_header
                                                      : status == stream_status::truncated
                                                          ? unpack_status::truncated
                                                          : unpack_status::data_ends_early,
                                                      header, size));
            return false;
        }
        while (size < limit) {
            if (!next_chunk()) {
                return false;
            }
            if (chunk.empty()) {
                break;
            }
        }
        end = finder.end();
        return true;
    }

    // The whole size of the input, of which `size` bytes have been read:
    // known ahead for a regular file, and otherwise read to the end (a
    // listing) or to about TRAILING_COUNTED bytes more (`at_least` is set
    // where the input goes on past that).
    bool measure(std::size_t& size, bool& at_least) {
        const long long known = from_.known_size();
        if (known >= 0) {
            size = static_cast<std::size_t>(known);
            return true;
        }
        if (o_.what == mode::list) {
            // A listing counts every byte, and needs no more than the header
            // allows (and its slack, all read by now): an input that goes
            // on past that, such as one that never ends, is refused.
            std::vector<std::uint8_t> more;
            if (const int error = from_.read_up_to(1, more); error != 0) {
                result_.error(in_.shown(), "cannot read: " + reason_of(error));
                return false;
            }
            if (!more.empty()) {
                result_.error(in_.shown(), "goes on past the " + std::to_string(size) +
                                               " bytes its header allows; -l lists whole files");
                return false;
            }
            return true;
        }
        if (const int error = from_.skip_rest(size, TRAILING_COUNTED, at_least); error != 0) {
            result_.error(in_.shown(), "cannot read: " + reason_of(error));
            return false;
        }
        return true;
    }

    void list(const std::vector<std::uint8_t>& file, std::size_t size,
              const std::vector<std::uint8_t>& restored, const header_info& header) {
        listed_file facts{size, restored.size(), false};
        if (facts.compressed == file.size()) {
            std::vector<std::uint8_t> repacked;
            facts.exact = pack(restored, repacked) == pack_status::ok && repacked == file;
        }
        result_.listed() = facts;
        const std::string line = o_.json ? list_json(facts, in_.shown())
                                         : list_line(facts, in_.shown()) +
                                               (o_.talk == verbosity::verbose
                                                    ? list_details(file, facts.compressed, header)
                                                    : std::string());
        result_.out().insert(result_.out().end(), line.begin(), line.end());
    }

    std::string where() const {
        return to_ == destination::file ? shell_quoted(out_name_) : std::string("stdout");
    }

    bool deliver(const std::vector<std::uint8_t>& bytes) {
        if (to_ == destination::standard_output) {
            result_.out() = bytes;
            return true;
        }
        console::output_file output;
        // Without -f a name is never replaced, not even by a file that
        // appears there while this one is written.
        const platform::if_taken taken =
            o_.force ? platform::if_taken::replace : platform::if_taken::fail;
        if (!(beside_ ? output.open_in(*in_.dir, out_leaf_, taken)
                      : output.open(out_name_, taken))) {
            const int error = output.open_error();
            result_.error(out_name_, error == EEXIST ? already_exists()
                                     : beside_ && error == ENOTSUP
                                         ? not_regular_beside()
                                         : "cannot create: " + reason_of(error));
            return false;
        }
        if (!in_.standard) {
            output.keep_metadata_of(from_.file());
        }
        if (const int error = output.write_and_close(bytes); error != 0) {
            result_.error(out_name_, error == EEXIST && !o_.force
                                         ? already_exists()
                                         : "cannot write: " + reason_of(error));
            return false;
        }
        wrote_standard_output_ = output.is_standard_output();
        // An input to remove stays open until remove_input.
        if (!o_.remove_inputs) {
            from_.close();
        }
        return true;
    }

    // With --rm, once the output is complete, closed and under its name:
    // removes the input unless `keep_because` says why it must stay (it
    // cannot be had back whole from the output), or it is no longer the
    // file that was read: held open since it was read, it is removed only
    // where its name still leads to it and it has not changed since; and
    // otherwise it stays, with a warning that says why. False on an error.
    bool remove_input(const std::string& keep_because) {
        // Only a regular file: a FIFO or a device named as an input stays,
        // and so does every input whose data went to standard output, by
        // whatever name it was given.
        if (!o_.remove_inputs || to_ != destination::file || in_.standard ||
            wrote_standard_output_ || from_.file().info().kind != platform::file_kind::regular) {
            return true;
        }
        if (!keep_because.empty()) {
            result_.warning(in_.name, keep_because);
            return true;
        }
        platform::file_info now{};
        platform::file_info named{};
        if (const int error = from_.file().info_now(now); error != 0) {
            result_.error(in_.name, "cannot remove: " + reason_of(error));
            return false;
        }
        const int looked =
            in_.dir ? in_.dir->info_of(in_.leaf, named) : platform::info_of(in_.name, named);
        if (const std::string why = why_input_stays(from_.file().info(), now, looked, named);
            !why.empty()) {
            result_.warning(in_.name, "kept: " + why);
            return true;
        }
        const int error = in_.dir ? in_.dir->remove(in_.leaf) : remove_name(in_.name);
        from_.close();
        if (error != 0) {
            result_.error(in_.name, "cannot remove: " + reason_of(error));
            return false;
        }
        return true;
    }

    // How much further than encoded_end's reach decoding reads: a listing's
    // repacked file may be that much longer.
    static constexpr std::size_t READ_SLACK = 32;
    // Input read, and output room, at a time where standard input streams.
    static constexpr std::size_t STREAM_CHUNK = 64 * 1024;
    // How many bytes after that -d and -t read to count the bytes after the
    // padding; beyond it they say "more than".
    static constexpr std::size_t TRAILING_COUNTED = 1024 * 1024;

    const options& o_;
    const job_setting& setting_;
    const input& in_;
    job_result result_;
    source from_;
    destination to_ = destination::nothing;
    std::string out_name_;
    bool beside_ = false;                 // Written in the directory the walk holds, as out_leaf_.
    bool wrote_standard_output_ = false;  // A name for standard output was given.
    std::string out_leaf_;
};

}  // namespace

destination plan_output(const options& o, const input& in, std::string& name) {
    name.clear();
    if (o.what == mode::test || o.what == mode::list) {
        return destination::nothing;
    }
    if (o.to_stdout || (o.output_name && *o.output_name == STANDARD_STREAM) ||
        (!o.output_name && in.standard)) {
        return destination::standard_output;
    }
    if (o.output_name) {
        name = *o.output_name;
        return destination::file;
    }
    const std::string& suffix = o.suffix;
    if (o.what == mode::compress) {
        name = in.name + suffix;
        return destination::file;
    }
    const std::size_t slash = in.name.find_last_of('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (in.name.size() <= base + suffix.size() || !in.name.ends_with(suffix)) {
        name = "does not end in " + suffix + "; use -c or -o to name the output";
        return destination::refused;
    }
    name = in.name.substr(0, in.name.size() - suffix.size());
    return destination::file;
}

job_result run_job(const job_setting& setting, const input& in) {
    return job(setting, in).run();
}

}  // namespace kerv::cli
