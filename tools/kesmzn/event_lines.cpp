#include "event_lines.h"

#include "driver_log.h"
#include "json.h"
#include "time_text.h"

namespace kesmzn::tool {
namespace {

constexpr int kTraceLevel = 8;
constexpr char kPanelLine[] = "Unsolisted Msg-> ";
constexpr std::size_t kCodeAt = 3;  // ":05A0...": the length, then the code

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The line as received, without the line end the driver logs as escapes.
std::string WithoutLineEnd(std::string text) {
    while (text.size() >= 2 && (text.ends_with("\\r") || text.ends_with("\\n"))) text.resize(text.size() - 2);
    return text;
}

const char* KindName(EventKind kind) {
    switch (kind) {
        case EventKind::kPanel: return "event";
        case EventKind::kDriver: return "driver";
        case EventKind::kPort: return "port";
    }
    return "";
}

// A CSV field, quoted when it holds a comma, a quote or a line end (RFC 4180).
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::optional<EventRecord> EventFromLogLine(const std::string& line) {
    const LogLine parsed = ParseLogLine(line);
    if (parsed.level < 0) return std::nullopt;
    EventRecord record;
    record.time = parsed.time;
    if (parsed.level == kTraceLevel) {
        if (const std::size_t at = parsed.text.find(kPanelLine); at != std::string::npos) {
            record.kind = EventKind::kPanel;
            record.text = WithoutLineEnd(parsed.text.substr(at + sizeof kPanelLine - 1));
            if (record.text.size() >= kCodeAt + 2) record.code = record.text.substr(kCodeAt, 2);
            return record;
        }
        // Of the rest of the trace only an acknowledgement that could not be sent is a failure.
        if (!Contains(parsed.text, "Fail to send Ack")) return std::nullopt;
        record.kind = EventKind::kDriver;
        record.text = parsed.text;
        return record;
    }
    // The listener's start and end are the program's own doing, not news from the line.
    if (Contains(parsed.text, "Unsoliceted Thread") || Contains(parsed.text, "ColdStart() version")) return std::nullopt;
    record.kind = EventKind::kDriver;
    record.text = parsed.text;
    return record;
}

std::optional<std::string> EventHeading(EventFormat format) {
    if (format == EventFormat::kCsv) return std::string("time,kind,code,text");
    return std::nullopt;
}

std::string FormatEvent(const EventRecord& record, EventFormat format) {
    switch (format) {
        case EventFormat::kText: {
            std::string kind = KindName(record.kind);
            kind.resize(6, ' ');
            std::string code = record.code;
            code.resize(2, ' ');
            return DatedLogTime(record.time) + "  " + kind + "  " + (record.kind == EventKind::kPanel ? code + "  " : "") +
                   record.text;
        }
        case EventFormat::kCsv:
            return DatedLogTime(record.time) + "," + KindName(record.kind) + "," + CsvField(record.code) + "," +
                   CsvField(record.text);
        case EventFormat::kJson: {
            JsonObject object;
            object.Add("time", DatedLogTime(record.time, true)).Add("kind", KindName(record.kind));
            if (record.kind == EventKind::kPanel) object.Add("code", record.code).Add("line", record.text);
            else object.Add("text", record.text);
            return object.Done();
        }
    }
    return {};
}

}  // namespace kesmzn::tool
