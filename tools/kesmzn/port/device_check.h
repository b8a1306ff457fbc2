// Checks of the device behind a port name, for the reasons that stop people most often: the name
// points nowhere, the device is not a terminal, this user may not open it, another program holds it,
// it has no modem lines or CTS is off.
#pragma once

#include <string>
#include <vector>

#include "port/line_settings.h"
#include "port/port_argument.h"

namespace kesmzn::tool {

enum class Verdict { kOk, kNote, kWarning, kFailure };

struct Finding {
    Verdict verdict = Verdict::kOk;
    std::string topic;  // "device", "access", "terminal", "free", "modem lines", "settings"
    std::string text;   // what was found
    std::string cause;  // failures: a few words for a one-line error ("not found", "no permission", "in use")
    std::string hint;   // what to do about it
};

// Checks in order; stops after the first failure. The device is opened and closed again, never kept.
std::vector<Finding> InspectDevice(const std::string& portName, const ResolvedPort& resolved, const LineSettings& settings);

// Another process that has a file open.
struct Holder {
    int pid = 0;
    std::string command;
    bool otherEnd = false;  // it holds the pseudo-terminal's master too: the program at the line's other end
    bool gateway = false;   // a kesmzn serve, which serves the panel to others
};

// Processes other than this one that have the device open.
std::vector<Holder> FindHolders(const std::string& devicePath);

// Those that compete for the line: a pseudo-terminal's own other end (a simulator) does not.
std::vector<Holder> Competitors(const std::vector<Holder>& holders);

// What to do about a line held by these: close them, or read the panel through a gateway that holds it.
std::string HoldersHint(const std::vector<Holder>& holders);

// The line settings as the driver will set them: a speed outside the standard list is flagged.
Finding SettingsFinding(const LineSettings& settings);

// The modem lines as read (text), with a warning when CTS is off: the driver sends nothing without it.
Finding ModemLinesFinding(const std::string& text, bool cts);

// "pid 123 (minicom), pid 456 (cat)"
std::string DescribeHolders(const std::vector<Holder>& holders);

}  // namespace kesmzn::tool
