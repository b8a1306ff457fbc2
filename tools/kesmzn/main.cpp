// kesmzn: a host at the terminal for the driver of the "MINTZ - EAGEL system" panel. It loads the
// driver's library (libkesmzn.so, kesmzn.dll) from its own folder and talks to the panel through
// KesMain, as the supervisory host does, to commission, check and try a panel without that host.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "port/port_environment.h"
#include "session/driver_log.h"
#include "session/embedded_panel.h"
#include "session/panel_wait.h"
#include "session/signals.h"
#include "text/exit_status.h"

#ifndef KESMZN_TOOL_VERSION
#define KESMZN_TOOL_VERSION "unknown"
#endif

namespace {

using namespace kesmzn::tool;

// The program's help ends with the exit statuses; a command's help says only what applies to it.
void AddFooters(CLI::App& app) {
    const bool simulated = EmbeddedPanelAvailable();
    app.footer(std::string(kExitStatusHelp) + "\n" +
               (simulated ? "The commands that talk to a panel need its port: --port NAME, or KESMZN_PORT in the "
                            "environment (KESMZN_BAUD for its speed); --sim talks to a simulated panel instead."
                          : "The commands that talk to a panel need its port: --port COMn, or KESMZN_PORT in the "
                            "environment (KESMZN_BAUD for its speed); there is no simulated panel on Windows."));
    const std::string portRule = simulated ? "Without --port: the port in KESMZN_PORT; --sim for a simulated panel.\n"
                                           : "Without --port: the port in KESMZN_PORT (there is no simulated panel on Windows).\n";
    for (CLI::App* command : app.get_subcommands({})) {
        const bool takesPort = command->get_option_no_throw("--port") != nullptr;
        // The tour keeps its simulated panel: the environment's port is for the working commands.
        const bool tour = command->get_name() == "demo";
        command->footer((takesPort && !tour ? portRule : std::string()) + "Exit statuses: kesmzn --help.");
    }
}

// Commands this build may not have are null.
bool Parsed(const CLI::App* command) { return command != nullptr && command->parsed(); }

int RunCommandLine(int argc, char** argv) {
    CLI::App app{"kesmzn: commission, check and try the \"MINTZ - EAGEL system\" panel through its driver "
                 "library, loaded as a host loads it."};
    app.name("kesmzn");
    app.set_version_flag("--version", "kesmzn " KESMZN_TOOL_VERSION);
    app.require_subcommand(1);

    InfoOptions info;
    CheckOptions check;
    ReadOptions read;
    WriteOptions write;
    PollOptions poll;
    WatchOptions watch;
    EventsOptions events;
    PortsOptions ports;
    DoctorOptions doctor;
    DemoOptions demo;
    ServeOptions serve;
    CLI::App* infoCommand = AddInfoCommand(app, info);
    CLI::App* checkCommand = AddCheckCommand(app, check);
    CLI::App* readCommand = AddReadCommand(app, read);
    CLI::App* writeCommand = AddWriteCommand(app, write);
    CLI::App* pollCommand = AddPollCommand(app, poll);
    CLI::App* watchCommand = AddWatchCommand(app, watch);
    CLI::App* eventsCommand = AddEventsCommand(app, events);
    CLI::App* serveCommand = AddServeCommand(app, serve);
    CLI::App* simCommand = AddSimCommand(app);
    CLI::App* portsCommand = AddPortsCommand(app, ports);
    CLI::App* doctorCommand = AddDoctorCommand(app, doctor);
    CLI::App* demoCommand = AddDemoCommand(app, demo);
    AddFooters(app);

    // Options may come before the command too; a mistyped command or option is named with the one meant.
    const ArrangedLine line = ArrangeCommandLine(app, std::vector<std::string>(argv, argv + argc));
    if (!line.error.empty()) {
        std::fprintf(stderr, "%s\n", line.error.c_str());
        return kExitUsage;
    }
    try {
        std::vector<std::string> reversed(line.words.rbegin(), line.words.rend() - 1);
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::fprintf(stderr, "%s\n", ParseErrorText(app, error).c_str());
        return kExitUsage;
    }

    // Before any thread starts: the long-running commands end in order on a signal, the others at once.
    const bool longRunning = pollCommand->parsed() || watchCommand->parsed() || eventsCommand->parsed() || Parsed(simCommand) ||
                             Parsed(serveCommand);
    if (longRunning) CollectSignals();
    else EndAtOnceOnSignals();

    // The environment's port and speed, where the command line names none (serve: after its file).
    for (auto [command, port] : {std::pair{readCommand, &read.port}, {writeCommand, &write.port}, {pollCommand, &poll.port},
                                 {watchCommand, &watch.port}, {eventsCommand, &events.port}, {doctorCommand, &doctor.port}}) {
        if (!command->parsed()) continue;
        if (const std::string error = ApplyPortEnvironment(*port); !error.empty()) {
            std::fprintf(stderr, "kesmzn: %s\n", error.c_str());
            return kExitUsage;
        }
    }

    if (infoCommand->parsed()) return RunInfo(info);
    if (checkCommand->parsed()) return RunCheck(check);
    if (readCommand->parsed()) return RunRead(read);
    if (writeCommand->parsed()) return RunWrite(write);
    if (pollCommand->parsed()) return RunPoll(poll);
    if (watchCommand->parsed()) return RunWatch(watch);
    if (eventsCommand->parsed()) return RunEvents(events);
    if (Parsed(serveCommand)) return RunServe(serve);
    if (Parsed(simCommand)) return RunSim();
    if (portsCommand->parsed()) return RunPorts(ports);
    if (doctorCommand->parsed()) return RunDoctor(doctor);
    if (demoCommand->parsed()) return RunDemo(demo);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // What the --log file says each run began with.
    SetRunCommandLine(KESMZN_TOOL_VERSION, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    const int status = RunCommandLine(argc, argv);
    LogRunEnd(status);
    // A request that --timeout stopped waiting for is still in the driver, on its own thread: the exit
    // handlers would tear down the host services and the library under it.
    if (RequestStillRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
