/*
 * Turns the driver's ColdStart log lines into a report on one station's initialization file, then
 * into one sentence. The lines are classified in order, and an explicit not-found or not-read
 * verdict outranks any sign that the file was read. When the log says nothing about the file, its
 * presence in the current folder decides.
 */
#include "session/init_file_report.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "session/driver_log.h"
#include "session/driver_log_texts.h"

namespace kesmzn::tool {
namespace {

// Only the count of decimal digits is shown: 1234 gives "4 digits" and 7 gives "1 digit".
std::string PasswordDigits(int password) {
    const std::size_t digits = std::to_string(password).size();
    return std::to_string(digits) + (digits == 1 ? " digit" : " digits");
}

}  // namespace

InitFileReport ReportInitFile(const std::vector<std::string>& coldStartLines, int station) {
    InitFileReport report;
    char fileName[32];
    // %02d pads to at least two digits: station 1 gives KESMZN01.int and station 123 gives
    // KESMZN123.int.
    std::snprintf(fileName, sizeof fileName, "KESMZN%02d.int", station);
    report.fileName = fileName;
    std::error_code failure;
    // The error_code form does not throw; on failure the folder is left empty.
    report.folder = std::filesystem::current_path(failure).string();
    bool readFrom = false;  // a line of the file came through, so it was read
    // Each line may set the state, and a later not-found or not-read line replaces an earlier one.
    for (const std::string& line : coldStartLines) {
        const std::string text = ParseLogLine(line).text;
        switch (ClassifyInitFileText(text, report.fileName)) {
            case InitFileText::kNotFound: report.state = InitFileReport::State::kNotFound; break;
            case InitFileText::kNotRead:
                report.state = InitFileReport::State::kNotRead;
                report.complaints.push_back(DriverComplaint(text));
                break;
            case InitFileText::kPassword:
                report.password = PasswordIn(text);
                readFrom = true;
                break;
            case InitFileText::kLineRefused:
                report.complaints.push_back(DriverComplaint(text));
                readFrom = true;
                break;
            case InitFileText::kOther: break;
        }
    }
    // A not-found or not-read state set by a line takes precedence over readFrom.
    if (report.state == InitFileReport::State::kUnknown && readFrom) report.state = InitFileReport::State::kRead;
    // A file without a line the driver mentions (only CRC=, or empty) leaves no trace in its log: the
    // file's presence tells it was read, as long as the driver's log came back at all.
    if (report.state == InitFileReport::State::kUnknown && !coldStartLines.empty()) {
        // The relative name is checked against the current folder, where the driver looks; an
        // error in the check counts as not found.
        report.state = std::filesystem::exists(report.fileName, failure) ? InitFileReport::State::kRead
                                                                          : InitFileReport::State::kNotFound;
    }
    return report;
}

std::string DescribeInitFile(const InitFileReport& report) {
    const std::string where = report.fileName + " in " + report.folder;
    const std::string sendsZero = "the driver sends password 0";
    std::string complaints;
    // Complaints are joined with "; " in the order the driver logged them.
    for (const std::string& complaint : report.complaints) complaints += (complaints.empty() ? "" : "; ") + complaint;
    switch (report.state) {
        case InitFileReport::State::kNotFound:
            return "no " + where + " (the current folder, where the driver looks for it): " + sendsZero;
        case InitFileReport::State::kNotRead:
            return where + " was not read: " + complaints + "; " + sendsZero;
        case InitFileReport::State::kRead: {
            std::string text = where + " was read";
            if (!complaints.empty()) text += ", but the driver refused a line of it: " + complaints;
            // Never the password itself: this text ends up in tickets and pasted logs.
            if (report.password) return text + "; it gives a password of " + PasswordDigits(*report.password);
            return text + "; it gives no password, so " + sendsZero;
        }
        case InitFileReport::State::kUnknown: break;
    }
    // This is reached only for kUnknown, which remains only when no ColdStart lines came back.
    return "the password comes from " + where + " (the driver's log, which says what it made of the file, could "
           "not be read back)";
}

}  // namespace kesmzn::tool
