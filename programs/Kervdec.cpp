// Kervdec [input]: restores the bytes a compressed file declares into the
// input's name with ".dec" appended.
//
// The output name is settled before the input is read, as the dialogue has
// always had it, but nothing appears under it until the whole file has been
// decoded in memory and written: a file that fails to decode leaves an
// existing output as it was, and creates none where there was none.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/messages.h"
#include "kerv/kerv.hpp"

namespace {

namespace console = kerv::console;
namespace text = kerv::console::text;

int fail_to_pull(console::input_file& input, console::output_file& output) {
    input.close();
    console::complain(text::PULL_FAILED);
    output.discard();
    return 1;
}

int run(int argc, char** argv, console::output_file& output) {
    std::string name = argc > 1 ? argv[1] : "";
    // Data bound for standard output must not follow the dialogue there.
    if (!name.empty() && console::names_standard_output(name + ".dec")) {
        console::keep_standard_output_for_data();
    }
    console::input_file input;
    if (!console::settle_name(name, text::OPEN_PROMPT,
                              [&input](const std::string& n) { return input.open(n); })) {
        console::complain(text::input_ended("a file to open"));
        return 1;
    }
    const std::string input_name = name;

    // The input itself is never the output: the restored bytes would be
    // written over it.
    name += ".dec";
    if (!console::settle_name(name, text::name_output_prompt, [&](const std::string& n) {
            return !console::names_file(n, input.identity()) && output.open(n);
        })) {
        console::complain(text::input_ended("the output file"));
        return 1;
    }

    std::vector<std::uint8_t> file;
    if (const int error = input.read_up_to(4, file); error != 0) {
        console::complain(text::cannot_read(input_name, error));
        output.discard();
        return 1;
    }
    kerv::header_info header{};
    if (!kerv::read_header(file, header)) {
        return fail_to_pull(input, output);
    }
    // The header bounds how much of the input can matter, so an endless or
    // huge input costs no more than a real compressed file.
    if (const int error = input.read_up_to(kerv::unpack_input_bound(header), file); error != 0) {
        console::complain(text::cannot_read(input_name, error));
        output.discard();
        return 1;
    }
    // Left uninitialised: a successful decode writes every byte, and what
    // the fast loops read ahead of the bytes written so far never reaches
    // the output. Zeroing it first was a pass over all of it, page faults
    // and all, before the decoder's own.
    const std::unique_ptr<std::uint8_t[]> restored(new std::uint8_t[header.orig_size]);
    std::size_t written = 0;
    if (kerv::unpack(file, {restored.get(), header.orig_size}, written) !=
        kerv::unpack_status::ok) {
        return fail_to_pull(input, output);
    }
    input.close();

    if (const int error = output.write_and_close({restored.get(), written}); error != 0) {
        console::complain(text::cannot_write(output.name(), error));
        output.discard();
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    console::set_up_process(argc, argv);
    // Owned here so that a lack of memory anywhere in the run still removes
    // the temporary file of an output already begun.
    console::output_file output;
    try {
        return run(argc, argv, output);
    } catch (const std::bad_alloc&) {
        output.discard();
        console::complain(text::OUT_OF_MEMORY);
        return 1;
    }
}
