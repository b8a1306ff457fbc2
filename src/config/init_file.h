// The per-station initialization file "KESMZN%02d.int": the panel password and the switch for the
// LRC check of block replies.
#pragma once

#include <cstddef>

#include "core/instance.h"
#include "core/status.h"

namespace kesmzn::config {

// Longest line kept: the rest of a longer line is dropped up to its LF.
inline constexpr std::size_t kInitLineCapacity = 136;

// A file larger than this is refused: the file holds two short lines, and whatever stands at its name
// must not hold the host's ColdStart for long or flood the log.
inline constexpr std::size_t kInitFileLimit = 4096;

// kOk when the file was read; kNotFound, kNotRegular, kUnreadable or kTooLong (larger than
// kInitFileLimit) when it was not, each logged as such. Without the file, or without the lines, the
// password and the CRC switch keep their values.
core::Status ReadInitFile(core::InstanceData& instance, int station);

// Applies one cleaned-up, upper-cased line to the instance and logs what it did.
void ApplyInitLine(core::InstanceData& instance, const char* line);

}  // namespace kesmzn::config
