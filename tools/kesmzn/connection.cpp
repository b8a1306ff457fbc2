/*
 * Gives each command its link to the panel: LoadForCommand loads the driver and points its log,
 * then OpenForCommand settles the port name, builds the line settings and an instance from the
 * loaded driver, and cold-starts it. When no port name is given, it starts the simulated panel
 * in-process instead. CloseConnection undoes all of this. A failure prints one line and returns an
 * exit status, so the command can simply return it.
 */
#include "connection.h"

#include <unistd.h>

#include <cstdio>

#include "device_check.h"
#include "exit_status.h"
#include "line_readback.h"
#include "port_name.h"

namespace kesmzn::tool {

// The driver is loaded before the log is opened. A driver that will not load gives kExitFailure,
// while a log file that cannot be written gives kExitUsage, since that file came from the options.
int LoadForCommand(Connection& connection, const PortOptions& options) {
    std::string error;
    auto driver = LoadDriver(error);
    if (!driver) {
        PrintError(error);
        return kExitFailure;
    }
    connection.driver = std::move(*driver);
    // An empty logFile means no copy file, so OpenDriverLog only sets up its private log.
    const std::optional<std::string> file = options.logFile.empty() ? std::nullopt : std::optional(options.logFile);
    if (!OpenDriverLog(connection.log, file, options.trace, error)) {
        PrintError(error);
        return kExitUsage;
    }
    return kExitOk;
}

// The name is resolved anew on each call, so the label shows the device it points to now, or "(no
// device)" when it resolves to none.
std::string PortLabel(const std::string& portName) {
    const auto resolved = ResolvePortName(portName);
    return portName + " (" + (resolved ? DeviceText(*resolved) : std::string("no device")) + ")";
}

std::string PortLabel(const Connection& connection) { return PortLabel(connection.portName); }

// Takes the most specific cause it can find: an unresolved name first, then the first
// InspectDevice finding judged a failure. Only when there is none does it fall back to the
// settings the driver was given, with a pointer to --trace.
std::string DescribeOpenFailure(const std::string& portName, const LineSettings& settings) {
    const std::string start = "cannot open port " + PortLabel(portName) + ": ";
    const auto resolved = ResolvePortName(portName);
    if (!resolved) return start + "the name resolves to no device: " + UnresolvedCause(portName);
    for (const Finding& finding : InspectDevice(portName, *resolved, settings)) {
        if (finding.verdict == Verdict::kFailure) return start + finding.cause + ": " + finding.text + "; " + finding.hint;
    }
    return start + "the driver could not open it with " + DescribeSettings(settings) +
           "; --trace shows the driver's own messages";
}

// A device that cannot take what was asked for keeps what it can: said once, side by side.
void NoteActualSettings(const Connection& connection) {
    // Says nothing when the name no longer resolves or the settings cannot be read back, since the
    // note is only extra help.
    const auto resolved = ResolvePortName(connection.portName);
    if (!resolved) return;
    const auto actual = ReadBackLineSettings(resolved->path);
    if (!actual) return;
    if (const auto difference = SettingsDifference(connection.settings, *actual)) {
        PrintError("port " + PortLabel(connection) + " line settings: " + *difference);
    }
}

// StartEmbeddedPanel points KESMZN_DEVICES at its folder, so setting portName to kEmbeddedPortName
// lets the driver open the simulated panel's link like any other port.
int StartEmbeddedForCommand(Connection& connection, bool panelEvents) {
    std::string error;
    connection.embedded = StartEmbeddedPanel(panelEvents, error);
    if (!connection.embedded) {
        PrintError(error);
        return kExitFailure;
    }
    connection.portName = kEmbeddedPortName;
    PrintError("no --port given: using a simulated panel (" + std::to_string(connection.embedded->panel->ZoneStates().size()) +
               " zones) on " + connection.embedded->panel->DevicePath() + " as port " + kEmbeddedPortName);
    return kExitOk;
}

int OpenForCommand(Connection& connection, const PortOptions& options, OpenMode mode) {
    // A simulated panel that is already running keeps its port name. Otherwise the options' name
    // is used, and an empty name starts the simulated panel.
    if (!connection.embedded) {
        connection.portName = options.portName;
        if (options.portName.empty()) {
            if (const int status = StartEmbeddedForCommand(connection, mode.panelEvents); status != kExitOk) return status;
        }
    }
    // This is checked before any instance is made, because the driver cannot take a longer name.
    // The message suggests a short link instead.
    if (connection.portName.size() > kMaxPortNameLength) {
        PrintError("cannot open port " + connection.portName + ": a host gives at most 11 characters; name the device "
                   "with a link in a KESMZN_DEVICES folder (ln -s " + connection.portName +
                   " \"$KESMZN_DEVICES/COM3\") and give --port COM3");
        return kExitPortNotOpened;
    }
    // Both the settings and the instance come from the driver that LoadForCommand loaded, so that
    // call must come first.
    connection.settings = SettingsFrom(options, connection.driver.info);
    connection.instance = NewInstance(connection.driver, options.station);
    if (connection.instance.block == nullptr) {
        PrintError("out of memory for the instance block");
        return kExitFailure;
    }
    // One-shot commands need no listener passes: every exchange answers the panel's own lines itself.
    SetListenerTick(mode.listener ? DefaultListenerTick() : 0);
    const int result = ColdStart(connection.instance, connection.portName, connection.settings);
    if (result == KES_OK) {
        connection.started = true;
        NoteActualSettings(connection);
        return kExitOk;
    }
    // The log is drained before the message is printed, so the driver's own lines, relayed with
    // --trace, come out ahead of it.
    DrainLog(connection.log);
    // KES_FAILED means the host client could not register. Any other result that is not KES_OK is
    // treated as a port that would not open, and the device is inspected to say why.
    if (result == KES_FAILED) {
        PrintError("the driver could not register its host client for station " + std::to_string(options.station));
        return kExitFailure;
    }
    PrintError(DescribeOpenFailure(connection.portName, connection.settings));
    return kExitPortNotOpened;
}

// Each step checks its own state and then clears it, so a second call only drains the log again.
void CloseConnection(Connection& connection) {
    if (connection.instance.block != nullptr) {
        EndInstance(connection.instance);
        connection.instance.block = nullptr;  // kept allocated on purpose: the listener may still hold it
    }
    DrainLog(connection.log);
    if (connection.embedded) {
        StopEmbeddedPanel(*connection.embedded);
        connection.embedded.reset();
    }
}

}  // namespace kesmzn::tool
