#include <windows.h>

#include "text/terminal.h"

namespace kesmzn::tool {

// A console has a console mode; the null device, which _isatty takes for a terminal too, has none.
bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace kesmzn::tool
