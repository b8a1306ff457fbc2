// kesmzn serve as a Modbus TCP server (libmodbus): function codes 03, 06 and 16 on unit 1 (and 255),
// each master on a thread of its own, so that a master whose write waits for the panel holds up no
// other. Reads are answered from the snapshot at once; writes when the panel has taken them.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serve/serve_report.h"
#include "serve/serve_state.h"

namespace kesmzn::tool::serve {

struct ModbusOptions {
    std::string host;
    int port = 502;
};

struct ModbusMaster {
    int socket = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

struct ModbusServer {
    ModbusOptions options;
    GatewayParts parts;
    int listenSocket = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::list<std::unique_ptr<ModbusMaster>> masters;  // the acceptor's alone until it has ended
};

// Listens and starts accepting masters. False, with error set, when the address cannot be listened on.
bool StartModbus(ModbusServer& server, std::string& error);

// Closes the listening socket and every master's connection, and waits for their threads. Answer every
// queued write first (CloseWrites): a master waiting for one is not interrupted. Idempotent.
void StopModbus(ModbusServer& server);

}  // namespace kesmzn::tool::serve
