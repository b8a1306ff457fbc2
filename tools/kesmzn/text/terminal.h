// Whether standard error is a terminal that a person watches: only there does a line that is
// rewritten in place belong (a file or a pipe would keep every version of it).
#pragma once

namespace kesmzn::tool {

bool StandardErrorIsTerminal();

}  // namespace kesmzn::tool
