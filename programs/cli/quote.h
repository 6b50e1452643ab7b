// Names as messages and listings show them: quoted where a shell would need
// it, and every byte that a terminal would act on (ESC, a line break, any
// other control character, bytes that are not UTF-8) written as an escape,
// the way GNU tools show names (ls --quoting-style=shell-escape). A plain
// name stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace kerv::cli {

std::string shell_quoted(std::string_view name);

}  // namespace kerv::cli
