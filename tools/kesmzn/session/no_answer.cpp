#include "session/no_answer.h"

#include <cstdio>

#include "port/port_argument.h"
#include "session/link_keeper.h"
#include "session/panel_io.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

constexpr int kProbeMode = 1;
// A block size no panel but one of 256 zones matches (the driver compares the low 8 bits): the
// driver then logs the panel's own count, or the read succeeds and the count is 256.
constexpr int kCountingBlock = 256;

Tag ModeTag(int number) {
    Tag tag;
    char address[8];
    std::snprintf(address, sizeof address, "S%02d", number);
    tag.address = address;
    tag.kind = kKindMode;
    tag.number = number;
    return tag;
}

std::optional<int> AskZoneCount(Connection& connection) {
    Tag block;
    block.address = "001";
    block.kind = kKindZone;
    block.number = 1;
    block.blockSize = kCountingBlock;
    const ReadOutcome outcome = ReadTag(connection, block);
    if (outcome.ok) return kCountingBlock;
    return outcome.clues.panelZones;
}

std::string ZoneText(int number) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

}  // namespace

bool NothingCameBack(const Connection& connection, const FailureClues& clues) {
    if (clues.panelZones || clues.portFailed || clues.noCts || clues.badBlockLrc) return false;
    // A garbled line is named for what it is: the questions would only get more of the same. A request
    // that --timeout cut short still holds the driver, and they would wait for it.
    if (LineGarbled(clues) || clues.cutShort) return false;
    const auto resolved = ResolveConnectionPort(connection);
    return !(resolved && resolved->rule == PortRule::kNullDevice);
}

NoAnswerFindings ProbeAfterNoAnswer(Connection& connection, const Tag& tag) {
    NoAnswerFindings findings;
    findings.probed = true;
    findings.modeQuery = ModeTag(kProbeMode);
    // The failed request was this very query: asking it again tells nothing new.
    if (tag.kind != kKindZone && tag.number == kProbeMode) return findings;
    const ReadOutcome mode = ReadTag(connection, findings.modeQuery);
    if (!mode.ok) return findings;
    findings.modeValue = mode.value;
    if (tag.kind == kKindZone && tag.blockSize == 0) findings.zoneCount = AskZoneCount(connection);
    return findings;
}

std::string DescribeNoAnswer(const Connection& connection, const Tag& tag, const NoAnswerFindings& findings,
                             const char* what) {
    std::string text = RequestHead(connection, tag, what) + "no answer after ten attempts";
    const std::string query = TagLabel(findings.modeQuery);
    if (!findings.modeValue) {
        const bool askedAlready = tag.kind != kKindZone && tag.number == findings.modeQuery.number;
        return text + (askedAlready ? "" : ", nor to the mode query " + query) +
               ": nothing came back, the panel answers nothing; check the cable, the line settings (" +
               DescribeSettings(connection.settings) + ") and the password: " + DescribeInitFile(connection.initFile);
    }
    text += ", but the panel answers the mode query (" + query + " = " + std::to_string(*findings.modeValue) +
            "), so the line and the password are right";
    if (tag.kind != kKindZone) return text + ": try again; --trace shows the exchange";
    if (!findings.zoneCount) return text + ": the panel may not have zone " + ZoneText(tag.number);
    const std::string count = "; it reports " + std::to_string(*findings.zoneCount) + " zones";
    if (tag.number < 1 || tag.number > *findings.zoneCount) {
        return text + count + ", so it has no zone " + ZoneText(tag.number) + " (001 to " + ZoneText(*findings.zoneCount) + ")";
    }
    return text + count + ", " + ZoneText(tag.number) + " among them: try again; --trace shows the exchange";
}

int NoAnswerStatus(const Tag& tag, const NoAnswerFindings& findings) {
    const bool noSuchZone = tag.kind == kKindZone && findings.zoneCount &&
                            (tag.number < 1 || tag.number > *findings.zoneCount);
    return noSuchZone ? kExitInvalidAddress : kExitNoAnswer;
}

std::optional<std::string> PortLostReason(Connection& connection, const FailureClues& clues) {
    // A wrong block size or LRC came from a panel that answers; the null device never goes.
    if (clues.cutShort || clues.panelZones || clues.badBlockLrc) return std::nullopt;
    const auto resolved = ResolveConnectionPort(connection);
    if (resolved && resolved->rule == PortRule::kNullDevice) return std::nullopt;
    ClosePort(connection.instance);
    if (ReopenPort(connection.instance) == KES_OK) return std::nullopt;
    const std::string device = connection.openedDevice.empty() ? connection.portName : connection.openedDevice;
    std::string reason = "port lost: " + device + " went away during the request: " + LossCause(connection);
    LogAction(connection.log, "port " + connection.portName + " lost: " + device + ": " + LossCause(connection));
    return reason;
}

namespace {

FailedRequest Found(const Connection& connection, const Tag& tag, const char* what, std::string text, int status, bool silent) {
    std::string head = RequestHead(connection, tag, what);
    if (text.compare(0, head.size(), head) != 0) head.clear();
    std::string reason = text.substr(head.size());
    return {std::move(text), std::move(head), std::move(reason), status, silent};
}

}  // namespace

FailedRequest ExplainFailedRequest(Connection& connection, const Tag& tag, const FailureClues& clues, const char* what) {
    if (auto lost = PortLostReason(connection, clues)) {
        // The name now resolves to nothing, or to a path that never was: the reason names the device.
        std::string head = std::string(what) + " " + TagLabel(tag) + " on port " + connection.portName + ": ";
        return {head + *lost, head, *lost, kExitPortNotOpened, true};
    }
    if (!NothingCameBack(connection, clues)) {
        // Cut short with nothing come back, the next address would wait its whole bound in vain too.
        const bool silent = clues.cutShort && !clues.bytesCame;
        return Found(connection, tag, what, DescribeFailure(connection, tag, clues, what), FailureStatus(clues), silent);
    }
    const NoAnswerFindings findings = ProbeAfterNoAnswer(connection, tag);
    return Found(connection, tag, what, DescribeNoAnswer(connection, tag, findings, what), NoAnswerStatus(tag, findings),
                 !findings.modeValue);
}

int ReportFailedRequest(Connection& connection, const Tag& tag, const FailureClues& clues, const char* what) {
    const FailedRequest failed = ExplainFailedRequest(connection, tag, clues, what);
    PrintError(failed.text);
    return failed.status;
}

}  // namespace kesmzn::tool
