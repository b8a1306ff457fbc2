// An instance record as ColdStart leaves it, inside a host-sized block, with its port opened on a
// device path: for tests of the exchanges below the request level.
#pragma once

#include <cstring>
#include <string>

#include "core/instance.h"
#include "serial/port.h"
#include "support/host_request.h"
#include "support/status_print.h"

namespace kesmzn::testing {

struct OpenInstance {
    alignas(16) unsigned char block[core::kInstanceSize] = {};
    core::InstanceData& instance = *reinterpret_cast<core::InstanceData*>(block);
    core::Status openResult = core::Status::kNotOpened;

    explicit OpenInstance(const std::string& device, std::uint16_t password = 1234, int timeoutUnits = 100) {
        core::InitLock(instance.lock);
        const serial::PortParams params{4800, 8, 0, 0};
        openResult = serial::OpenComm(device.c_str(), &params, serial::PORT_RTS_ON, &instance.port);
        instance.timeout = timeoutUnits;
        serial::SetReadTimeout(instance.port, timeoutUnits);
        instance.password = password;
    }
    ~OpenInstance() {
        if (serial::HasPort(instance.port)) serial::CloseComm(instance.port);
    }
    OpenInstance(const OpenInstance&) = delete;
    OpenInstance& operator=(const OpenInstance&) = delete;

    RequestBlock Request(std::uint32_t code, void* data) { return HostRequest(block, 0, code, data); }
};

}  // namespace kesmzn::testing
