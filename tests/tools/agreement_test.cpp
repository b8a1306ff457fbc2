// The program applies rules the driver applies (port names through the shared library, address forms
// and the panel's event codes through its own copy): these tests hold the two side by side on tables
// of cases.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "text/address_text.h"
#include "text/json.h"
#include "kesmzn.h"
#include "port/port_argument.h"
#include "serial/port_name.h"
#include "session/received_lines.h"
#include "unsolicited/lines.h"

namespace kesmzn::tool {
namespace {

namespace fs = std::filesystem;

struct DriverResolution {
    bool ok = false;
    std::string path;
};

DriverResolution DriverResolve(const std::string& name) {
    char path[serial::kPortPathCapacity];
    DriverResolution result;
    result.ok = serial::ResolvePortName(name.c_str(), path, sizeof path);
    if (result.ok) result.path = path;
    return result;
}

class PortNameAgreement : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps two runs of this test binary at the same time
        // from sharing or removing each other's links.
        folder_ = fs::temp_directory_path() / ("kesmzn-names-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        fs::create_symlink("/dev/ttyUSB0", folder_ / "COM3");
        fs::create_symlink("/dev/pts/77", folder_ / "PANEL");
        fs::create_symlink(folder_ / "nowhere", folder_ / "GONE");  // a link that points nowhere is still an entry
        fs::create_symlink("/dev/ttyACM0", folder_ / "ttyUSB0");   // an entry wins over /dev/NAME
        // A regular file, not a link: the name "plain" in the table below lets both sides judge an
        // entry that is there but is no link.
        std::ofstream(folder_ / "plain") << "not a device\n";
    }
    void TearDown() override {
        // Unsetting here keeps a folder set by one test from reaching the next; remove_all removes
        // the links themselves and leaves their targets alone.
        unsetenv("KESMZN_DEVICES");
        fs::remove_all(folder_);
    }

    void ExpectAgreement(const std::string& folderValue) {
        const std::string names[] = {
            "NUL", "nul", "COM1", "com12", "CoM9999", "COM10000", "COM0", "COM01", "COM1:", "COM1::", "\\\\.\\COM3",
            "\\\\.\\com4:", "COM", "COMX", "COM3", "PANEL", "GONE", "plain", "ttyUSB0", "ttyS4", "/dev/ttyS0", "/x",
            "/", ".", "..", "a/b", "MISSING", std::string(11, 'A'), std::string(240, 'B'), "/" + std::string(254, 'c'),
            "/" + std::string(255, 'c'), "",
        };
        for (const std::string& name : names) {
            const DriverResolution driver = DriverResolve(name);
            const auto tool = ResolvePortName(name);
            // Both sides must agree on success; the paths are compared only when both succeed,
            // since a refusal carries no path.
            EXPECT_EQ(driver.ok, tool.has_value()) << "KESMZN_DEVICES=" << folderValue << " name " << name;
            if (driver.ok && tool) {
                EXPECT_EQ(driver.path, tool->path) << "KESMZN_DEVICES=" << folderValue << " name " << name;
            }
        }
    }

    fs::path folder_;
};

// An absent variable and an empty one are both tried, so neither side can treat the empty value as
// a folder when the other does not.
TEST_F(PortNameAgreement, WithoutAFolder) {
    unsetenv("KESMZN_DEVICES");
    ExpectAgreement("(unset)");
    setenv("KESMZN_DEVICES", "", 1);
    ExpectAgreement("(empty)");
}

TEST_F(PortNameAgreement, WithAFolderOfLinks) {
    setenv("KESMZN_DEVICES", folder_.c_str(), 1);
    ExpectAgreement(folder_.string());
    // Program-only checks: COM3 comes from the folder's entry, and "com3:" reaches the same entry,
    // so case and a trailing colon are set aside before the lookup.
    EXPECT_EQ(ResolvePortName("COM3")->rule, PortRule::kDevicesEntry);
    EXPECT_EQ(ResolvePortName("com3:")->path, (folder_ / "COM3").string());
    EXPECT_FALSE(ResolvePortName("COM4").has_value()) << "a COM name the folder lacks is never the on-board port";
}

TEST_F(PortNameAgreement, WithAFolderWhosePathsDoNotFit) {
    // An entry path longer than the driver's room resolves to nothing: never to another rule's device.
    const fs::path deep = folder_ / std::string(200, 'd') / std::string(40, 'e');
    fs::create_directories(deep);
    fs::create_symlink("/dev/ttyUSB0", deep / "COM3");
    setenv("KESMZN_DEVICES", deep.c_str(), 1);
    // The deep folder's name alone is over 240 characters before the temporary directory's own
    // path and "/COM3" are added.
    ExpectAgreement(deep.string());
    EXPECT_FALSE(ResolvePortName("COM3").has_value());
    // COM1 also resolves to nothing here: with a folder set, a COM name is looked up there and
    // nowhere else.
    EXPECT_FALSE(ResolvePortName("COM1").has_value());
    // A "folder" that is a file cannot be searched for an entry.
    setenv("KESMZN_DEVICES", (folder_ / "plain").c_str(), 1);
    ExpectAgreement((folder_ / "plain").string());
    EXPECT_FALSE(ResolvePortName("COM1").has_value());
}

// Builds the request the driver gets from its host: CHECK_BLOCK_ADDRESS with the block's count
// when a block is given, else CHECK_ADDRESS with count 0. data.text points into address, which
// outlives the synchronous KesMain call.
int DriverVerdict(const std::string& address, std::optional<int> block) {
    AddressCheckData data{};
    data.text = address.c_str();
    data.count = block.value_or(0);
    RequestBlock request{};
    request.code = block ? KES_REQUEST_CHECK_BLOCK_ADDRESS : KES_REQUEST_CHECK_ADDRESS;
    request.data = &data;
    return KesMain(&request);
}

// Each address is crossed with no block and with blocks of 0, 1, 16, 256 and 257, so every pair
// must have a reason exactly when the driver does not answer KES_OK.
TEST(AddressAgreement, AReasonIsGivenExactlyWhenTheDriverRefuses) {
    const char* addresses[] = {"S", "s", "S ", "S 5", "S1", "s1", "S01", "S07", "S09", "S10", "S19", "S20", "S29", "S00",
                               "S0", "S2", "S9", "S1 ", "S19 ", "S 19", "S123", "S1X", "SX", "SS", "S-1", "000", "001",
                               "007", "999", "7", "07", "0071", "007 ", " 007", "00A", "abc", "", "12345678", "123456789",
                               "S       ", "S        ", "001     "};
    for (const char* address : addresses) {
        for (const std::optional<int> block : {std::optional<int>(), std::optional<int>(0), std::optional<int>(1),
                                               std::optional<int>(16), std::optional<int>(256), std::optional<int>(257)}) {
            const bool refused = DriverVerdict(address, block) != KES_OK;
            const std::string reason = ExplainRejection(address, block);
            EXPECT_EQ(refused, !reason.empty()) << "'" << address << "' block " << (block ? std::to_string(*block) : "none")
                                                << ": " << reason;
        }
    }
}

// Every output of JsonString must parse. parse with a null callback and no exceptions returns a
// discarded value instead of throwing. The embedded NUL is kept by giving the length 8.
TEST(JsonText, EveryStringParsesBackAndValidTextSurvives) {
    const std::string cases[] = {"plain", "quote \" and backslash \\", "line\nfeed\r\ttab", std::string("nul\0byte", 8),
                                 "\x01\x1f\x7f", "caf\xc3\xa9 \xe2\x95\x94", "bad \xff\xfe utf-8", "cut \xe2\x95"};
    for (const std::string& text : cases) {
        const auto parsed = nlohmann::json::parse(JsonString(text), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << JsonString(text);
        // The two cases with invalid UTF-8, the 0xFF bytes and the sequence cut short, need only
        // parse; the exact text must come back only for the valid ones.
        if (text.find('\xff') == std::string::npos && text.find("cut") == std::string::npos) {
            EXPECT_EQ(parsed.get<std::string>(), text);
        }
    }
}

// The lines the program takes for events are those the driver acknowledges, every code of two
// hexadecimal digits tried in an event line's place.
TEST(EventCodeAgreement, TheProgramsEventsAreTheLinesTheDriverAcknowledges) {
    // 16 × 16 = 256 codes. The rest of the line stays fixed, so only the two code characters
    // decide each verdict.
    const std::string digits = "0123456789ABCDEF";
    for (const char high : digits) {
        for (const char low : digits) {
            // The trailing NUL lets the same array be appended to the line and handed to IsAckCode
            // as text.
            const char code[3] = {high, low, '\0'};
            const std::string line = std::string(":05") + code + "000100203F\r";
            EXPECT_EQ(ClassifyLine(line) == LineKind::kEvent, unsolicited::IsAckCode(code)) << code;
        }
    }
}

}  // namespace
}  // namespace kesmzn::tool
