// The read time-out before a change, as SetReadTimeout reports it; -1 when the change failed, so that
// a failure is never taken for a previous time-out of 0.
#pragma once

#include "serial/port.h"

namespace kesmzn::testing {

inline int PreviousTimeout(serial::PortHandle handle, int units) {
    int previous = -1;
    return core::Succeeded(serial::SetReadTimeout(handle, units, &previous)) ? previous : -1;
}

}  // namespace kesmzn::testing
