// kesmzn serve as a Modbus TCP server (libmodbus): function codes 03, 06 and 16 on unit 1 (and 255),
// and 04 for the health figures, each master on a thread of its own, so that a master whose write waits
// for the panel holds up no other. Reads are answered from the snapshot at once; writes when the panel
// has taken them, or at once with exception 01 when the server is read-only and 06 when too many writes
// wait. The masters are bounded in number and in idle time, and a frame with a broken header closes its
// connection.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serve/serve_report.h"
#include "serve/serve_state.h"

namespace kesmzn::tool::serve {

inline constexpr int kDefaultMostMasters = 16;
inline constexpr int kDefaultIdleSeconds = 60;

struct ModbusOptions {
    std::string host;
    int port = 502;
    bool readOnly = false;                  // every write function answered with exception 01
    int mostMasters = kDefaultMostMasters;  // connected at once; one more is closed at once
    std::chrono::seconds idle{kDefaultIdleSeconds};  // a master silent this long is closed
};

struct ModbusMaster {
    int socket = -1;
    std::string peer;  // "127.0.0.1:40312", for the status lines
    std::thread thread;
    std::atomic<bool> done{false};
};

struct ModbusServer {
    ModbusOptions options;
    GatewayParts parts;
    int listenSocket = -1;
    std::atomic<bool> stopping{false};
    // options.readOnly from the start, and as a reloaded configuration changes it while serving.
    std::atomic<bool> readOnlyNow{false};
    std::thread acceptor;
    std::list<std::unique_ptr<ModbusMaster>> masters;  // the acceptor's alone until it has ended
};

// Listens and starts accepting masters. False, with error set, when the address cannot be listened on.
bool StartModbus(ModbusServer& server, std::string& error);

// Closes the listening socket and every master's connection, and waits for their threads. Answer every
// queued write first (CloseWrites): a master waiting for one is not interrupted. Idempotent.
void StopModbus(ModbusServer& server);

}  // namespace kesmzn::tool::serve
