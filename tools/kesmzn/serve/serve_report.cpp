#include "serve/serve_report.h"

#include <cstdio>

#include "text/messages.h"
#include "text/time_text.h"

namespace kesmzn::tool::serve {

JsonObject StatusLine(const char* event) {
    JsonObject object;
    object.Add("time", NowText(true)).Add("event", event);
    return object;
}

void Report(StatusLog& log, const JsonObject& object, const std::string& text) {
    const std::lock_guard lock(log.mutex);
    if (log.json) {
        std::puts(object.Done().c_str());
        std::fflush(stdout);
    } else {
        PrintError(NowText() + " " + text);
    }
}

}  // namespace kesmzn::tool::serve
