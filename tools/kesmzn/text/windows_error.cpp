/*
 * Turns a Windows error code into the system's message text followed by the numeric code.
 */
#include "text/windows_error.h"

#include <windows.h>

namespace kesmzn::tool {

std::string WindowsErrorText(unsigned long code) {
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
    std::string words(text, length);
    return (words.empty() ? "system error" : words) + " (error " + std::to_string(code) + ")";
}

}  // namespace kesmzn::tool
