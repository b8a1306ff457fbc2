// What the driver made of its initialization file KESMZNnn.int (password, CRC check) at ColdStart. It
// reads the file from the current folder and says so only in its log, so a wrong or missing password
// is invisible unless the program reads those lines back and names the file and the folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kesmzn::tool {

struct InitFileReport {
    enum class State { kUnknown, kNotFound, kNotRead, kRead };
    State state = State::kUnknown;  // kUnknown: the driver's log could not be read back
    std::string fileName;           // KESMZN01.int
    std::string folder;             // the current folder, where the driver looks for it
    std::optional<int> password;    // from the PASSWORD line the driver took
    std::vector<std::string> complaints;  // the driver's words on lines it refused, or why it read nothing
};

// From the driver's log lines of one ColdStart, for the station's file.
InitFileReport ReportInitFile(const std::vector<std::string>& coldStartLines, int station);

// "KESMZN01.int in /site was read: password 1234", "no KESMZN01.int in /site (the current folder): the
// driver sends password 0", with the driver's complaints when it refused a line.
std::string DescribeInitFile(const InitFileReport& report);

}  // namespace kesmzn::tool
