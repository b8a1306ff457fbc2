// The requests that bring an instance up and down and move it between ports.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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

    if (core::ListenerStateOf(instance) == core::kNoListener) {
        core::SetListenerState(instance, core::kListenerStarting);  // before the thread runs: it clears it at its end
        if (const core::Status started = unsolicited::StartListener(instance); !core::Succeeded(started)) {
            core::SetListenerState(instance, core::kNoListener);
            err(ZUB_LEVEL_EVENT, "KesMZN : Can Not open Unsolicetd thread !!!");
            return started;
        }
    }
    return opened;
}

using Clock = std::chrono::steady_clock;

// A host that stops the instance's client (its listener's wait returns 0) and starts the instance
// again at once meets a listener that has not ended yet: it pauses a second before it removes its
// client, and one in a pass sees the stop only when the pass is over. Refused, that ColdStart left an
// open port and no listener once the old one had ended. So a ColdStart waits for a listener that
// ends: up to kListenerStartMs for one in its first pause to begin waiting for messages, the pass in
// progress, up to kStopNoticeMs for it to say that it was stopped, and then up to kListenerEndMs for it
// to end. A listener that runs on costs a refused ColdStart that wait.
constexpr int kListenerStartMs = 1500;
constexpr int kStopNoticeMs = 200;
constexpr int kListenerEndMs = 3000;
constexpr int kClientGoneMs = 1000;
constexpr auto kLookAgain = std::chrono::milliseconds(5);

// True once the block's listener has ended (the block is stopped); false when none runs, one runs on,
// or one did not end in time.
bool ListenerEnded(core::InstanceData& instance) {
    const Clock::time_point startedBy = Clock::now() + std::chrono::milliseconds(kListenerStartMs);
    while (core::ListenerStateOf(instance) == core::kListenerStarting && Clock::now() < startedBy)
        std::this_thread::sleep_for(kLookAgain);
    if (core::ListenerStateOf(instance) == core::kListenerRunning) {
        core::EnterLockForHost(instance);  // the pass in progress, if any, ends first
        core::LeaveLock(instance.lock);
        const Clock::time_point noticeBy = Clock::now() + std::chrono::milliseconds(kStopNoticeMs);
        while (core::ListenerStateOf(instance) == core::kListenerRunning && Clock::now() < noticeBy)
            std::this_thread::sleep_for(kLookAgain);
    }
    if (core::ListenerStateOf(instance) != core::kListenerEnding) return false;
    const Clock::time_point endBy = Clock::now() + std::chrono::milliseconds(kListenerEndMs);
    while (core::StartMarkOf(instance) != core::kStoppedMark && Clock::now() < endBy)
        std::this_thread::sleep_for(kLookAgain);
    return core::StartMarkOf(instance) == core::kStoppedMark;
}

// ZubMkClient, asked again until retryUntil while the name is still taken by an ending listener.
int RegisterClient(const char* name, std::uint8_t& clientId, Clock::time_point retryUntil) {
    for (;;) {
        const int result = ZubMkClient(name, 1, 0, &clientId);
        if (result == 0 || Clock::now() >= retryUntil) return result;
        std::this_thread::sleep_for(kLookAgain);
    }
}

}  // namespace

int ColdStart(RequestBlock* request) {
    err(ZUB_LEVEL_VERSION, "KesMZN-> ColdStart() version compiled on %s at time %s", __DATE__, __TIME__);
    core::InstanceData& instance = core::InstanceOf(*request);
    const auto* data = static_cast<const ColdStartData*>(request->data);

    std::uint32_t mark = core::StartMarkOf(instance);
    // A client whose listener has just ended may still be registered for a moment (the listener removes
    // it right after it leaves the lock): its name is asked for again until then.
    Clock::time_point retryClientUntil = Clock::now();
    if (mark == core::kStartedMark && ListenerEnded(instance)) mark = core::StartMarkOf(instance);
    if (mark == core::kStoppedMark) retryClientUntil = Clock::now() + std::chrono::milliseconds(kClientGoneMs);

    if (mark == core::kStartedMark) {
        // Started before: the client is registered and the listener may be in a pass. A block that is
        // running is left exactly as it is; one whose port never opened, or was closed, is retried.
        core::EnterLockForHost(instance);
        int result = KES_FAILED;
        const std::uint8_t listener = core::ListenerStateOf(instance);
        if (listener == core::kListenerEnding) {
            err(ZUB_LEVEL_EVENT, "KesMZN : ColdStart() refused: the listener did not end within %d ms",
                kListenerEndMs);
        } else if (listener != core::kNoListener && serial::HasPort(instance.port)) {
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
    core::SetListenerState(instance, core::kNoListener);
    instance.portLost = 0;
    instance.lastAckCode = 0;
    instance.turn = 0;
    std::memset(instance.rxBuf, 0, sizeof instance.rxBuf);

    char clientName[32];
    std::snprintf(clientName, sizeof clientName, KESMZN_CLIENT_NAME_FORMAT, request->station);
    if (RegisterClient(clientName, instance.clientId, retryClientUntil) != 0) return KES_FAILED;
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
