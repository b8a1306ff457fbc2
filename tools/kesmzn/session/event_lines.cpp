#include "session/event_lines.h"

#include "session/driver_log.h"
#include "session/driver_log_texts.h"
#include "text/json.h"
#include "text/time_text.h"

namespace kesmzn::tool {
namespace {

// A record of a panel line that is not an event, of its kind.
EventRecord OtherLineRecord(const std::string& time, const std::string& bytes) {
    EventKind kind = EventKind::kOther;
    switch (ClassifyLine(bytes)) {
        case LineKind::kReply: kind = EventKind::kReply; break;
        case LineKind::kAck: kind = EventKind::kAck; break;
        // The driver did not take it for one (a cut line, a noise byte): whatever it looks like, no event.
        case LineKind::kEvent:
        case LineKind::kOther: break;
    }
    std::string text = bytes;
    if (text.ends_with('\r')) text.pop_back();
    return EventRecord{time, kind, kind == EventKind::kAck ? std::string() : EscapeLogText(LineCode(bytes)), EscapeLogText(text)};
}

// The driver complained of a line whose trace held no whole copy of it (a long block line is only
// announced): its code tells what it was, an empty one a line too short for any.
EventRecord RecordFromCode(const std::string& time, const std::string& code, const std::string& complaint) {
    EventKind kind = EventKind::kOther;
    if (code.empty()) kind = EventKind::kAck;
    else if (IsReplyCode(code)) kind = EventKind::kReply;
    return EventRecord{time, kind, code, complaint};
}

// The received lines that the driver will judge, queued in place of those before; records at once for
// what the listener skips (bytes before a line, a line cut short). An exchange takes such a piece for
// its reply, or waits on.
std::vector<EventRecord> Received(EventLogReader& reader, const std::string& time, const std::string& escaped,
                                  bool byListener) {
    reader.awaitingVerdict.clear();
    std::vector<EventRecord> records;
    for (ReceivedLine& line : SplitReceived(UnescapeLogText(escaped))) {
        if (!line.framed) {
            if (byListener) records.push_back(OtherLineRecord(time, line.bytes));
        } else if (ClassifyLine(line.bytes) != LineKind::kEvent) {
            // An event shows in the driver's own event line; only the rest wait for its complaint.
            reader.awaitingVerdict.push_back(std::move(line));
        }
    }
    return records;
}

EventRecord Complaint(EventLogReader& reader, const LogLine& parsed, DriverText kind) {
    if (!reader.awaitingVerdict.empty()) {
        const std::string bytes = std::move(reader.awaitingVerdict.front().bytes);
        reader.awaitingVerdict.pop_front();
        return OtherLineRecord(parsed.time, bytes);
    }
    const std::string after = LineInText(parsed.text).value_or(std::string());
    if (kind == DriverText::kNoisyLine) return OtherLineRecord(parsed.time, UnescapeLogText(after));
    return RecordFromCode(parsed.time, after, parsed.text);
}

// A line of the panel's, shown with its code and as it came.
bool FromThePanel(EventKind kind) { return kind == EventKind::kPanel || IsOtherPanelLine(kind); }

// A CSV field, quoted when it holds a comma, a quote or a line end (RFC 4180).
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::vector<EventRecord> EventsFromLogLine(EventLogReader& reader, const std::string& line) {
    const LogLine parsed = ParseLogLine(line);
    if (parsed.level < 0) return {};
    const DriverText kind = ClassifyDriverText(parsed.text);
    if (parsed.level == kTraceLevel) {
        switch (kind) {
            case DriverText::kReceived: return Received(reader, parsed.time, *ReceivedText(parsed.text), true);
            // No complaint came for the exchange's line before: it was the acknowledgement or the reply.
            case DriverText::kExchangeReceived: return Received(reader, parsed.time, *LineInText(parsed.text), false);
            case DriverText::kPanelEvent: {
                const std::string text = *LineInText(parsed.text);
                return {EventRecord{parsed.time, EventKind::kPanel, LineCode(UnescapeLogText(text)), text}};
            }
            // The acknowledgements of events come between a received text's lines and their verdicts.
            case DriverText::kAckSent: return {};
            // Of the rest of the trace only an acknowledgement that could not be sent is a failure.
            case DriverText::kAckNotSent: return {EventRecord{parsed.time, EventKind::kDriver, {}, parsed.text}};
            default:
                // The exchange or the listener went on: what still waits was not the driver's to judge.
                reader.awaitingVerdict.clear();
                return {};
        }
    }
    if (kind == DriverText::kUnrecognisedLine || kind == DriverText::kNoisyLine) return {Complaint(reader, parsed, kind)};
    // The listener's start and end are the program's own doing, not news from the line; the port's loss
    // and return the program reports itself, with the device and what it did about it.
    if (kind == DriverText::kListenerStartOrEnd || kind == DriverText::kVersion || kind == DriverText::kPortGone ||
        kind == DriverText::kPortReadsAgain) {
        return {};
    }
    return {EventRecord{parsed.time, EventKind::kDriver, {}, parsed.text}};
}

bool HeardThePanel(const std::string& line) {
    const LogLine parsed = ParseLogLine(line);
    if (parsed.level != kTraceLevel) return false;
    const DriverText kind = ClassifyDriverText(parsed.text);
    return kind == DriverText::kReceived || kind == DriverText::kExchangeReceived;
}

const char* EventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::kPanel: return "event";
        case EventKind::kDriver: return "driver";
        case EventKind::kPort: return "port";
        case EventKind::kReply: return "reply";
        case EventKind::kAck: return "ack";
        case EventKind::kOther: return "other";
    }
    return "";
}

bool IsOtherPanelLine(EventKind kind) {
    return kind == EventKind::kReply || kind == EventKind::kAck || kind == EventKind::kOther;
}

std::optional<std::string> EventHeading(EventFormat format) {
    if (format == EventFormat::kCsv) return std::string("time,kind,code,line,text");
    return std::nullopt;
}

std::string FormatEvent(const EventRecord& record, EventFormat format) {
    switch (format) {
        case EventFormat::kText: {
            std::string kind = EventKindName(record.kind);
            kind.resize(6, ' ');
            std::string code = record.code;
            if (code.size() < 2) code.resize(2, ' ');  // an escaped code stays whole
            return DatedLogTime(record.time) + "  " + kind + "  " + (FromThePanel(record.kind) ? code + "  " : "") +
                   record.text;
        }
        // A panel's line in the column "line", a message in "text": the names of the JSON fields.
        case EventFormat::kCsv: {
            const bool line = FromThePanel(record.kind);
            return DatedLogTime(record.time) + "," + EventKindName(record.kind) + "," + CsvField(record.code) + "," +
                   (line ? CsvField(record.text) + "," : "," + CsvField(record.text));
        }
        case EventFormat::kJson: {
            JsonObject object;
            object.Add("time", DatedLogTime(record.time, true)).Add("kind", EventKindName(record.kind));
            if (FromThePanel(record.kind)) object.Add("code", record.code).Add("line", record.text);
            else object.Add("text", record.text);
            return object.Done();
        }
    }
    return {};
}

}  // namespace kesmzn::tool
