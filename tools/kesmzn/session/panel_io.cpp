/*
 * Builds tags from addresses, runs reads and writes on their own threads, and words the outcomes
 * for errors, the --log audit and JSON. Each request works on a shared RequestCopy, so a request
 * that --timeout stops waiting for still has valid data. ReadLogged turns the copy and the driver
 * lines logged meanwhile into a ReadOutcome, with clues only on failure. ReadTag, ReadEveryZone
 * and WriteTag each drain the log first and add one audit line. DescribeFailure checks the clues
 * in a fixed order, from the zone count down to a general description.
 */
#include "session/panel_io.h"

#include <cstdio>
#include <memory>

#include "port/port_argument.h"
#include "session/attempt_count.h"
#include "session/driver_log_texts.h"
#include "session/panel_wait.h"
#include "session/signals.h"
#include "text/address_text.h"
#include "text/exit_status.h"
#include "text/json.h"

namespace kesmzn::tool {
namespace {

// The number of value columns in each BlockTable row.
constexpr std::size_t kZonesPerRow = 10;

// What a request on its own thread works with: copies, as --timeout may leave it running after the
// connection is gone.
struct RequestCopy {
    Driver driver;
    Instance instance;
    Tag tag;
    std::optional<int> value;
    std::optional<BlockValues> values;
    bool written = false;
};

// The shared pointer is captured by the request's lambda, so the copy lives as long as the thread
// that uses it.
std::shared_ptr<RequestCopy> CopyFor(const Connection& connection, const Tag& tag) {
    auto copy = std::make_shared<RequestCopy>();
    copy->driver = connection.driver;
    copy->instance = connection.instance;
    // Points the copied instance at its own driver, not at the connection's, which may be gone
    // before the request ends.
    copy->instance.driver = &copy->driver;
    copy->tag = tag;
    return copy;
}

// The clues of a request that failed, or that --timeout stopped waiting for.
FailureClues CluesOf(const WaitedRequest& waited) {
    FailureClues clues = FindClues(waited.lines);
    // Set when the wait ended while the request was still running.
    clues.cutShort = !waited.ended;
    return clues;
}

// A read at tag.blockSize, or of the single value; every line the driver logged meanwhile in lines.
ReadOutcome ReadLogged(Connection& connection, const Tag& tag, std::vector<std::string>& lines,
                       const LineWatcher& watcher = {}) {
    const auto copy = CopyFor(connection, tag);
    WaitedRequest waited = WaitForRequest(
        connection,
        [copy] {
            if (copy->tag.blockSize > 0) copy->values = ReadBlock(copy->instance, copy->tag);
            else copy->value = ReadSingle(copy->instance, copy->tag);
        },
        watcher);
    ReadOutcome outcome;
    if (waited.ended) {
        // A block read succeeds only when values came back. A single read succeeds only when a
        // value came back.
        if (tag.blockSize > 0 && copy->values) {
            outcome.ok = true;
            outcome.values = std::move(*copy->values);
        } else if (tag.blockSize == 0) {
            outcome.value = copy->value;
            outcome.ok = outcome.value.has_value();
        }
    }
    // Clues are worked out only for a failure, so a successful outcome keeps default clues.
    if (!outcome.ok) outcome.clues = CluesOf(waited);
    outcome.attempts = CountAttempts(waited.lines);
    // The caller gets every line logged during the request, whether the request failed or not.
    lines = std::move(waited.lines);
    return outcome;
}

// One line of the --log audit for a read: the value, every value of a block, or that none came.
void AuditRead(Connection& connection, const Tag& tag, const ReadOutcome& outcome) {
    if (!outcome.ok) {
        LogAction(connection.log, "read " + TagLabel(tag) + " on port " + connection.portName + ": no answer");
        return;
    }
    LogAction(connection.log, tag.blockSize <= 0 ? ReadAuditText(connection, tag, outcome.value)
                                                 : BlockReadAuditText(connection, tag, outcome.values));
}

}  // namespace

int CheckTag(const Driver& driver, const std::string& address, std::optional<int> blockCount, std::optional<int> mode,
             Tag& tag, std::string& refusal) {
    const std::string driverAddress = DriverAddress(address);
    const AddressCheck check = CheckAddress(driver, driverAddress, blockCount);
    // A valid address can still be refused: ExplainNoSuchZone gives a reason for a zone the panel
    // lacks. An invalid address gets ExplainRejection's reason, or the fallback below when that
    // reason is empty.
    std::string reason = check.valid ? ExplainNoSuchZone(check.kind, check.number) : ExplainRejection(address, blockCount);
    if (!check.valid || !reason.empty()) {
        if (reason.empty()) reason = "the driver refuses it";
        refusal = "invalid address " + address + (blockCount ? " --block " + std::to_string(*blockCount) : "") + ": " + reason;
        return kExitInvalidAddress;
    }
    tag.address = driverAddress;
    tag.kind = check.kind;
    tag.number = check.number;
    tag.blockSize = blockCount.value_or(0);
    // The S address needs --mode, and the mode becomes the tag's number. Every other kind refuses
    // --mode.
    if (check.kind == kKindModeOfTag) {
        if (!mode) {
            refusal = "address " + address + " is the mode the host keeps for the tag: give its number with --mode N";
            return kExitUsage;
        }
        tag.number = *mode;
    } else if (mode) {
        refusal = "--mode is for the address S alone; " + address + " names its " + KindName(check.kind) + " itself";
        return kExitUsage;
    }
    return kExitOk;
}

int MakeTag(const Driver& driver, const std::string& address, std::optional<int> blockCount, std::optional<int> mode,
            Tag& tag) {
    std::string refusal;
    const int status = CheckTag(driver, address, blockCount, mode, tag, refusal);
    if (status != kExitOk) PrintError(refusal);
    return status;
}

ReadOutcome ReadTag(Connection& connection, const Tag& tag) {
    DrainLog(connection.log);  // what came before belongs to no request
    std::vector<std::string> lines;
    ReadOutcome outcome = ReadLogged(connection, tag, lines);
    AuditRead(connection, tag, outcome);
    return outcome;
}

std::optional<int> PanelZonesIn(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // The first line that names a zone count decides.
        if (const auto zones = ZoneCountToSet(ParseLogLine(line).text)) return zones;
    }
    return std::nullopt;
}

// With panelZones 64 and guess 128, the notice says the panel has 64 zones and that the count
// option with 64 reads them at once.
std::string ZoneCountNotice(int panelZones, int guess, const char* countOption) {
    const std::string zones = std::to_string(panelZones);
    return "the panel has " + zones + " zones, as its first reply to a read of " + std::to_string(guess) +
           " says; the driver makes its ten attempts at that read before the " + zones + " are read: " + countOption +
           " " + zones + " reads them at once";
}

ReadOutcome ReadEveryZone(Connection& connection, Tag& tag, int guess, const char* countOption) {
    DrainLog(connection.log);  // what came before belongs to no request
    tag.blockSize = guess;
    std::vector<std::string> lines;
    // Said as soon as the first reply names the count, not after the ten attempts: the option that
    // spares them is the one thing to take away.
    bool said = false;
    // Runs on the lines seen so far. It speaks at most once, and only when the count the panel
    // names differs from the guess.
    const LineWatcher watcher = [&said, guess, countOption](const std::vector<std::string>& seen) -> std::optional<std::string> {
        const auto zones = said ? std::nullopt : PanelZonesIn(seen);
        if (!zones || *zones == guess) return std::nullopt;
        said = true;
        return ZoneCountNotice(*zones, guess, countOption);
    };
    ReadOutcome outcome = ReadLogged(connection, tag, lines, watcher);
    const std::optional<int> panelZones = outcome.clues.panelZones;
    std::vector<std::string> other;
    // With guess 128 and a panel of 64, the block is read again at 64. From the first run, only
    // lines that are not zone-count complaints are kept.
    if (!outcome.ok && panelZones && *panelZones != guess) {
        for (std::string& line : lines) {
            if (!IsZoneCountComplaint(ClassifyDriverText(ParseLogLine(line).text))) other.push_back(std::move(line));
        }
        tag.blockSize = *panelZones;
        outcome = ReadLogged(connection, tag, lines);
    }
    // otherLines holds the first run's kept lines and then the lines of the last read. With no
    // retry, that is every line of the single read.
    other.insert(other.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    outcome.otherLines = std::move(other);
    AuditRead(connection, tag, outcome);
    return outcome;
}

bool WriteTag(Connection& connection, const Tag& tag, int value, FailureClues& clues) {
    DrainLog(connection.log);
    // Said before the frames go out, so that a write the process never saw the end of is on record.
    const std::string write = WriteAuditText(connection, tag, value);
    LogAction(connection.log, write + ": sending");
    // The interruption line is handed over before the frames go out and cleared after, so it
    // applies only while the write runs.
    LogStepIfInterrupted(write + ": interrupted: the panel may have carried it out");
    const auto copy = CopyFor(connection, tag);
    const WaitedRequest waited =
        WaitForRequest(connection, [copy, value] { copy->written = WriteSingle(copy->instance, copy->tag, value); });
    LogStepIfInterrupted({});
    // A write counts only when the wait ended and the driver reported success.
    const bool written = waited.ended && copy->written;
    if (!written) clues = CluesOf(waited);
    std::string outcome = "written";
    // Once a frame went out, the panel may have acted on it, so the verdict says "not confirmed"
    // instead of "not written".
    if (!written && FrameWentOut(clues)) {
        // Given up by --timeout, the write goes on in the driver; after ten attempts the acknowledgement
        // may be all that was lost.
        outcome = UnwrittenVerdict(clues) + " (no acknowledgement " + WhenGivenUp(connection, clues, true) + ")";
    } else if (!written) {
        // The reason for an unsent write: a missing CTS comes first, then bytes the port refused,
        // then nothing sent at all.
        outcome = UnwrittenVerdict(clues) + ", no frame went out: " +
                  (clues.noCts                ? "CTS never came"
                   : clues.unsentFrames > 0 ? "the port took none of its bytes"
                                            : "the driver sent nothing");
    }
    LogAction(connection.log, write + ": " + outcome);
    return written;
}

std::string UnwrittenVerdict(const FailureClues& clues) {
    return FrameWentOut(clues) ? "not confirmed: the panel may have carried it out" : "not written";
}

std::string RequestHead(const Connection& connection, const Tag& tag, const char* what) {
    return std::string(what) + " " + TagLabel(tag) + " on port " + PortLabel(connection) + ": ";
}

std::string DescribeFailure(const Connection& connection, const Tag& tag, const FailureClues& clues, const char* what) {
    std::string text = RequestHead(connection, tag, what);
    // A block size equal to the panel's own count still failed. An example is 256, whose low 8
    // bits are 0.
    if (clues.panelZones && *clues.panelZones == tag.blockSize) {
        // The driver compares only the low 8 bits of the block size, so 256 zones never match.
        return text + "the panel has " + std::to_string(*clues.panelZones) +
               " zones, but the driver compares the block size modulo 256: read the zones one by one";
    }
    if (clues.panelZones) {
        return text + "the panel has " + std::to_string(*clues.panelZones) + " zones: give --block " +
               std::to_string(*clues.panelZones);
    }
    const auto resolved = ResolveConnectionPort(connection);
    if (resolved && resolved->rule == PortRule::kNullDevice) {
        return text + "the panel did not answer after ten attempts: NUL is the null device, no panel is behind it";
    }
    const std::string when = WhenGivenUp(connection, clues, true);
    if (LineGarbled(clues)) {
        return text + "bytes came back but never a valid reply " + when + ": " + DescribeGarbledLine(connection.settings);
    }
    // Cut short while frames were arriving: the panel answers and the bound was too short.
    if (clues.cutShort && clues.frameCame) {
        return text + "no reply " + when + ", but the panel's lines were coming: a longer --timeout lets the request end";
    }
    // A bound shorter than one exchange (a slow line) says nothing of the cable.
    if (clues.cutShort && !clues.bytesCame && clues.failedAttempts == 0) {
        return text + "the panel did not answer " + when +
               ": nothing came back before --timeout ended the first attempt; a longer --timeout lets one attempt end";
    }
    return text + "the panel did not answer " + when + ": " +
           DescribeClues(clues, connection.instance.station, connection.settings);
}

std::string WhenGivenUp(const Connection& connection, const FailureClues& clues, bool attempt) {
    // requestBound is read only for a request that was cut short.
    if (!clues.cutShort) return "after ten attempts";
    return "within " + std::to_string(connection.requestBound->count()) + " ms (--timeout)" +
           (attempt ? ", at " + AttemptText(clues.failedAttempts) : std::string());
}

std::string ShortFailure(const Connection& connection, const FailureClues& clues) {
    const std::string when = WhenGivenUp(connection, clues, false);
    return (LineGarbled(clues) ? "bytes came back but never a valid reply " : "no answer ") + when;
}

// A zone count named by the panel points to a wrong address, so it gets the invalid-address
// status. Every other failure gets the no-answer status.
int FailureStatus(const FailureClues& clues) { return clues.panelZones ? kExitInvalidAddress : kExitNoAnswer; }

std::string ReadAuditText(const Connection& connection, const Tag& tag, std::optional<int> value) {
    return "read " + ValueText(tag, value) + " on port " + connection.portName;
}

std::string BlockReadAuditText(const Connection& connection, const Tag& tag, const BlockValues& values) {
    std::string text = "read " + TagLabel(tag) + " on port " + connection.portName + ":";
    // A value that did not come back is shown as "--", so every zone keeps its place.
    for (const std::optional<int>& value : values) text += value ? " " + std::to_string(*value) : std::string(" --");
    return text;
}

std::string WriteAuditText(const Connection& connection, const Tag& tag, int value) {
    return "write " + TagLabel(tag) + " = " + std::to_string(value) + " on port " + connection.portName;
}

std::string ValueText(const Tag& tag, std::optional<int> value) {
    return TagLabel(tag) + " = " + (value ? std::to_string(*value) : std::string("--"));
}

// A header row of "+0" to "+9" sits over rows of ten cells each, labelled by the row's first zone.
// For example, 25 values give rows 001, 011 and 021, and the last row has five cells.
std::string BlockTable(const BlockValues& values) {
    std::string table;
    char cell[32];
    table += "zone   ";
    for (std::size_t column = 0; column < kZonesPerRow; ++column) {
        std::snprintf(cell, sizeof cell, "%4s", ("+" + std::to_string(column)).c_str());
        table += cell;
    }
    table += "\n";
    for (std::size_t row = 0; row < values.size(); row += kZonesPerRow) {
        std::snprintf(cell, sizeof cell, "%03zu    ", row + 1);
        table += cell;
        for (std::size_t i = row; i < values.size() && i < row + kZonesPerRow; ++i) {
            std::snprintf(cell, sizeof cell, "%4s", values[i] ? std::to_string(*values[i]).c_str() : "--");
            table += cell;
        }
        table += "\n";
    }
    return table;
}

std::string ReadJson(const Connection& connection, const Tag& tag, const ReadOutcome& outcome, const std::string& error) {
    JsonObject object;
    object.Add("port", connection.portName);
    const auto resolved = ResolveConnectionPort(connection);
    // The device is an empty string, not null, when the name resolves to nothing.
    object.Add("device", resolved ? DeviceText(*resolved) : std::string());
    object.Add("address", tag.address).Add("kind", tag.kind).Add("kindName", KindName(tag.kind)).Add("number", tag.number);
    // A block request always has "values", holding the values or null. A single read has "value",
    // holding the value or null. "error" is added only on failure.
    if (tag.blockSize > 0) {
        object.Add("block", tag.blockSize);
        if (outcome.ok) object.Add("values", outcome.values);
        else object.AddNull("values");
    } else if (outcome.ok && outcome.value) {
        object.Add("value", *outcome.value);
    } else {
        object.AddNull("value");
    }
    if (!outcome.ok) object.Add("error", error);
    return object.Done();
}

}  // namespace kesmzn::tool
