// Kervcomp [input [output]]: packs one file into the compressed format.
//
// The whole input is read and packed before the output is opened: an input
// the header cannot describe is refused without touching the output, and the
// input's own name may serve as the output name.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/messages.h"
#include "encode/thread_caps.h"
#include "encode/whole_run.h"
#include "helpers_heap.h"
#include "kerv/kerv.hpp"

namespace {

namespace console = kerv::console;
namespace text = kerv::console::text;

int run(int argc, char** argv) {
    // Data bound for standard output must not follow the dialogue there.
    if (argc > 2 && console::names_standard_output(argv[2])) {
        console::keep_standard_output_for_data();
    }
    std::string name = argc > 1 ? argv[1] : "";
    console::input_file input;
    if (!console::settle_name(name, text::COMPRESS_PROMPT,
                              [&input](const std::string& n) { return input.open(n); })) {
        console::complain(text::input_ended("a file to compress"));
        return 1;
    }

    // MAX_INPUT_SIZE bytes are already too many, so reading stops there and
    // an endless device is refused as soon as that much has come. The data
    // is read behind the encoder's headroom, so that it is not copied again.
    std::vector<std::uint8_t> buffer(kerv::PACK_HEADROOM);
    if (const int error = input.read_up_to(kerv::PACK_HEADROOM + kerv::MAX_INPUT_SIZE, buffer,
                                           kerv::PACK_TAILROOM);
        error != 0) {
        console::complain(text::cannot_read(name, error));
        return 1;
    }
    input.close();
    const std::size_t size = buffer.size() - kerv::PACK_HEADROOM;

    // Helpers, only where they pay (encode/thread_caps.h): none on one
    // usable CPU, at most WHOLE_RUN_MAX_THREADS threads in all, and only once
    // the first few KiB show that the rest would take this thread over
    // WHOLE_RUN_ALONE_FOR alone.
    const unsigned threads = kerv::whole_run_threads(kerv::usable_cpus());
    if (threads > 1) {
        kerv::set_up_heap_for_helpers();
    }
    std::vector<std::uint8_t> packed;
    switch (kerv::pack_whole_run(buffer, packed, threads)) {
        case kerv::pack_status::ok:
            break;
        case kerv::pack_status::input_too_large:
            console::complain(text::input_too_large(name));
            return 1;
        case kerv::pack_status::output_too_large:
            console::complain(text::output_too_large(name));
            return 1;
    }

    std::string out_name = argc > 2 ? argv[2] : name + std::string(text::COMPRESSED_SUFFIX);
    console::output_file output;
    if (!console::settle_name(out_name, text::OUTPUT_PROMPT,
                              [&output](const std::string& n) { return output.open(n); })) {
        console::complain(text::input_ended("the file to write"));
        return 1;
    }

    console::say(text::COMPRESSING);
    console::say(text::compressed_count(size));
    if (const int error = output.write_and_close(packed); error != 0) {
        console::complain(text::cannot_write(output.name(), error));
        output.discard();
        return 1;
    }
    if (size % 8 != 0) {
        console::complain(text::tail_not_restored(name, size));
    }
    console::say(text::GOODBYE);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    kerv::console::set_up_process(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        kerv::console::complain(text::OUT_OF_MEMORY);
        kerv::console::pause();
        return 1;
    }
}
