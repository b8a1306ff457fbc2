#include "session/event_lines.h"

#include "session/driver_log.h"
#include "session/driver_log_texts.h"
#include "text/json.h"
#include "text/time_text.h"

namespace kesmzn::tool {
namespace {

constexpr std::size_t kCodeAt = 3;  // ":05A0...": the length, then the code

// The panel's lines in what the listener received, without the line ends that the log shows escaped.
std::vector<std::string> PanelLines(const std::string& received) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < received.size()) {
        std::size_t end = received.find("\\n", start);
        if (end == std::string::npos) end = received.size();
        std::string line = received.substr(start, end - start);
        if (line.ends_with("\\r")) line.resize(line.size() - 2);
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 2;
    }
    return lines;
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

std::vector<EventRecord> EventsFromLogLine(const std::string& line) {
    const LogLine parsed = ParseLogLine(line);
    if (parsed.level < 0) return {};
    const DriverText kind = ClassifyDriverText(parsed.text);
    if (parsed.level == kTraceLevel) {
        if (const auto received = ReceivedText(parsed.text)) {
            std::vector<EventRecord> records;
            for (std::string& text : PanelLines(*received)) {
                EventRecord record{parsed.time, EventKind::kPanel, {}, std::move(text)};
                if (record.text.size() >= kCodeAt + 2) record.code = record.text.substr(kCodeAt, 2);
                records.push_back(std::move(record));
            }
            return records;
        }
        // Of the rest of the trace only an acknowledgement that could not be sent is a failure.
        if (kind != DriverText::kAckNotSent) return {};
        return {EventRecord{parsed.time, EventKind::kDriver, {}, parsed.text}};
    }
    // The listener's start and end are the program's own doing, not news from the line.
    if (kind == DriverText::kListenerStartOrEnd || kind == DriverText::kVersion) return {};
    return {EventRecord{parsed.time, EventKind::kDriver, {}, parsed.text}};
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
