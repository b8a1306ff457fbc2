// How a host's port name (COM1, NUL, ttyUSB0, ...) becomes the path of a device on Linux. One small
// library for the driver, which opens the device, and the kesmzn command, which names it in messages:
// both resolve a name the same way and can say which rule applied. It takes nothing from the heap.
#pragma once

#include <cstddef>

namespace kesmzn::portname {

// Room for a resolved path: a device folder of a reasonable length and an 11-character name.
inline constexpr std::size_t kPathCapacity = 256;

enum class Rule {
    kNullDevice,    // NUL: /dev/null
    kDevicesEntry,  // an entry of the KESMZN_DEVICES folder
    kAbsolutePath,  // a name beginning with "/"
    kComNumber,     // COMn, COMn:, \\.\COMn: /dev/ttyS(n-1)
    kDevFolder,     // any other name: /dev/NAME
};

// Writes the device path for name into path (size bytes, terminated), with devicesFolder standing for
// KESMZN_DEVICES (null or empty: unset), and the rule that applied into rule (when given). False when
// the name is empty, the path does not fit, or a name the folder may map cannot be looked for there
// (errno then tells why): such a name never falls back to another device.
bool Resolve(const char* name, const char* devicesFolder, char* path, std::size_t size, Rule* rule);

// Whether the folder may map name: a plain entry ("..", "." or a name with a slash would leave it).
bool IsFolderEntryName(const char* name);

}  // namespace kesmzn::portname
