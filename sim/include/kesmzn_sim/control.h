// The panel changed while it runs: one-line commands ("zone 7 2", "silent 2000") and their one-line
// answers, and a Unix stream socket that takes them from any number of clients, for tests and
// benchmarks that drive a kesmzn-panel or a `kesmzn sim` from outside.
#pragma once

#include "kesmzn_sim/panel.h"

#include <memory>
#include <string>
#include <string_view>

namespace kesmzn::sim {

// The commands, one per line, as --help shows them.
extern const char* const kControlCommandsHelp;

// Carries out one command line (no line end) on the panel and returns its answer, without line
// end: "ok ..." or "error: ...". logStart is the zero of the log's clock, which `time` reports on.
// Never throws for what a client sends.
std::string RunControlCommand(Panel& panel, std::string_view line, Clock::time_point logStart);

// Listens on a Unix stream socket at path until stopped; every line a client sends gets its answer
// line. The panel must outlive it.
class ControlSocket {
public:
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Ends its thread, closes every client and removes the socket file (when it is still ours).
    // Idempotent.
    void Stop();

    struct Impl;
    explicit ControlSocket(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// A socket file already at path that nobody listens on (left by a panel killed outright) is
// replaced. One that a running program listens on, anything that is not a socket, or a path too
// long for a socket address is refused with std::runtime_error saying so; other failures throw
// std::system_error.
std::unique_ptr<ControlSocket> StartControlSocket(Panel& panel, const std::string& path,
                                                  Clock::time_point logStart);

}  // namespace kesmzn::sim
