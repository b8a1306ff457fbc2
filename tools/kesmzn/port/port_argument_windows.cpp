// Port names on Windows: the system's own device names, which the driver opens as they stand (COM10
// and above through the \\.\ device namespace). There is no KESMZN_DEVICES folder here.
#include <windows.h>

#include <cctype>

#include "port/port_argument.h"

namespace kesmzn::tool {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";

std::string Upper(std::string text) {
    // Works on a copy, so callers compare the upper-case form while keeping the spelling given for
    // the path.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// COMn, n from 1 without leading zeros.
bool IsComName(const std::string& upper) {
    // At least four characters, "COM", then a first digit from 1 to 9, which rules out COM0 and
    // leading zeros such as COM01.
    if (upper.size() < 4 || upper.compare(0, 3, "COM") != 0 || upper[3] < '1' || upper[3] > '9') return false;
    for (std::size_t i = 4; i < upper.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return false;
    }
    return true;
}

// The name the system's device namespace knows the port by: COM12 for \\.\COM12.
std::string DosName(const std::string& path) {
    // sizeof counts the terminator, so subtracting one skips exactly the four prefix characters.
    return path.rfind(kDevicePrefix, 0) == 0 ? path.substr(sizeof kDevicePrefix - 1) : path;
}

}  // namespace

std::optional<ResolvedPort> ResolvePortName(std::string_view name, const char*) {
    const std::string text(name.substr(0, name.find('\0')));
    // A name that fills kPathCapacity leaves no room for the terminator, so it is refused.
    if (text.empty() || text.size() >= portname::kPathCapacity) return std::nullopt;
    const std::string upper = Upper(text);
    // NUL in any case is the null device; the path keeps the spelling given.
    if (upper == "NUL") return ResolvedPort{text, PortRule::kNullDevice};
    if (text.rfind(kDevicePrefix, 0) == 0) return ResolvedPort{text, PortRule::kAbsolutePath};
    // COM1 to COM9 stay bare, and a longer COM name gets the prefix: "com12" becomes \\.\com12.
    if (IsComName(upper)) return ResolvedPort{(upper.size() > 4 ? kDevicePrefix : "") + text, PortRule::kComNumber};
    // Any other name is handed on unchanged as a device name of the system.
    return ResolvedPort{text, PortRule::kDevFolder};
}

std::optional<ResolvedPort> ResolvePortName(std::string_view name) { return ResolvePortName(name, nullptr); }

std::string MatchDevicesEntry(std::string_view, const char*) { return {}; }

std::string FreePortName(const char*) {
    char target[1024];
    for (unsigned number = 1;; ++number) {
        const std::string name = "COM" + std::to_string(number);
        // A zero return from QueryDosDeviceA is taken as "no device by this name", so the first
        // such COMn is proposed.
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) return name;
    }
}

std::string DeviceText(const ResolvedPort& resolved) {
    if (resolved.rule == PortRule::kNullDevice) return "the null device";
    char target[1024];
    if (QueryDosDeviceA(DosName(resolved.path).c_str(), target, sizeof target) == 0) return "not present";
    // QueryDosDeviceA fills a NUL-separated list; only its first entry is shown.
    return target;
}

std::string UnresolvedCause(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    if (name.empty()) return "the port name is empty";
    // Here ResolvePortName fails only for an empty or too long name, so length is the only other
    // cause.
    return "the name is longer than " + std::to_string(portname::kPathCapacity - 1) + " characters";
}

const char* PortNameHelp() {
    return "the port: COM1, COM12, \\\\.\\COM3 or NUL (required on Windows; kesmzn ports lists the COM ports)";
}

std::string DescribeRule(PortRule rule, const std::string&) {
    switch (rule) {
        case PortRule::kNullDevice: return "NUL: the null device, no panel";
        case PortRule::kDevicesEntry: return "entry of KESMZN_DEVICES";
        case PortRule::kAbsolutePath: return "a name in the system's device namespace";
        case PortRule::kComNumber: return "a COM port";
        case PortRule::kDevFolder: return "a device name of the system";
    }
    return {};
}

}  // namespace kesmzn::tool
