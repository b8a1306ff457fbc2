#include "session/panel_io.h"

#include <cstdio>

#include "port/port_argument.h"
#include "session/driver_log_texts.h"
#include "text/address_text.h"
#include "text/exit_status.h"
#include "text/json.h"

namespace kesmzn::tool {
namespace {

constexpr std::size_t kZonesPerRow = 10;

// A block read at tag.blockSize; every line the driver logged meanwhile in lines.
ReadOutcome ReadBlockLogged(Connection& connection, const Tag& tag, std::vector<std::string>& lines) {
    ReadOutcome outcome;
    if (auto values = ReadBlock(connection.instance, tag)) {
        outcome.ok = true;
        outcome.values = std::move(*values);
    }
    lines = DrainLog(connection.log);
    if (!outcome.ok) outcome.clues = FindClues(lines);
    return outcome;
}

// One line of the --log audit for a read: the value, every value of a block, or that none came.
void AuditRead(Connection& connection, const Tag& tag, const ReadOutcome& outcome) {
    if (!outcome.ok) {
        LogAction(connection.log, "read " + TagLabel(tag) + " on port " + connection.portName + ": no answer");
        return;
    }
    if (tag.blockSize <= 0) {
        LogAction(connection.log, "read " + ValueText(tag, outcome.value) + " on port " + connection.portName);
        return;
    }
    std::string values;
    for (const std::optional<int>& value : outcome.values) values += value ? " " + std::to_string(*value) : std::string(" --");
    LogAction(connection.log, "read " + TagLabel(tag) + " on port " + connection.portName + ":" + values);
}

}  // namespace

int MakeTag(const Driver& driver, const std::string& address, std::optional<int> blockCount, std::optional<int> mode,
            Tag& tag) {
    const std::string driverAddress = DriverAddress(address);
    const AddressCheck check = CheckAddress(driver, driverAddress, blockCount);
    if (!check.valid) {
        std::string reason = ExplainRejection(address, blockCount);
        if (reason.empty()) reason = "the driver refuses it";
        PrintError("invalid address " + address + (blockCount ? " --block " + std::to_string(*blockCount) : "") + ": " + reason);
        return kExitInvalidAddress;
    }
    tag.address = driverAddress;
    tag.kind = check.kind;
    tag.number = check.number;
    tag.blockSize = blockCount.value_or(0);
    if (check.kind == kKindModeOfTag) {
        if (!mode) {
            PrintError("address " + address + " is the mode the host keeps for the tag: give its number with --mode N");
            return kExitUsage;
        }
        tag.number = *mode;
    } else if (mode) {
        PrintError("--mode is for the address S alone; " + address + " names its " + KindName(check.kind) + " itself");
        return kExitUsage;
    }
    return kExitOk;
}

ReadOutcome ReadTag(Connection& connection, const Tag& tag) {
    DrainLog(connection.log);  // what came before belongs to no request
    ReadOutcome outcome;
    if (tag.blockSize > 0) {
        if (auto values = ReadBlock(connection.instance, tag)) {
            outcome.ok = true;
            outcome.values = std::move(*values);
        }
    } else {
        outcome.value = ReadSingle(connection.instance, tag);
        outcome.ok = outcome.value.has_value();
    }
    const auto lines = DrainLog(connection.log);
    if (!outcome.ok) outcome.clues = FindClues(lines);
    AuditRead(connection, tag, outcome);
    return outcome;
}

ReadOutcome ReadEveryZone(Connection& connection, Tag& tag, int guess) {
    DrainLog(connection.log);  // what came before belongs to no request
    tag.blockSize = guess;
    std::vector<std::string> lines;
    ReadOutcome outcome = ReadBlockLogged(connection, tag, lines);
    const std::optional<int> panelZones = outcome.clues.panelZones;
    std::vector<std::string> other;
    if (!outcome.ok && panelZones && *panelZones != guess) {
        for (std::string& line : lines) {
            if (!IsZoneCountComplaint(ClassifyDriverText(ParseLogLine(line).text))) other.push_back(std::move(line));
        }
        tag.blockSize = *panelZones;
        outcome = ReadBlockLogged(connection, tag, lines);
    }
    other.insert(other.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    outcome.otherLines = std::move(other);
    AuditRead(connection, tag, outcome);
    return outcome;
}

bool WriteTag(Connection& connection, const Tag& tag, int value, FailureClues& clues) {
    DrainLog(connection.log);
    // Said before the frames go out: a write cut short leaves this line without its outcome.
    const std::string write = "write " + TagLabel(tag) + " = " + std::to_string(value) + " on port " + connection.portName;
    LogAction(connection.log, write + ": sending");
    const bool written = WriteSingle(connection.instance, tag, value);
    const auto lines = DrainLog(connection.log);
    if (!written) clues = FindClues(lines);
    LogAction(connection.log, write + (written ? ": written" : ": not written, no answer"));
    return written;
}

std::string DescribeFailure(const Connection& connection, const Tag& tag, const FailureClues& clues, const char* what) {
    std::string text = std::string(what) + " " + TagLabel(tag) + " on port " + PortLabel(connection) + ": ";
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
    return text + "the panel did not answer after ten attempts: " + DescribeClues(clues, connection.instance.station);
}

int FailureStatus(const FailureClues& clues) { return clues.panelZones ? kExitInvalidAddress : kExitNoAnswer; }

std::string ValueText(const Tag& tag, std::optional<int> value) {
    return TagLabel(tag) + " = " + (value ? std::to_string(*value) : std::string("--"));
}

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
    object.Add("device", resolved ? DeviceText(*resolved) : std::string());
    object.Add("address", tag.address).Add("kind", tag.kind).Add("kindName", KindName(tag.kind)).Add("number", tag.number);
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
