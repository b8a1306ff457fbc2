// kesmzn demo: a short tour of the driver as a host uses it, on the simulated panel unless --port is
// given: the zones as a block, a few modes, two writes (on the simulated panel only), and a short poll.
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/commands.h"
#include "session/connection.h"
#include "session/panel_io.h"
#include "text/exit_status.h"
#include "text/time_text.h"

namespace kesmzn::tool {
namespace {

// First guess at the zone block size. If the panel has another zone count, the failed read's clues
// carry that count and the block is read once more with it.
constexpr int kFirstGuessZones = 16;
// Three rounds at 200 ms match the poll command line that the tour prints for this step.
constexpr int kPollRounds = 3;
constexpr std::chrono::milliseconds kPollInterval{200};

// Builds a tag directly, without parsing the address text. A blockSize of 0 means a single value
// rather than a block.
Tag MakeDemoTag(const char* address, int kind, int number, int blockSize = 0) {
    Tag tag;
    tag.address = address;
    tag.kind = kind;
    tag.number = number;
    tag.blockSize = blockSize;
    return tag;
}

// Prints the command a user would type for the next step, so the output reads as a transcript. The
// flush puts it out before that step's own output.
void Step(const char* command) {
    std::printf("\n$ kesmzn %s\n", command);
    std::fflush(stdout);
}

// On failure, prints the description, stores the exit status for that failure in status and
// returns false, so Tour can return that status at once.
bool Read(Connection& connection, const Tag& tag, int& status) {
    const ReadOutcome outcome = ReadTag(connection, tag);
    if (!outcome.ok) {
        PrintError(DescribeFailure(connection, tag, outcome.clues, "read"));
        status = FailureStatus(outcome.clues);
        return false;
    }
    // A block tag prints as a table of its values, any other tag as its single value.
    std::printf("%s\n", tag.blockSize > 0 ? BlockTable(outcome.values).c_str() : ValueText(tag, outcome.value).c_str());
    std::fflush(stdout);
    return true;
}

// Same contract as Read: false with status set on failure, and the written value echoed on
// success.
bool Write(Connection& connection, const Tag& tag, int value, int& status) {
    FailureClues clues;
    if (!WriteTag(connection, tag, value, clues)) {
        PrintError(DescribeFailure(connection, tag, clues, "write"));
        status = FailureStatus(clues);
        return false;
    }
    std::printf("%s written\n", ValueText(tag, value).c_str());
    std::fflush(stdout);
    return true;
}

// Runs the steps in order and returns the status of the first failing read or write, skipping the
// rest. Poll reads that fail do not stop it; they only change the final status.
int Tour(Connection& connection) {
    int status = kExitOk;
    const DriverInfoData& info = connection.driver.info;
    std::printf("kesmzn demo: the driver %s, loaded as a host loads it, on port %s\n", connection.driver.path.c_str(),
                PortLabel(connection).c_str());
    std::printf("driver information: \"%s\", instance block %u bytes, port defaults %u baud\n",
                static_cast<const NameRecord*>(info.names)->title, info.instanceSize, unsigned{info.baud});

    // The zone count is the panel's: a block read of another size tells it.
    Tag block = MakeDemoTag("001", kKindZone, 1, kFirstGuessZones);
    // At most one retry: only when the first read fails and its clues report the panel's zone
    // count. A second failure is reported below.
    ReadOutcome zones = ReadTag(connection, block);
    if (!zones.ok && zones.clues.panelZones) {
        block.blockSize = *zones.clues.panelZones;
        zones = ReadTag(connection, block);
    }
    // Printed after the size is settled, so the step shows the block size that was actually read.
    const std::string readBlock = "read 001 --block " + std::to_string(block.blockSize);
    Step(readBlock.c_str());
    if (!zones.ok) {
        PrintError(DescribeFailure(connection, block, zones.clues, "read"));
        return FailureStatus(zones.clues);
    }
    std::printf("%s", BlockTable(zones.values).c_str());

    Step("read S01; kesmzn read S02; kesmzn read S03");
    // Builds S01, S02, S03; the "S0" prefix serves only because mode stays a single digit.
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string address = "S0" + std::to_string(mode);
        if (!Read(connection, MakeDemoTag(address.c_str(), kKindMode, mode), status)) return status;
    }
    const Tag zone3 = MakeDemoTag("003", kKindZone, 3);
    const Tag mode2 = MakeDemoTag("S02", kKindMode, 2);
    // Writes are made only when connection.embedded is set; otherwise a note names the port and
    // the tour only reads.
    if (connection.embedded) {
        Step("write 003 2; kesmzn write S02 5");
        // The || stops at the first failed write, so S02 is not written if writing 003 fails.
        if (!Write(connection, zone3, 2, status) || !Write(connection, mode2, 5, status)) return status;
    } else {
        // A panel behind --port may be a live site: a tour must not change what it controls.
        std::printf("\n(the writes are left out on port %s: the demo only reads a real panel; "
                    "`kesmzn write` changes a zone or a mode)\n",
                    connection.portName.c_str());
    }

    Step("poll 003 S02 --count 3 --interval 200");
    unsigned answered = 0;
    // Sleeps only between rounds, so three rounds wait 2 × 200 ms in all, plus the time the reads
    // take.
    for (int round = 0; round < kPollRounds; ++round) {
        if (round > 0) std::this_thread::sleep_for(kPollInterval);
        for (const Tag* tag : {&zone3, &mode2}) {
            const ReadOutcome outcome = ReadTag(connection, *tag);
            // A failed read is printed as "no answer" and the poll goes on; only the count of
            // answers changes.
            answered += outcome.ok ? 1 : 0;
            std::printf("%s  %s\n", NowText().c_str(),
                        outcome.ok ? ValueText(*tag, outcome.value).c_str() : (TagLabel(*tag) + ": no answer").c_str());
            std::fflush(stdout);
        }
    }
    // Two tags per round over kPollRounds rounds: 6 reads sent. For example, 5 answered gives 1
    // failed.
    std::printf("--- %s poll statistics ---\n%d reads sent, %u answered, %u failed\n", PortLabel(connection).c_str(),
                2 * kPollRounds, answered, 2 * kPollRounds - answered);
    // Any unanswered poll read makes the tour end with kExitNoAnswer, even though every earlier
    // step succeeded.
    return answered == 2 * kPollRounds ? kExitOk : kExitNoAnswer;
}

}  // namespace

CLI::App* AddDemoCommand(CLI::App& app, DemoOptions& options) {
    auto* command = app.add_subcommand("demo", "a short tour: every zone as a block, a few modes, two writes and a "
                                               "short poll on a simulated panel; with --port it only reads a real one");
    AddPortOptions(*command, options.port);
    return command;
}

// The options are copied because they are const and the sim flag is changed below.
int RunDemo(const DemoOptions& given) {
    // The tour runs on its own simulated panel unless a port is named on its command line.
    DemoOptions options = given;
    // sim is derived only from whether a port name was given, so the tour uses the simulated panel
    // exactly when no port is named.
    options.port.sim = options.port.portName.empty();
    Connection connection;
    // A failed load returns before anything needs closing. A failed open closes the connection
    // that was loaded.
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    if (const int status = OpenForCommand(connection, options.port, OpenMode{}); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    const int status = Tour(connection);
    // Output is flushed before the connection is closed, so the tour's output is out before
    // anything written during the close.
    std::fflush(stdout);
    CloseConnection(connection);
    return status;
}

}  // namespace kesmzn::tool
