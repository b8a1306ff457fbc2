// The panel's spontaneous lines: split received text into lines, acknowledge those whose command code
// is a known event code, log the others. Their contents are not passed to the host.
#pragma once

#include "core/instance.h"

namespace kesmzn::unsolicited {

// The event codes the driver acknowledges.
inline constexpr const char* kAckList = "D5,A0,A1,A2,A3,A4,A5,A6,A7,A8,27,AA,AB,B4,BE,BF,C0,C1";

// Handles every complete line (from ":" to LF) in text; an incomplete last line is dropped. A line
// cut short ends where the next begins (codec/line_shape.h).
void ProcessUnsolicited(core::InstanceData& instance, const char* text);

// Where the last line of text begins when it has not ended (no LF yet), by the same rule; null when
// text ends with a complete line or holds no line.
const char* IncompleteLastLine(const char* text);

// Handles the complete lines already received (kept by a send, or waiting in the receive queue), at
// most kMaxLinesAtOnce of them in the order they arrived; the rest stay for the next call or pass.
inline constexpr int kMaxLinesAtOnce = 100;  // more than the held input's worth of event lines
void HandleReceivedLines(core::InstanceData& instance);

// Acknowledges or logs one line. A line with noise in it (a NUL from the line) is never acknowledged.
void CheckCommand(core::InstanceData& instance, const char* line);

// True when code (two characters) is one of the list's entries.
bool IsAckCode(const char* code);

// True when line is one of the panel's events: it begins with ':' and carries an event code of the
// list. Such a line is an event wherever it arrives, never an acknowledgement or a reply; the D5
// status only where no reply is awaited (withD5 true), since a reply may have that shape too.
bool IsEventLine(const char* line, bool withD5);

// Sends the acknowledgement of a two-character code.
void SendAck(core::InstanceData& instance, const char* code);

}  // namespace kesmzn::unsolicited
