/*
 * Answers a pending hang-up by opening the --log copy again, reporting the outcome in one status
 * line. It returns true whenever a hang-up was pending, even when there was nothing to open again
 * or the open failed.
 */
#include "serve/serve_hangup.h"

#include "session/signals.h"

namespace kesmzn::tool::serve {

bool AnswerHangUp(DriverLog& driverLog, StatusLog& log) {
    if (!HangUpRequested()) return false;
    if (driverLog.copyPath.empty()) {
        Report(log, StatusLine("hang-up"), "hang-up signal: no --log file to open again; serving on");
        return true;
    }
    std::string error;
    // When this fails, the file opened before stays in use, so logging is never interrupted.
    if (!ReopenLogCopy(driverLog, error)) {
        JsonObject object = StatusLine("log not reopened");
        object.Add("file", driverLog.copyPath).Add("cause", error);
        Report(log, object, "hang-up signal: " + error + "; the log goes on in the file open before");
        return true;
    }
    JsonObject object = StatusLine("log reopened");
    object.Add("file", driverLog.copyPath);
    Report(log, object, "hang-up signal: the log file " + driverLog.copyPath + " opened again");
    return true;
}

}  // namespace kesmzn::tool::serve
