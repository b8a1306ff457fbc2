/*
 * Maps a host port name to the device path the driver will open, by calling the port-name
 * library's Resolve with the same KESMZN_DEVICES folder, and builds the words around that. It
 * matches entries without regard to case, proposes a free COMn, shows where a link leads, and
 * explains why a name failed. Each function that takes a name cuts it at its first NUL, as the
 * driver reads it.
 */
#include "port/port_argument.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kesmzn::tool {

std::optional<ResolvedPort> ResolvePortName(std::string_view name, const char* devicesFolder) {
    // The driver reads the name as terminated text: whatever follows a NUL byte is not part of it.
    const std::string text(name.substr(0, name.find('\0')));
    char path[portname::kPathCapacity];
    PortRule rule = PortRule::kDevFolder;
    if (!portname::Resolve(text.c_str(), devicesFolder, path, sizeof path, &rule)) return std::nullopt;
    return ResolvedPort{path, rule};
}

std::string MatchDevicesEntry(std::string_view name, const char* devicesFolder) {
    const std::string text(name.substr(0, name.find('\0')));
    // Names the library does not take as folder entries are never looked up, so no path can match
    // an entry.
    if (devicesFolder == nullptr || devicesFolder[0] == '\0' || text.empty() || !portname::IsFolderEntryName(text.c_str())) {
        return {};
    }
    const std::filesystem::path folder(devicesFolder);
    std::error_code failure;
    // is_symlink is asked first so a dangling link still counts as an exact match; exists alone
    // follows the link and would miss it.
    if (std::filesystem::is_symlink(folder / text, failure) || std::filesystem::exists(folder / text, failure)) return text;
    const auto sameIgnoringCase = [&text](const std::string& entry) {
        return entry.size() == text.size() &&
               std::equal(entry.begin(), entry.end(), text.begin(), [](char a, char b) {
                   // Compares byte by byte after tolower, each byte passed through unsigned char
                   // so values above 127 are never handed to tolower as negative numbers.
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    std::string found;
    // A folder that cannot be listed, or an error part way through the listing, ends the search
    // with whatever was found so far.
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end; entry.increment(failure)) {
        const std::string entryName = entry->path().filename().string();
        // Among several case variants the smallest in byte order wins whatever the listing order:
        // for "com3", COM3 is chosen before Com3, since 'O' sorts before 'o'.
        if (sameIgnoringCase(entryName) && (found.empty() || entryName < found)) found = entryName;
    }
    return found;
}

std::string FreePortName(const char* devicesFolder) {
    // Counts up without end and returns the first number whose name is free on both counts below.
    for (unsigned number = 1;; ++number) {
        const std::string name = "COM" + std::to_string(number);
        std::error_code failure;
        // COMn stands for the on-board port /dev/ttyS(n-1): COM1 is skipped when /dev/ttyS0
        // exists.
        if (std::filesystem::exists("/dev/ttyS" + std::to_string(number - 1), failure)) continue;
        if (!MatchDevicesEntry(name, devicesFolder).empty()) continue;
        return name;
    }
}

std::optional<ResolvedPort> ResolvePortName(std::string_view name) {
    return ResolvePortName(name, std::getenv("KESMZN_DEVICES"));
}

std::string DeviceText(const ResolvedPort& resolved) {
    std::error_code failure;
    // canonical follows every link and fails when the target is missing. read_symlink then shows a
    // dangling link as "link -> target", and anything else shows the path as given.
    const std::filesystem::path canonical = std::filesystem::canonical(resolved.path, failure);
    if (!failure) return canonical.string();
    const std::filesystem::path target = std::filesystem::read_symlink(resolved.path, failure);
    if (!failure) return resolved.path + " -> " + target.string();
    return resolved.path;
}

std::string UnresolvedCause(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    if (name.empty()) return "the port name is empty";
    const char* folder = std::getenv("KESMZN_DEVICES");
    const std::string text(name);
    if (folder != nullptr && folder[0] != '\0' && portname::IsComName(text.c_str())) {
        char path[portname::kPathCapacity];
        errno = 0;
        // errno is cleared first so that only an ENOENT set by this Resolve call leads to the
        // advice to make a link.
        if (!portname::Resolve(text.c_str(), folder, path, sizeof path, nullptr) && errno == ENOENT) {
            // The link to propose is the bare COMn, without \\.\ or the colon.
            std::string bare = text.rfind("\\\\.\\", 0) == 0 ? text.substr(4) : text;
            // "\\.\COM3:" loses its prefix above and its colon here, so the proposed link is
            // .../COM3.
            if (!bare.empty() && bare.back() == ':') bare.pop_back();
            return "KESMZN_DEVICES=" + std::string(folder) + " has no entry " + text +
                   " in any case, and while it is set a COM name opens only through it (never /dev/ttyS*); give the "
                   "name to your device with a link: ln -s /dev/ttyUSB0 " + std::string(folder) + "/" + bare;
        }
    }
    // An entry name that still failed with the folder set is put down to the folder itself: too
    // long a path or no search permission.
    if (folder != nullptr && folder[0] != '\0' && portname::IsFolderEntryName(text.c_str())) {
        return "KESMZN_DEVICES=" + std::string(folder) + " cannot be searched for the entry " + std::string(name) +
               " (the path is longer than " + std::to_string(portname::kPathCapacity - 1) +
               " characters, or not a folder this user may search); the driver never falls back to another device";
    }
    // Anything left, including any name when the folder is unset, is put down to the path's
    // length.
    return "its path is longer than " + std::to_string(portname::kPathCapacity - 1) + " characters";
}

const char* PortNameHelp() {
    return "the port: COM1, ttyUSB0, /dev/ttyS0, any device path (/dev/serial/by-id/...), NUL, or a name in the "
           "folder KESMZN_DEVICES (matched without regard to case)";
}

std::string DescribeRule(PortRule rule, const std::string& devicesFolder) {
    switch (rule) {
        case PortRule::kNullDevice: return "NUL: the null device, no panel";
        case PortRule::kDevicesEntry: return "entry of KESMZN_DEVICES=" + devicesFolder;
        case PortRule::kAbsolutePath: return "a path";
        case PortRule::kComNumber: return "COMn: the on-board port n-1";
        case PortRule::kDevFolder: return "a name in /dev";
    }
    // Each enumerator returns inside the switch; this covers a value outside them.
    return {};
}

}  // namespace kesmzn::tool
