// uart-console SOCKET COMMAND [SECONDS]: sends one command to the guest and prints its lines; exits 0
// when the guest ended the command within the time (default 10 s), 1 when it did not. The guest's
// fixture uses it to wait for the guest and to power it off.
#include <cstdio>
#include <cstdlib>

#include "guest_console.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOCKET COMMAND [SECONDS]\n", argv[0]);
        return 2;
    }
    kesmzn::uart::GuestConsole console(argv[1]);
    if (!console.Connected()) return 1;
    const auto lines = console.Run(argv[2], std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 10));
    if (!lines) return 1;
    for (const auto& line : *lines) std::printf("%s\n", line.c_str());
    return 0;
}
