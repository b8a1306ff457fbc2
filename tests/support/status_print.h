// Statuses print by name in test failures ("no acknowledgement", not 33).
#pragma once

#include <ostream>

#include "core/status.h"

namespace kesmzn::core {

inline void PrintTo(Status status, std::ostream* out) {
    *out << StatusText(status) << " (" << static_cast<int>(status) << ")";
}

}  // namespace kesmzn::core
