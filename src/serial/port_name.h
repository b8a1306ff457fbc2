// How a host's port name (COM1, NUL, ttyUSB0, ...) becomes the path of a device. Each platform
// provides its own rules.
#pragma once

#include <cstddef>

namespace kesmzn::serial {

// Room for a resolved path: a device folder of a reasonable length and an 11-character name.
inline constexpr std::size_t kPortPathCapacity = 256;

// Writes the device path for name into path (size bytes, terminated). False when the name is empty,
// the path does not fit, or the platform's rules give the name no device (on Linux: a COMn that the
// KESMZN_DEVICES folder does not hold, errno ENOENT).
bool ResolvePortName(const char* name, char* path, std::size_t size);

// The KESMZN_DEVICES folder when name is a COMn, or COMn-like (COM03, COM0, "COM3 "), that the folder
// does not hold: with the folder set such a name opens nothing (never the on-board port, never a path
// of that name), and a host's log should say so. Null for every other name or cause of a failed open,
// and where the platform has no such folder.
const char* FolderLackingComName(const char* name);

}  // namespace kesmzn::serial
