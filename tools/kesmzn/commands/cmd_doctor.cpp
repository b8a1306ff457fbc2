// kesmzn doctor: what stops people most often, checked one by one, each with what to do about it.
#include <cstdio>
#include <cstdlib>

#include "commands/commands.h"
#include "port/device_check.h"
#include "port/port_argument.h"
#include "port/port_environment.h"
#include "session/connection.h"
#include "session/panel_io.h"
#include "session/panel_wait.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

// The words are padded to five columns by PrintFinding. WARN and FAIL are in capitals to match the
// closing lines "see WARN/FAIL above". Any value outside the four verdicts gives an empty word.
const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::kOk: return "ok";
        case Verdict::kNote: return "note";
        case Verdict::kWarning: return "WARN";
        case Verdict::kFailure: return "FAIL";
    }
    return "";
}

// Verdict and topic sit in fixed-width columns. A non-empty hint goes on a second line, under the
// text column, after an arrow.
void PrintFinding(const Finding& finding) {
    std::printf("  %-5s %-12s %s\n", VerdictWord(finding.verdict), finding.topic.c_str(), finding.text.c_str());
    if (!finding.hint.empty()) std::printf("  %-5s %-12s -> %s\n", "", "", finding.hint.c_str());
}

// If NameForDriver failed, its error is the cause. If it succeeded but the name resolves to no
// device, UnresolvedCause explains why. Either case is a failure that stops the device checks in
// RunDoctor.
Finding CheckName(const Connection& connection, const std::string& devicesFolder, const std::string& namingError) {
    const std::string& portName = connection.portName;
    const auto resolved = connection.named ? ResolveConnectionPort(connection) : std::nullopt;
    if (!resolved) {
        const std::string cause = connection.named ? "the name resolves to no device: " + UnresolvedCause(portName) : namingError;
        return {Verdict::kFailure, "name", cause, "no device", "give another name, a link under this one, or a shorter KESMZN_DEVICES folder"};
    }
    const DriverPortName& driverPort = connection.driverPort;
    std::string rule = DescribeRule(resolved->rule, devicesFolder);
    // When the driver matched an entry whose spelling differs from the given name, the rule text
    // is replaced to say that case was ignored.
    if (!driverPort.matchedEntry.empty() && driverPort.matchedEntry != portName) {
        rule = "entry " + driverPort.matchedEntry + " of KESMZN_DEVICES=" + devicesFolder + ", matched without regard to case";
    }
    std::string text = portName + " -> " + resolved->path + " (" + rule + ")";
    // A non-empty aliasFolder means the name was longer than kMaxPortNameLength, so the driver
    // gets a link in that folder instead.
    if (!driverPort.aliasFolder.empty()) {
        text += "; longer than " + std::to_string(kMaxPortNameLength) + " characters, so the driver is handed " +
                driverPort.name + ", a link to it in the private folder " + driverPort.aliasFolder;
    }
    return {Verdict::kOk, "name", text, {}, {}};
}

// Never reports ok: a file that was read without complaints is a note; one that was unreadable, or
// read with complaints, is a warning.
Finding CheckPassword(const Connection& connection) {
    const InitFileReport& report = connection.initFile;
    // A file that could not be opened is a matter of its permissions, not of its lines.
    const bool unreadable = report.state == InitFileReport::State::kNotRead;
    // refused covers both cases. The hint differs: file permissions for a file that was not read,
    // its PASSWORD line for one that was read.
    const bool refused = unreadable || !report.complaints.empty();
    std::string hint;
    if (unreadable) hint = "let the user who runs kesmzn read " + report.fileName + " (ls -l shows its owner and mode)";
    else if (refused) hint = "correct the file: a line PASSWORD=nnnn (0 to 65535)";
    return {refused ? Verdict::kWarning : Verdict::kNote, "password", DescribeInitFile(report), {}, hint};
}

// The mode query got no valid reply: what came back, if anything, says where to look.
Finding PanelFailure(const Connection& connection, const FailureClues& clues) {
    const std::string when = WhenGivenUp(connection, clues, true);
    // The defaults come from a default PortOptions, so they are the driver's own settings whatever
    // the command line overrides, and can be compared with what was tried.
    const std::string defaults =
        "; the driver's defaults are " + DescribeSettings(SettingsFrom(PortOptions{}, connection.driver.info));
    // Bytes without a valid reply point to the line settings; complete silence gets hints from the
    // clues, the station and the settings.
    if (LineGarbled(clues)) {
        return {Verdict::kFailure, "panel", "bytes came back but never a valid reply to the mode query S01 " + when, {},
                DescribeGarbledLine(connection.settings) + defaults};
    }
    return {Verdict::kFailure, "panel", "no answer to the mode query S01 " + when, {},
            DescribeClues(clues, connection.instance.station, connection.settings) + defaults};
}

// The mode query answered; at a later attempt than the first, the line loses or garbles frames, which
// every read and write then pays for in retries.
Finding AnsweredFinding(const Connection& connection, int value, int attempts) {
    const std::string text = "the mode query S01 was answered: " + std::to_string(value) + " (" +
                             DescribeSettings(connection.settings) + ")";
    // One attempt is ok. For example, attempts 3 gives "only at attempt 3 of kDriverAttempts (2
    // retries)" and a warning.
    if (attempts <= 1) return {Verdict::kOk, "panel", text, {}, {}};
    const int retries = attempts - 1;
    return {Verdict::kWarning, "panel",
            text + ", but only at attempt " + std::to_string(attempts) + " of " + std::to_string(kDriverAttempts) + " (" +
                std::to_string(retries) + (retries == 1 ? " retry)" : " retries)"),
            {},
            "frames are lost or garbled on the way: check the cable, its screen and termination, and the line settings; "
            "poll S01 --count 20 counts the attempts and retries"};
}

}  // namespace

CLI::App* AddDoctorCommand(CLI::App& app, DoctorOptions& options) {
    auto* command = app.add_subcommand("doctor", "check a port: the device its name resolves to, that it exists, is a "
                                                 "terminal, may be opened and is free, its modem lines, and that the "
                                                 "panel answers a mode query");
    AddPortOptions(*command, options.port);
    return command;
}

// The order of checks: load the driver, start a chosen panel when no port is named, name the port
// for the driver, check the name and the device, then open it, check the password file and send
// one mode query.
int RunDoctor(const DoctorOptions& options) {
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    connection.portName = options.port.portName;
    if (options.port.portName.empty()) {
        // With no port name, StartChosenPanel is given the connection before the name is checked
        // below.
        if (const int status = StartChosenPanel(connection, options.port, false); status != kExitOk) return status;
    }
    // Before the name is handed on: a long path points KESMZN_DEVICES at a private folder.
    const char* devices = std::getenv("KESMZN_DEVICES");
    // An unset KESMZN_DEVICES becomes an empty string, used only in the messages of the name
    // check.
    const std::string devicesFolder = devices != nullptr ? devices : "";
    std::string namingError;
    // named records whether NameForDriver succeeded; CheckName reads it to choose between the two
    // failure causes.
    connection.named = NameForDriver(connection.portName, connection.driverPort, namingError);
    const LineSettings settings = SettingsFrom(options.port, connection.driver.info);
    std::printf("kesmzn doctor: port %s%s\n", connection.portName.c_str(), OriginText(options.port).c_str());

    std::vector<Finding> findings{CheckName(connection, devicesFolder, namingError)};
    // The device is inspected only when the name check did not fail; the *resolved dereference
    // depends on that name check having succeeded.
    if (findings.back().verdict != Verdict::kFailure) {
        const auto resolved = ResolveConnectionPort(connection);
        for (Finding& finding : InspectDevice(connection.portName, *resolved, settings)) findings.push_back(std::move(finding));
    }
    bool failed = false;
    bool warned = false;
    for (const Finding& finding : findings) {
        PrintFinding(finding);
        failed = failed || finding.verdict == Verdict::kFailure;
        warned = warned || finding.verdict == Verdict::kWarning;
    }
    std::fflush(stdout);
    // Any FAIL among these findings ends the run before the driver opens the port, with
    // kExitPortNotOpened.
    if (failed) {
        CloseConnection(connection);
        std::printf("the port cannot be used: see FAIL above\n");
        return kExitPortNotOpened;
    }

    OpenMode mode;
    mode.notes = false;  // the findings say it
    // progress is shown while the port is being opened, since the findings have already been
    // printed.
    mode.progress = true;
    int status = OpenForCommand(connection, options.port, mode);
    if (status == kExitOk) {
        const Finding password = CheckPassword(connection);
        PrintFinding(password);
        warned = warned || password.verdict == Verdict::kWarning;
        // The query is built directly as mode 1 (S01), without parsing an address.
        Tag query;
        query.address = "S01";
        query.kind = kKindMode;
        query.number = 1;
        const ReadOutcome outcome = ReadTag(connection, query);
        if (outcome.ok) {
            const Finding answered = AnsweredFinding(connection, *outcome.value, outcome.attempts);
            PrintFinding(answered);
            warned = warned || answered.verdict == Verdict::kWarning;
        } else {
            PrintFinding(PanelFailure(connection, outcome.clues));
            // An unanswered query sets kExitNoAnswer. When the open fails, OpenForCommand's own
            // status is kept instead.
            status = kExitNoAnswer;
        }
    } else {
        PrintFinding({Verdict::kFailure, "panel", "the driver could not open the port", {}, "see the message above"});
    }
    // A failing status is reported first; warnings are reported only when every step succeeded.
    std::printf(status != kExitOk ? "the panel cannot be reached: see FAIL above\n"
                : warned      ? "the panel answers, but see WARN above\n"
                              : "all checks passed\n");
    std::fflush(stdout);
    CloseConnection(connection);
    return status;
}

}  // namespace kesmzn::tool
