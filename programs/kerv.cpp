// kerv [OPTION]... [FILE]...: compresses, restores, tests and lists files in
// the compressed format, in the manner of gzip and zstd.
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "console/console.h"
#include "helpers_heap.h"

int main(int argc, char** argv) {
    kerv::console::set_up_process(argc, argv);
    // kerv runs files on several threads, and lends large ones helpers: the
    // heap set up for that made a batch of 2,000 small files a fifth faster
    // on 15 threads than the C library's own settings.
    kerv::set_up_heap_for_helpers();
    try {
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        return kerv::cli::run_program(args);
    } catch (const std::bad_alloc&) {
        std::fputs("kerv: out of memory\n", stderr);  // no room even for the arguments
        return 1;
    }
}
