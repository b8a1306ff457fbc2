// A hang-up signal to the gateway: log rotation's "open your log again", never an end (a service
// manager that restarts on failure would leave a gateway ended by it down).
#pragma once

#include "serve/serve_report.h"
#include "session/driver_log.h"

namespace kesmzn::tool::serve {

// When a hang-up arrived since the last look: opens the --log file again (the lines logged before it
// having gone to the old one) and says so in one status line. True when one had arrived.
bool AnswerHangUp(DriverLog& driverLog, StatusLog& log);

}  // namespace kesmzn::tool::serve
