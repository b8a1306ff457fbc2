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
    kDevicesEntry,  // an entry of the KESMZN_DEVICES folder (a COMn in any case of its letters)
    kAbsolutePath,  // a name beginning with "/"
    kComNumber,     // COMn, COMn:, \\.\COMn without KESMZN_DEVICES: /dev/ttyS(n-1)
    kDevFolder,     // any other name: /dev/NAME
};

// Writes the device path for name into path (size bytes, terminated), with devicesFolder standing for
// KESMZN_DEVICES (null or empty: unset), and the rule that applied into rule (when given). An entry of
// the folder named exactly as name wins over every rule but NUL's. With the folder set, a COMn in any of
// its forms is looked for there alone, its three letters in any case (com1 finds COM1, \\.\COM1 finds
// com1). False, with errno telling why, when the name is empty (EINVAL), the path does not fit
// (ENAMETOOLONG), the folder cannot be searched (lstat's errno), or it holds no entry for a COMn or a
// COMn-like name (ENOENT): such a name never falls back to another device.
bool Resolve(const char* name, const char* devicesFolder, char* path, std::size_t size, Rule* rule);

// Whether name is a COMn: COMn, COMn: or \\.\COMn in any case, n from 1 to 9999 without leading zeros.
bool IsComName(const char* name);

// Whether name is COMn-like: COM in any case and digits, as a COMn may be written (COMn:, \\.\COMn), or
// with leading zeros, the number 0 or trailing blanks or tabs (COM03, COM0, "COM3 "). With the folder
// set, a COMn-like name that is not a COMn resolves only to an entry of the folder named exactly so;
// without one it fails with ENOENT.
bool IsComLikeName(const char* name);

// Whether the folder may map name: a plain entry ("..", "." or a name with a slash would leave it).
bool IsFolderEntryName(const char* name);

}  // namespace kesmzn::portname
