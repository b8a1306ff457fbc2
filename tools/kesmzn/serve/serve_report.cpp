#include "serve/serve_report.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "text/messages.h"
#include "text/time_text.h"

namespace kesmzn::tool::serve {

namespace {

// What goes wrong without ending the gateway: a warning each. The journal failing loses messages: an error.
constexpr auto kWarnings = std::to_array<std::string_view>({
    "port lost", "port missing", "panel offline", "panel stale", "broker lost", "write failed", "write dropped",
    "writes refused busy", "journal full", "journal dropped", "log not reopened", "tls insecure",
    "modbus accept failing", "configuration not reloaded", "configuration needs restart"});
constexpr auto kErrors = std::to_array<std::string_view>({"journal failed"});

// The event as StatusLine wrote it, second in the object.
std::string EventOf(const JsonObject& object) {
    constexpr std::string_view kKey = "\"event\":\"";
    const auto start = object.text.find(kKey);
    if (start == std::string::npos) return {};
    const auto from = start + kKey.size();
    return object.text.substr(from, object.text.find('"', from) - from);
}

}  // namespace

int EventPriority(const std::string& event) {
    for (const std::string_view error : kErrors) {
        if (event == error) return 3;
    }
    for (const std::string_view warning : kWarnings) {
        if (event == warning) return 4;
    }
    return 6;
}

JsonObject StatusLine(const char* event) {
    JsonObject object;
    object.Add("time", NowText(true)).Add("event", event);
    return object;
}

void Report(StatusLog& log, const JsonObject& object, const std::string& text) {
    const std::lock_guard lock(log.mutex);
    const std::string event = log.observer || log.priorities ? EventOf(object) : std::string();
    if (log.observer) log.observer(event);
    if (log.json) {
        std::puts(object.Done().c_str());
        std::fflush(stdout);
    } else if (log.priorities) {
        // One write, so that the priority and its line reach the journal's stream together.
        const std::string line = "<" + std::to_string(EventPriority(event)) + ">kesmzn: " + text + "\n";
        std::fflush(stdout);
        std::fputs(line.c_str(), stderr);
    } else {
        PrintError(NowText() + " " + text);
    }
}

}  // namespace kesmzn::tool::serve
