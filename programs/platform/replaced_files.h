// The files that renames have replaced, let go of on helper threads (POSIX).
#pragma once

namespace kerv::platform::replaced_files {

// Whether a caller should hold the file it is about to replace open over the
// rename and hand it to let_go: only once background release is on.
bool held();

// Takes over `descriptor`, the last reference to a file that a rename has
// just replaced, and closes it: on a helper thread once
// release_replaced_files_in_background is on, at once otherwise.
void let_go(int descriptor);

}  // namespace kerv::platform::replaced_files
