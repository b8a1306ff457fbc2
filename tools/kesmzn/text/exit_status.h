// The exit statuses of the kesmzn command: one per cause, so scripts can tell them apart.
#pragma once

namespace kesmzn::tool {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,           // the driver could not be loaded, the simulator could not start
    kExitUsage = 2,             // the command line is wrong, or its --log FILE cannot be written
    kExitPortNotOpened = 3,     // the port could not be opened (or was lost and never came back)
    kExitNoAnswer = 4,          // the panel did not answer after ten attempts, or within --timeout (a write: not confirmed)
    kExitInvalidAddress = 5,    // the driver refused the address, or the value does not fit it
    kExitInterrupted = 130,     // ended by a signal (Ctrl-C, SIGTERM, SIGHUP), in every command but serve; watch
                                // ended by q on a write
};

// The footer of every --help.
inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  other failure (the driver could not be loaded, the simulator could not start)\n"
    "  2  usage: the command line is wrong, or names no port (--port, KESMZN_PORT or --sim), or its --log\n"
    "     FILE cannot be written\n"
    "  3  port not opened (read, write: lost during the request)\n"
    "  4  panel not answering after ten attempts, or within --timeout (a write: not confirmed, the panel\n"
    "     may have carried it out)\n"
    "  5  invalid address (or a value, block size or mode the address cannot take, or a zone the panel\n"
    "     reports it does not have)\n"
    "  130  ended by Ctrl-C, SIGTERM or SIGHUP, in every command (poll and sim print their summary first)\n"
    "       but serve, for which Ctrl-C or SIGTERM is the normal end: 0 (SIGHUP opens its --log again);\n"
    "       also watch ended by q while a write waited or ran";

}  // namespace kesmzn::tool
