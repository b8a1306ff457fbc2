// Reads and writes of one tag on an open connection, with what the driver logged about a failure, and
// how results are shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/connection.h"
#include "session/driver_log.h"

namespace kesmzn::tool {

using BlockValues = std::vector<std::optional<int>>;

// Checks the address with the driver, and against zone 000 (which the driver takes), and fills the
// tag. mode: the number for S alone. 0, or the exit status with why in refusal.
int CheckTag(const Driver& driver, const std::string& address, std::optional<int> blockCount, std::optional<int> mode,
             Tag& tag, std::string& refusal);

// The same, with the refusal said on standard error. 0, or the exit status after the message.
int MakeTag(const Driver& driver, const std::string& address, std::optional<int> blockCount, std::optional<int> mode,
            Tag& tag);

struct ReadOutcome {
    bool ok = false;
    std::optional<int> value;  // single reads
    BlockValues values;        // block reads
    FailureClues clues;        // what the driver logged when it failed
    int attempts = 0;          // the frames the driver sent for it (session/attempt_count.h)
    std::vector<std::string> otherLines;  // ReadEveryZone: the rest of the driver's log meanwhile (events)
};

ReadOutcome ReadTag(Connection& connection, const Tag& tag);

// The zone count to try first when the panel's is not known: the simulated panel's.
inline constexpr int kZoneCountGuess = 16;

// A block read of every zone from tag (001) when their number is not known: a first read with guess
// slots; a panel with another count makes the driver name it in its log, and the read is done again at
// that count, which tag.blockSize then holds. The driver tries ten times whatever the reply, so those
// complaints belong to finding the count, not to a failure: they are left out of otherLines.
// The driver cannot be stopped before its ten attempts at the guess are over (seconds for a large
// panel at a slow speed), so as soon as the first reply names the count, standard error says which
// option (countOption: "--block") reads them at once.
ReadOutcome ReadEveryZone(Connection& connection, Tag& tag, int guess, const char* countOption = "--block");

// The panel's zone count that the driver named in lines, against a block size that was not it.
std::optional<int> PanelZonesIn(const std::vector<std::string>& lines);

// "the panel has 200 zones, as its first reply to a read of 16 says; ...: --block 200 reads them at once"
std::string ZoneCountNotice(int panelZones, int guess, const char* countOption);

// True when written; clues say why not. The --log audit says "sending" before the frames, and after
// them "written", "not written" (no frame went out) or "not confirmed" (a frame went out, no
// acknowledgement came: the panel may have carried it out); a signal meanwhile, "interrupted".
bool WriteTag(Connection& connection, const Tag& tag, int value, FailureClues& clues);

// The outcome of a write that failed, in a few words: "not written" when no frame of it went out,
// else "not confirmed: the panel may have carried it out". Every write's audit and message uses them.
std::string UnwrittenVerdict(const FailureClues& clues);

// How every message about a failed request begins: "read 007 on port COM3 (/dev/ttyUSB0): ".
std::string RequestHead(const Connection& connection, const Tag& tag, const char* what);

// The one-line message and the exit status for a request that failed ten times. what: "read", "write".
std::string DescribeFailure(const Connection& connection, const Tag& tag, const FailureClues& clues, const char* what);
int FailureStatus(const FailureClues& clues);

// When a failed request was given up: "after ten attempts", or "within 300 ms (--timeout)" and, with
// attempt, ", at attempt 3 of 10".
std::string WhenGivenUp(const Connection& connection, const FailureClues& clues, bool attempt);

// The few words for a failed read in a line of results (poll): "no answer after ten attempts", "no
// answer within 300 ms (--timeout)", "bytes came back but never a valid reply after ten attempts".
std::string ShortFailure(const Connection& connection, const FailureClues& clues);

// The --log audit's lines, one shape for every command: "read 007 = 1 on port COM3",
// "read 001..012 on port COM3: 1 2 --", "write 005 = 2 on port COM3" (its outcome follows).
std::string ReadAuditText(const Connection& connection, const Tag& tag, std::optional<int> value);
std::string BlockReadAuditText(const Connection& connection, const Tag& tag, const BlockValues& values);
std::string WriteAuditText(const Connection& connection, const Tag& tag, int value);

// "007 = 1", "S7 = 7", "S (mode 3) = 3"
std::string ValueText(const Tag& tag, std::optional<int> value);

// The zones as rows of ten: "001-010   1   1   2 ...", with a heading line.
std::string BlockTable(const BlockValues& values);

// The read as one JSON object; a read that failed has a null value (or values) and its error.
std::string ReadJson(const Connection& connection, const Tag& tag, const ReadOutcome& outcome,
                     const std::string& error = {});

}  // namespace kesmzn::tool
