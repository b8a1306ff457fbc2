// The requests that bring an instance up and down and move it between ports.
#include <cstdio>
#include <cstring>

#include "config/init_file.h"
#include "host/driver_info.h"
#include "core/instance.h"
#include "core/instance_turns.h"
#include "host/requests.h"
#include "serial/port.h"
#include "serial/port_name.h"
#include "unsolicited/listener.h"
#include "zubpro.h"

namespace kesmzn::host {

namespace {

// The port requests report every failure as "not available".
int PortResult(core::Status status) { return core::HostResult(status, KES_NOT_AVAILABLE); }

// A port name from a host record, when it fits the stored field (11 characters and a terminator).
// A longer one is refused rather than cut, so the driver never opens a device the host did not name.
template <std::size_t N>
bool CopyPortName(const char (&source)[N], char (&target)[core::kPortNameCapacity]) {
    const std::size_t length = strnlen(source, N);
    if (length >= core::kPortNameCapacity) return false;
    std::memcpy(target, source, length);
    target[length] = '\0';
    return true;
}

core::Status OpenConfiguredPort(const core::PortConfig& config, serial::PortHandle& port) {
    return serial::OpenComm(config.name, &config.params, config.controlFlags, &port);
}

// With KESMZN_DEVICES set a COMn opens only through that folder: the failure line alone would not say
// that the on-board port of the same number was not tried, on purpose.
void LogComNameNotInFolder(const char (&name)[core::kPortNameCapacity]) {
    if (std::memchr(name, '\0', sizeof name) == nullptr) return;
    if (const char* folder = serial::FolderLackingComName(name); folder != nullptr) {
        err(ZUB_LEVEL_EVENT, "KesMZN : %s is not in the KESMZN_DEVICES folder %s: not opened", name, folder);
    }
}

// A new handle for the instance. One still held was opened on a device that the name no longer leads
// to (the new open would have found it held otherwise): release it, or each such reopen keeps one more
// descriptor and port slot for good.
void ReplacePort(core::InstanceData& instance, serial::PortHandle port) {
    if (serial::HasPort(instance.port)) serial::CloseComm(instance.port);
    instance.port = port;
}

// The rest of ColdStart once the client is registered: the port settings are stored, the file read and
// the listener started even when the port does not open (an adapter plugged in late), so that a
// ReopenPort, or a ColdStart again, brings the instance fully up. kOk only when the port opened and
// the listener runs.
core::Status StartInstance(core::InstanceData& instance, const ColdStartData& data, std::int32_t station) {
    core::PortConfig config{};
    const bool nameFits = CopyPortName(data.name, config.name);
    config.params = {data.baud, data.dataBits, data.stopBits, data.parity};
    config.controlFlags = serial::PORT_RTS_ON;
    instance.portConfig = config;
    instance.timeout = data.timeout;

    serial::PortHandle port = serial::kNoPort;
    const core::Status opened = nameFits ? OpenConfiguredPort(config, port) : core::Status::kNotOpened;
    if (core::Succeeded(opened)) {
        ReplacePort(instance, port);
        serial::SetReadTimeout(port, data.timeout);
    } else {
        err(ZUB_LEVEL_EVENT, "Kes%s: Fail to open %.*s", kNameRecord.shortName, static_cast<int>(sizeof data.name),
            data.name);
        if (nameFits) LogComNameNotInFolder(config.name);
    }

    config::ReadInitFile(instance, station);

    if (instance.listening == 0) {
        instance.listening = 1;  // before the thread runs: it clears the flag when it ends
        if (const core::Status started = unsolicited::StartListener(instance); !core::Succeeded(started)) {
            instance.listening = 0;
            err(ZUB_LEVEL_EVENT, "KesMZN : Can Not open Unsolicetd thread !!!");
            return started;
        }
    }
    return opened;
}

}  // namespace

int ColdStart(RequestBlock* request) {
    err(ZUB_LEVEL_VERSION, "KesMZN-> ColdStart() version compiled on %s at time %s", __DATE__, __TIME__);
    core::InstanceData& instance = core::InstanceOf(*request);
    const auto* data = static_cast<const ColdStartData*>(request->data);

    const std::uint32_t mark = core::StartMarkOf(instance);
    if (mark == core::kStartedMark) {
        // Started before: the client is registered and the listener may be in a pass. A block that is
        // running is left exactly as it is; one whose port never opened, or was closed, is retried.
        core::EnterLockForHost(instance);
        int result = KES_FAILED;
        if (instance.listening == 1 && serial::HasPort(instance.port)) {
            err(ZUB_LEVEL_EVENT, "KesMZN : ColdStart() refused: the instance is already running");
        } else if (data == nullptr) {
            result = KES_NOT_AVAILABLE;
        } else {
            result = data->enabled == 0 ? KES_OK : PortResult(StartInstance(instance, *data, request->station));
        }
        core::LeaveLock(instance.lock);
        return result;
    }

    if (mark == core::kStoppedMark) {
        // Started before, and the listener has ended with its client (the host stopped it), but the port
        // may still be open: close it before its handle is forgotten below, or the descriptor and the
        // device's lock stay held until the process ends and every later open of the device fails. The
        // lock is sound, and a host request may be waiting on it: taken, not initialised again.
        core::EnterLockForHost(instance);
        if (serial::HasPort(instance.port)) serial::CloseComm(instance.port);
        instance.port = serial::kNoPort;
        core::LeaveLock(instance.lock);
    } else {
        core::InitLock(instance.lock);
        // Garbage here would keep the listener waiting for host requests that never come. (A stopped
        // block keeps its count: a request may be waiting on its lock.)
        instance.hostWaiting = 0;
    }
    // The host's block is not cleared by the host: start from known values, which the
    // initialization file may then change. A port name too: ReopenPort after a ColdStart with
    // enabled 0 must not read garbage as a name.
    instance.port = serial::kNoPort;
    instance.portConfig = core::PortConfig{};
    instance.password = 0;
    instance.crcOn = 0;
    instance.listening = 0;
    instance.portLost = 0;
    instance.lastAckCode = 0;
    std::memset(instance.rxBuf, 0, sizeof instance.rxBuf);

    char clientName[32];
    std::snprintf(clientName, sizeof clientName, KESMZN_CLIENT_NAME_FORMAT, request->station);
    if (ZubMkClient(clientName, 1, 0, &instance.clientId) != 0) return KES_FAILED;
    core::SetStartMark(instance, core::kStartedMark);

    if (data == nullptr) return KES_NOT_AVAILABLE;
    if (data->enabled == 0) return KES_OK;
    return PortResult(StartInstance(instance, *data, request->station));
}

int FlushPort(RequestBlock* request) {
    core::InstanceData& instance = core::InstanceOf(*request);
    if (serial::HasPort(instance.port)) serial::FlushInput(instance.port);
    return KES_OK;
}

int ShutDown(RequestBlock* request) {
    ClosingFlag.store(1, std::memory_order_release);
    return ClosePort(request);
}

int ClosePort(RequestBlock* request) {
    core::InstanceData& instance = core::InstanceOf(*request);
    if (!serial::HasPort(instance.port)) return KES_OK;
    const core::Status closed = serial::CloseComm(instance.port);
    if (core::Succeeded(closed)) instance.port = serial::kNoPort;
    return PortResult(closed);
}

int ReopenPort(RequestBlock* request) {
    core::InstanceData& instance = core::InstanceOf(*request);
    serial::PortHandle port = serial::kNoPort;
    const core::Status opened = OpenConfiguredPort(instance.portConfig, port);
    if (core::Succeeded(opened)) {
        ReplacePort(instance, port);
    } else {
        LogComNameNotInFolder(instance.portConfig.name);
    }
    return PortResult(opened);
}

int ChangePort(RequestBlock* request) {
    core::InstanceData& instance = core::InstanceOf(*request);
    const auto* data = static_cast<const ChangePortData*>(request->data);
    char name[core::kPortNameCapacity];
    if (data == nullptr || !CopyPortName(data->name, name)) return KES_NOT_AVAILABLE;

    if (std::strcmp(name, instance.portConfig.name) != 0 && serial::HasPort(instance.port)) ClosePort(request);
    std::memcpy(instance.portConfig.name, name, sizeof name);
    if (data->baud != 0) instance.portConfig.params = {data->baud, data->dataBits, data->stopBits, data->parity};

    serial::PortHandle port = serial::kNoPort;
    const core::Status opened = OpenConfiguredPort(instance.portConfig, port);
    if (core::Succeeded(opened)) {
        ReplacePort(instance, port);
        serial::SetReadTimeout(port, instance.timeout);
    } else {
        LogComNameNotInFolder(instance.portConfig.name);
    }
    return PortResult(opened);
}

}  // namespace kesmzn::host
