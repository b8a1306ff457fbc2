// The files behind the driver's log: a private one that the host services append to and this program
// reads back, and the copy that --log appends to. Plain descriptors of the C runtime on every system.
#pragma once

#include <cstddef>
#include <string>

namespace kesmzn::tool {

// Makes the private file, points the host services' log at it and returns a descriptor to read it
// from; nothing of it is left once the process ends. -1 with error set when it cannot.
int OpenPrivateLog(std::string& error);

// Removes what is left of the private file, for a process about to end at once (a signal).
void RemovePrivateLogNow();

// Opens FILE for appending, made when missing. -1 with error set when it cannot.
int OpenLogCopy(const std::string& path, std::string& error);

// Closes a descriptor that OpenLogCopy gave.
void CloseLogFile(int fd);

// Up to size bytes; 0 at the end for now, -1 on failure.
long ReadLogBytes(int fd, char* buffer, std::size_t size);

// All of text: true when the file took it; false when it did not, with why (the system's words) set
// when asked for.
bool WriteLogText(int fd, const std::string& text, std::string* why = nullptr);

// To standard error, unbuffered (the --trace relay).
void WriteStandardError(const std::string& text);

// Whether standard output is a terminal, where a person reads it (not a file or a pipe).
bool StandardOutputIsTerminal();

// Starts the private file again once it was read to its end past limit bytes, so that a run of days
// does not fill the temporary folder (the host services append, so their next line lands at the new end).
void RestartPrivateLog(int fd, long limit);

}  // namespace kesmzn::tool
