// Ctrl-C and friends. A one-shot command ends at once on a signal (after removing the simulated
// panel's files); poll, watch and sim collect the signal and end in order, with their summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kesmzn::tool {

// SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break, closing the console) end the process at
// once with status 130.
void EndAtOnceOnSignals();

// The line (with its newline) said on standard error when a signal ends the process at once from now
// on, for a step whose interruption leaves something to check; empty: none. Longer than 511 bytes is
// cut: the handler may not allocate.
void SayIfInterrupted(const std::string& line);

// The run's --log file (-1: none). A signal that ends the process at once appends its last lines
// there, dated as the tool's own lines are: the step's line (LogStepIfInterrupted), then "exit status
// 130".
void SetLogForInterruption(int fd);

// The line (without its date and "[kesmzn]") appended to that file when a signal ends the process at
// once from now on, for a step whose interruption leaves something to check: "write 005 = 2 on port
// COM3: interrupted: ...". Empty: none. Cut as SayIfInterrupted's line is.
void LogStepIfInterrupted(const std::string& line);

// A line of that many columns that stands unfinished on standard error (the progress line) is wiped
// before those words when a signal ends the process at once, so that they start a line of their own;
// 0: none. At most 256 columns are wiped.
void WipeIfInterrupted(std::size_t columns);

// Ends the process now with status, as a signal ends a one-shot command: the simulated panel's files
// and the private links removed, no destructor run, no thread waited for. For a command whose
// thread is still inside a driver call that may go on for seconds: the system closes the port.
[[noreturn]] void EndProcessNow(int status);

// SIGINT, SIGTERM and SIGHUP are blocked and collected. Call before any thread starts: threads inherit
// the blocked set, so only StopRequested ever takes the signals.
void CollectSignals();

// True once a collected signal has arrived; waits up to wait for one.
bool StopRequested(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// For a service (serve), whose hang-up means "open your log again", not "end": from now on SIGHUP no
// longer stops, and HangUpRequested reports it instead. Call before the first StopRequested. Windows
// has no such signal: there it changes nothing.
void KeepHangUpApart();

// True once for the hang-ups that arrived since the last call (several at once count as one).
bool HangUpRequested();

}  // namespace kesmzn::tool
