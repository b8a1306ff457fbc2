/*
 * These functions take a command from nothing to a started driver instance on a port, and back
 * again. LoadForCommand must come first, because naming and opening use the loaded driver and its
 * info. NamePortForCommand settles the port, or starts the simulated panel, and finds the name the
 * driver is handed; OpenForCommand does this itself if it has not been done, then builds the
 * instance and calls ColdStart. The Connection fields named, embedded, started and instance.block
 * carry the progress between calls, and CloseConnection uses them to undo only what was done. Each
 * step prints its message to standard error and returns an exit status.
 */
#include "session/connection.h"

#include <cstdio>

#include "port/device_check.h"
#include "port/line_readback.h"
#include "port/line_speed.h"
#include "port/port_argument.h"
#include "port/port_environment.h"
#include "text/exit_status.h"
#include "text/terminal.h"

namespace kesmzn::tool {

// A driver that will not load ends as kExitFailure. A log file that cannot be opened ends as
// kExitUsage, because that comes from the options.
int LoadForCommand(Connection& connection, const PortOptions& options) {
    std::string error;
    auto driver = LoadDriver(error);
    if (!driver) {
        PrintError(error);
        return kExitFailure;
    }
    connection.driver = std::move(*driver);
    // An empty logFile means no file: OpenDriverLog gets nullopt, not an empty path.
    const std::optional<std::string> file = options.logFile.empty() ? std::nullopt : std::optional(options.logFile);
    if (!OpenDriverLog(connection.log, file, options.trace, error)) {
        PrintError(error);
        return kExitUsage;
    }
    connection.log.showPassword = options.showPassword;
    return kExitOk;
}

// Before naming, driverPort is not yet set, so the name as the user gave it is resolved; after
// naming, the name the driver is handed is resolved.
std::optional<ResolvedPort> ResolveConnectionPort(const Connection& connection) {
    if (!connection.named) return ResolvePortName(connection.portName);
    return ResolveDriverPortName(connection.driverPort);
}

std::string EntryName(const Connection& connection) {
    return connection.driverPort.matchedEntry.empty() ? connection.portName : connection.driverPort.matchedEntry;
}

std::string PortLabel(const Connection& connection) {
    const auto resolved = ResolveConnectionPort(connection);
    // The port is resolved again at every call, so a device that has gone since the port opened
    // shows as "no device".
    return connection.portName + " (" + (resolved ? DeviceText(*resolved) : std::string("no device")) + ")";
}

std::string DescribeOpenFailure(const Connection& connection) {
    const std::string start = "cannot open port " + PortLabel(connection) + ": ";
    const auto resolved = ResolveConnectionPort(connection);
    // The causes are tried in order: a name that resolves to nothing, then the first failing
    // finding of the device inspection, and last the settings with a pointer to --trace.
    if (!resolved) return start + "the name resolves to no device: " + UnresolvedCause(connection.portName);
    for (const Finding& finding : InspectDevice(EntryName(connection), *resolved, connection.settings)) {
        if (finding.verdict == Verdict::kFailure) return start + finding.cause + ": " + finding.text + "; " + finding.hint;
    }
    return start + "the driver could not open it with " + DescribeSettings(connection.settings) +
           "; --trace shows the driver's own messages";
}

// A device that cannot take what was asked for keeps what it can: said once, side by side.
void NoteActualSettings(const Connection& connection) {
    const auto resolved = ResolveConnectionPort(connection);
    // Nothing is said when the port does not resolve, when the line cannot be read back, or when
    // SettingsDifference finds no difference.
    if (!resolved) return;
    const auto actual = ReadBackLineSettings(resolved->path);
    if (!actual) return;
    if (const auto difference = SettingsDifference(connection.settings, *actual)) {
        PrintError("port " + PortLabel(connection) + " line settings: " + *difference);
    }
}

int StartEmbeddedForCommand(Connection& connection, bool panelEvents) {
    std::string error;
    connection.embedded = StartEmbeddedPanel(panelEvents, error);
    // When the start fails, the error text comes from StartEmbeddedPanel, and the exit status
    // depends on whether a simulated panel exists here at all.
    if (!connection.embedded) {
        PrintError(error);
        // Where there is none, the missing --port is the user's to mend.
        return EmbeddedPanelAvailable() ? kExitFailure : kExitUsage;
    }
    // From here on, naming and every message use the simulated panel's fixed port name.
    connection.portName = kEmbeddedPortName;
    PrintError("--sim: a simulated panel (" + std::to_string(connection.embedded->zones) + " zones), not a real one, on " +
               connection.embedded->device + " as port " + kEmbeddedPortName);
    return kExitOk;
}

std::string NoPortText() {
    if (!EmbeddedPanelAvailable()) {
        return "--port is required on Windows (there is no simulated panel here): give the panel's COM port, e.g. "
               "--port COM3, or set KESMZN_PORT; kesmzn ports lists this machine's COM ports";
    }
    return "no port named: give the panel's port with --port NAME (or set KESMZN_PORT), or --sim for a simulated "
           "panel; kesmzn ports lists the ports";
}

int StartChosenPanel(Connection& connection, const PortOptions& options, bool panelEvents) {
    // Only --sim leads to the simulated panel; a missing port without it is always a usage
    // refusal.
    if (options.sim) return StartEmbeddedForCommand(connection, panelEvents);
    PrintError(NoPortText());
    return kExitUsage;
}

int NamePortForCommand(Connection& connection, const PortOptions& options, bool panelEvents) {
    // Once the port is named, a repeated call returns at once, so OpenForCommand may call this
    // again safely.
    if (connection.named) return kExitOk;
    // A simulated panel already started has set portName itself, so the options' name is left
    // alone.
    if (!connection.embedded) {
        connection.portName = options.portName;
        if (options.portName.empty()) {
            if (const int status = StartChosenPanel(connection, options, panelEvents); status != kExitOk) return status;
        }
    }
    std::string error;
    // A port that cannot be named ends as kExitPortNotOpened, the same status as one that cannot
    // be opened.
    if (!NameForDriver(connection.portName, connection.driverPort, error)) {
        PrintError("cannot open port " + connection.portName + ": " + error);
        return kExitPortNotOpened;
    }
    connection.named = true;
    return kExitOk;
}

void SayPortOrigin(const Connection& connection, const PortOptions& options) {
    const std::string origin = OriginText(options);
    // OriginText is empty when the command line named the port itself, and then nothing is
    // printed.
    if (origin.empty()) return;
    const auto resolved = ResolveConnectionPort(connection);
    PrintError("port " + connection.portName + origin + ": " + (resolved ? DeviceText(*resolved) : std::string("no device")));
}

int OpenForCommand(Connection& connection, const PortOptions& options, OpenMode mode) {
    if (const int status = NamePortForCommand(connection, options, mode.panelEvents); status != kExitOk) return status;
    connection.settings = SettingsFrom(options, connection.driver.info);
    // Without --timeout, requestBound keeps whatever value it already held.
    if (options.timeoutMs) connection.requestBound = std::chrono::milliseconds(*options.timeoutMs);
    // The progress line is shown only when the mode asks for it and standard error is a terminal.
    connection.progress = mode.progress && StandardErrorIsTerminal();
    if (mode.notes && !IsStandardSpeed(connection.settings.baud)) {
        PrintError("note: " + DescribeNonStandardSpeed(connection.settings.baud));
    }
    connection.instance = NewInstance(connection.driver, options.station);
    if (connection.instance.block == nullptr) {
        PrintError("out of memory for the instance block");
        return kExitFailure;
    }
    // One-shot commands need no listener passes: every exchange answers the panel's own lines itself.
    SetListenerTick(mode.listener ? DefaultListenerTick() : 0);
    // Anything other than KES_OK or KES_FAILED is treated below as a port that did not open.
    const int result = ColdStart(connection.instance, connection.driverPort.name, connection.settings);
    // The driver reads KESMZNnn.int during ColdStart and says what it made of it only in its log.
    connection.initFile = ReportInitFile(DrainLog(connection.log), options.station);
    if (result == KES_OK) {
        connection.started = true;
        if (const auto resolved = ResolveConnectionPort(connection)) connection.openedDevice = DeviceText(*resolved);
        LogAction(connection.log, "port " + PortLabel(connection) + " opened, " + DescribeSettings(connection.settings));
        // A line of the file the driver refused is a fault of the user's that no later message explains.
        if (mode.notes && !options.trace && !connection.initFile.complaints.empty()) {
            PrintError(DescribeInitFile(connection.initFile));
        }
        NoteActualSettings(connection);
        if (mode.sharing) {
            if (const auto warning = SharedPortWarning(connection)) PrintError(*warning);
        }
        return kExitOk;
    }
    if (result == KES_FAILED) {
        PrintError("the driver could not register its host client for station " + std::to_string(options.station));
        return kExitFailure;
    }
    // In this case the failure is stored in notOpened, not printed, and started is true even
    // though no port is open.
    if (mode.waitForPort) {
        // The driver keeps the settings, so a ReopenPort brings the instance up once the device is there.
        connection.started = true;
        connection.notOpened = DescribeOpenFailure(connection);
        return kExitOk;
    }
    // Without waitForPort, the failure goes both to the driver's log and to standard error.
    const std::string failure = DescribeOpenFailure(connection);
    LogAction(connection.log, failure);
    PrintError(failure);
    return kExitPortNotOpened;
}

std::optional<std::string> SharedPortWarning(const Connection& connection) {
    const auto resolved = ResolveConnectionPort(connection);
    if (!resolved) return std::nullopt;
    const std::vector<Holder> holders = Competitors(FindHolders(resolved->path));
    // Holders that Competitors leaves out do not count, and with none left there is no warning.
    if (holders.empty()) return std::nullopt;
    return "warning: " + PortLabel(connection) + " is also open in " + DescribeHolders(holders) +
           ", which did not lock it: two programs on one line take each other's bytes; " + HoldersHint(holders);
}

void CloseConnection(Connection& connection) {
    // The shutdown would wait for the request left running to end: the process ends without it, and
    // the system closes the port.
    if (connection.leftRequest.thread.joinable()) {
        connection.leftRequest.thread.detach();
        // Clearing the block makes the EndInstance step below skip an instance that the detached
        // request still uses.
        connection.instance.block = nullptr;
    }
    if (connection.instance.block != nullptr) {
        EndInstance(connection.instance);
        connection.instance.block = nullptr;  // kept allocated on purpose: the listener may still hold it
    }
    // The log is drained after the instance ends, so anything the driver logged while ending is
    // taken as well.
    DrainLog(connection.log);
    if (connection.embedded) {
        StopEmbeddedPanel(*connection.embedded);
        // The reset makes a second call skip the stop, which keeps CloseConnection idempotent.
        connection.embedded.reset();
    }
    RemovePrivateLink(connection.driverPort);
}

}  // namespace kesmzn::tool
