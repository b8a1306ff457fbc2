// Opening the initialization file, from the platform. Only a regular file is read: a FIFO without a
// writer, a terminal or a device such as /dev/zero standing at the file's name would block the host's
// ColdStart or feed it without end. Opening never waits.
#pragma once

#include <cstddef>

#include "core/status.h"

namespace kesmzn::config {

// kOk: fd is a regular file, open for reading. kNotFound: nothing stands at the name. kNotRegular:
// something other than a regular file stands there (nothing is left open). kUnreadable: it is there but
// cannot be opened or examined; reason says why.
core::Status OpenRegularFile(const char* name, int* fd, char* reason, std::size_t reasonSize);

}  // namespace kesmzn::config
