// Everything a command needs to talk to the panel: the loaded driver, its log, an instance, and the
// port it opened (a real one, or the simulated panel in-process when --sim asked for it).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "port/name_for_driver.h"
#include "port/port_options.h"
#include "session/driver.h"
#include "session/driver_instance.h"
#include "session/driver_log.h"
#include "session/embedded_panel.h"
#include "session/init_file_report.h"
#include "text/messages.h"

namespace kesmzn::tool {

// A request to the driver that --timeout stopped waiting for (session/panel_wait.h): it still holds the
// instance, and the driver offers no way to stop it.
struct LeftRequest {
    std::thread thread;
    LeftRequest() = default;
    LeftRequest(LeftRequest&&) = default;
    LeftRequest& operator=(LeftRequest&&) = default;
    ~LeftRequest() {
        if (thread.joinable()) thread.detach();
    }
};

struct Connection {
    Driver driver;
    DriverLog log;
    Instance instance;
    std::unique_ptr<EmbeddedPanel> embedded;
    std::string portName;    // as the user gave it, for messages
    DriverPortName driverPort;  // what the driver is handed for it
    bool named = false;      // driverPort is set
    LineSettings settings;
    InitFileReport initFile;  // what the driver made of KESMZNnn.int at ColdStart
    bool started = false;  // ColdStart succeeded
    std::string openedDevice;  // the device the port resolved to when it opened: the one lost, if it goes
    std::string notOpened;  // with OpenMode::waitForPort: why the port did not open at the start
    std::optional<std::chrono::milliseconds> requestBound;  // --timeout: how long a read or write is waited for
    bool progress = false;  // a progress line on standard error while a request waits
    LeftRequest leftRequest;
};

// Loads the driver and points its log where the options say. 0, or the exit status after the message.
int LoadForCommand(Connection& connection, const PortOptions& options);

struct OpenMode {
    bool listener = false;     // keep the listener collecting the panel's events (poll, watch)
    bool panelEvents = false;  // the simulated panel sends events now and then (watch)
    bool waitForPort = false;  // a port that does not open is waited for, as one lost later (poll, watch)
    // One line on standard error for a speed the port does not set exactly, or a line of KESMZNnn.int
    // the driver refused.
    bool notes = true;
    // A line on standard error that tells the attempt the driver is at while a request waits (read,
    // write, poll, doctor), when standard error is a terminal.
    bool progress = false;
    // A warning on standard error when another program has the device open too without locking it
    // (read, write, poll): its reads take the panel's bytes from the driver.
    bool sharing = false;
};

// Starts the simulated panel in-process and says so in one line on standard error. 0, or the exit
// status after a message.
int StartEmbeddedForCommand(Connection& connection, bool panelEvents);

// For options that name no port: the simulated panel when --sim asked for it, else the refusal (a
// forgotten --port must never reach a simulated panel and report its values as a real one's).
// 0, or the exit status after a message.
int StartChosenPanel(Connection& connection, const PortOptions& options, bool panelEvents);

// The one line for a command given no port.
std::string NoPortText();

// Takes the port named by the options (or starts the simulated panel and says so) and finds the name
// the driver is handed for it. 0, or the exit status after a message. OpenForCommand does it when it
// has not been done.
int NamePortForCommand(Connection& connection, const PortOptions& options, bool panelEvents);

// For read and write: one line on standard error that names the port and where it came from, when
// the command line did not name it (KESMZN_PORT, KESMZN_BAUD), as doctor's first line does. Call once
// the port is named (NamePortForCommand).
void SayPortOrigin(const Connection& connection, const PortOptions& options);

// Opens the port named by the options (or starts the simulated panel and says so), ColdStart.
// 0, or the exit status after a one-line message that names the port, the device, the cause and a hint.
// With waitForPort a port that does not open gives 0 as well: the instance runs without it, and
// notOpened holds that message instead.
int OpenForCommand(Connection& connection, const PortOptions& options, OpenMode mode);

// Ends the instance and stops the simulated panel. Idempotent. A request that --timeout left running
// keeps the instance: it is left to the end of the process.
void CloseConnection(Connection& connection);

// The device the port resolves to now, by the name the driver is handed.
std::optional<ResolvedPort> ResolveConnectionPort(const Connection& connection);

// The name as KESMZN_DEVICES holds it, for messages about a missing entry: COM3 for com3 given.
std::string EntryName(const Connection& connection);

// "SIM (/dev/pts/3)": the port as given and the device it resolves to now.
std::string PortLabel(const Connection& connection);

// The warning for a device that other programs have open too, beside the driver that holds it; nothing
// when none has. "warning: PANEL (/dev/pts/3) is also open in pid 123 (cat): ..."
std::optional<std::string> SharedPortWarning(const Connection& connection);

// The message for a port that cannot be opened, from a look at its device.
std::string DescribeOpenFailure(const Connection& connection);

}  // namespace kesmzn::tool
