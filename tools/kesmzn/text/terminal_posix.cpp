/*
 * Asks POSIX isatty whether the descriptor of standard error is a terminal.
 */
#include <unistd.h>

#include "text/terminal.h"

namespace kesmzn::tool {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace kesmzn::tool
