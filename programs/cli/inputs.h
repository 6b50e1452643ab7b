// The files a command line names: operands in their order, directories walked
// with -r, and outputs that two inputs would share refused for the later one.
#pragma once

#include <string>
#include <vector>

#include "cli/job.h"
#include "cli/options.h"

namespace kerv::cli {

// Expands the operands of `o` (standard input when there are none). Under a
// directory, names are taken in byte order, depth first; links to
// directories are not followed, and only regular files are taken. When
// compressing, names already ending in the suffix (".cmp") are skipped; otherwise only
// such names are taken. What is refused or skipped stays in the list, in its
// place, so that its message comes in order.
std::vector<input> gather_inputs(const options& o);

}  // namespace kerv::cli
