// The checks of a COM port on Windows: the port exists, no other program holds it (the commonest fault:
// Windows gives a port to one program at a time), it is a serial port that takes the line settings,
// and its modem lines.
#include <windows.h>

#include "port/device_check.h"
#include "text/windows_error.h"

namespace kesmzn::tool {
namespace {

constexpr const char* kPortsHint = "`kesmzn ports` lists this machine's COM ports (Device Manager shows them under "
                                   "\"Ports (COM & LPT)\"); a USB adapter gets its number when it is plugged in";

Finding Make(Verdict verdict, const char* topic, std::string text, std::string cause = {}, std::string hint = {}) {
    return Finding{verdict, topic, std::move(text), std::move(cause), std::move(hint)};
}

Finding CheckExists(const std::string& portName, const ResolvedPort& resolved) {
    const std::string dosName = resolved.path.rfind("\\\\.\\", 0) == 0 ? resolved.path.substr(4) : resolved.path;
    char kernelDevice[1024];
    // A zero return means no device has that name. On success, the buffer holds the kernel device
    // path, which the finding shows.
    if (QueryDosDeviceA(dosName.c_str(), kernelDevice, sizeof kernelDevice) == 0) {
        return Make(Verdict::kFailure, "device", portName + " does not exist on this machine", "not found",
                    "is the adapter plugged in? " + std::string(kPortsHint));
    }
    return Make(Verdict::kOk, "device", portName + " exists (" + std::string(kernelDevice) + ")");
}

// There is no separate access check on Windows. A successful exclusive open covers both permission
// and the port being free, and both ACCESS_DENIED and SHARING_VIOLATION are reported as in use.
Finding CheckOpen(const std::string& portName, DWORD openError) {
    if (openError == ERROR_SUCCESS) return Make(Verdict::kOk, "free", "no other program holds it, and this user may open it");
    if (openError == ERROR_ACCESS_DENIED || openError == ERROR_SHARING_VIOLATION) {
        return Make(Verdict::kFailure, "free",
                    "another program holds " + portName + " (Windows gives a COM port to one program at a time)", "in use",
                    "close the program that has it open (a terminal program, the supervisory host, another kesmzn), "
                    "then try again");
    }
    if (openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND) {
        return Make(Verdict::kFailure, "free", portName + " has no port behind it", "not found", kPortsHint);
    }
    return Make(Verdict::kFailure, "free", "cannot open " + portName + ": " + WindowsErrorText(openError),
                "cannot open", kPortsHint);
}

// The settings are tried on the port and the port's own put back: the driver sets them again when it opens.
Finding CheckSettings(const std::string& portName, HANDLE port, const LineSettings& settings, DCB& original) {
    original = DCB{};
    original.DCBlength = sizeof original;
    if (!GetCommState(port, &original)) {
        return Make(Verdict::kFailure, "terminal", portName + " is not a serial port: it takes no line settings (" +
                    WindowsErrorText(GetLastError()) + ")", "not a serial port", kPortsHint);
    }
    // The host's stop-bit codes 0, 1 and 2 index this table; any larger code falls back to one
    // stop bit.
    static const BYTE kStopBits[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    DCB wanted = original;
    wanted.BaudRate = settings.baud;
    wanted.ByteSize = static_cast<BYTE>(settings.dataBits);
    // The parity codes 0 to 4 are passed straight through, in the order of the Windows parity
    // constants (none, odd, even, mark, space). fParity turns parity checking on for every code
    // except none.
    wanted.Parity = static_cast<BYTE>(settings.parity);
    wanted.StopBits = settings.stopBits < 3 ? kStopBits[settings.stopBits] : ONESTOPBIT;
    wanted.fParity = settings.parity != 0;
    if (!SetCommState(port, &wanted)) {
        return Make(Verdict::kFailure, "settings", portName + " refuses " + DescribeSettings(settings) + ": " +
                    WindowsErrorText(GetLastError()), "line settings refused",
                    "give settings the port takes (the driver's default is 4800 baud 8N1)");
    }
    SetCommState(port, &original);
    return SettingsFinding(settings);
}

Finding CheckModemLines(HANDLE port) {
    DWORD lines = 0;
    // A port that reports no modem status gives only a note. RTS is not shown, because this status
    // has no bit for it.
    if (!GetCommModemStatus(port, &lines)) {
        return Make(Verdict::kNote, "modem lines", "none that the port reports: the driver skips RTS and CTS on it");
    }
    const bool cts = (lines & MS_CTS_ON) != 0;
    const std::string text = std::string("CTS ") + (cts ? "on" : "off") + ", DSR " + ((lines & MS_DSR_ON) != 0 ? "on" : "off") +
                             ", DCD " + ((lines & MS_RLSD_ON) != 0 ? "on" : "off") + ", RI " +
                             ((lines & MS_RING_ON) != 0 ? "on" : "off") + " (RTS is off until the driver raises it)";
    return ModemLinesFinding(text, cts);
}

}  // namespace

// Holders are not looked up on Windows; this always returns an empty list.
std::vector<Holder> FindHolders(const std::string&) { return {}; }

std::vector<Finding> InspectDevice(const std::string& portName, const ResolvedPort& resolved, const LineSettings& settings) {
    std::vector<Finding> findings;
    if (resolved.rule == PortRule::kNullDevice) {
        findings.push_back(Make(Verdict::kNote, "device", "NUL is the null device: the driver runs, but no panel answers"));
        return findings;
    }
    findings.push_back(CheckExists(portName, resolved));
    if (findings.back().verdict == Verdict::kFailure) return findings;
    // Share mode 0 asks for the port exclusively, so while another program has it open, this open
    // fails.
    HANDLE port = CreateFileA(resolved.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // GetLastError is read straight after CreateFileA, before any other call can change it.
    findings.push_back(CheckOpen(portName, port == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS));
    if (port == INVALID_HANDLE_VALUE) return findings;
    DCB original{};
    findings.push_back(CheckSettings(portName, port, settings, original));
    // The modem-line finding takes the settings finding's place, and the settings finding is
    // appended after it. When the settings fail, the modem lines are not read.
    if (findings.back().verdict != Verdict::kFailure) {
        const Finding settingsFinding = findings.back();
        findings.back() = CheckModemLines(port);
        findings.push_back(settingsFinding);  // in the order the Linux checks give them
    }
    CloseHandle(port);
    return findings;
}

}  // namespace kesmzn::tool
