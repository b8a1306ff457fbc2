// Host port names to device paths, with and without a KESMZN_DEVICES folder of links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "serial/port.h"
#include "serial/port_name.h"

namespace kesmzn::serial {
namespace {

namespace fs = std::filesystem;

std::string Resolve(const char* name) {
    char path[kPortPathCapacity] = {};
    if (!ResolvePortName(name, path, sizeof path)) return "<none>";
    return path;
}

// Sets KESMZN_DEVICES to a fresh folder for the test's lifetime.
class DeviceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kesmzn-devices-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        const char* previous = std::getenv("KESMZN_DEVICES");
        if (previous != nullptr) previous_ = previous;
        hadPrevious_ = previous != nullptr;
        setenv("KESMZN_DEVICES", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (hadPrevious_) {
            setenv("KESMZN_DEVICES", previous_.c_str(), 1);
        } else {
            unsetenv("KESMZN_DEVICES");
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    void Link(const std::string& entry, const std::string& target) {
        ASSERT_EQ(symlink(target.c_str(), (folder_ + "/" + entry).c_str()), 0);
    }

    std::string folder_;
    std::string previous_;
    bool hadPrevious_ = false;
};

struct NameCase {
    const char* name;
    const char* path;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class PortNameWithoutFolder : public ::testing::TestWithParam<NameCase> {
protected:
    void SetUp() override { unsetenv("KESMZN_DEVICES"); }
};

TEST_P(PortNameWithoutFolder, Resolves) {
    EXPECT_EQ(Resolve(GetParam().name), GetParam().path) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, PortNameWithoutFolder, ::testing::Values(
    NameCase{"NUL", "/dev/null"},
    NameCase{"COM1", "/dev/ttyS0"},
    NameCase{"com12", "/dev/ttyS11"},
    NameCase{"Com3:", "/dev/ttyS2"},
    NameCase{"\\\\.\\COM4", "/dev/ttyS3"},
    NameCase{"\\\\.\\com10:", "/dev/ttyS9"},
    NameCase{"COM0", "/dev/COM0"},      // no COM0 on the host platform: an ordinary name
    NameCase{"COM01", "/dev/COM01"},
    NameCase{"COM", "/dev/COM"},
    NameCase{"COM1x", "/dev/COM1x"},
    NameCase{"COM1::", "/dev/COM1::"},
    NameCase{"ttyUSB0", "/dev/ttyUSB0"},
    NameCase{"/tmp/port", "/tmp/port"},
    NameCase{"nul", "/dev/nul"},        // only the exact name is the null device
    NameCase{"", "<none>"}));

TEST(PortName, FailsWhenThePathDoesNotFit) {
    char path[10] = {};
    EXPECT_FALSE(ResolvePortName("ttyUSB0", path, 10));  // "/dev/ttyUSB0" needs 13
    char exact[13] = {};
    EXPECT_TRUE(ResolvePortName("ttyUSB0", exact, sizeof exact));
    EXPECT_STREQ(exact, "/dev/ttyUSB0");
    EXPECT_FALSE(ResolvePortName(nullptr, exact, sizeof exact));
}

TEST_F(DeviceFolder, AnEntryOfTheFolderWinsOverTheOtherRules) {
    Link("COM3", "/dev/ttyUSB0");
    Link("ttyUSB1", "/dev/ttyACM0");
    EXPECT_EQ(Resolve("COM3"), folder_ + "/COM3");
    EXPECT_EQ(Resolve("ttyUSB1"), folder_ + "/ttyUSB1");
    EXPECT_EQ(Resolve("COM4"), "<none>");           // not in the folder: never the on-board port
    EXPECT_EQ(Resolve("com3"), folder_ + "/COM3");  // a COM name in any case, as its host's system has it
    EXPECT_EQ(Resolve("TTYUSB1"), "/dev/TTYUSB1");  // other names match exactly
}

// A COM name with the folder set, as hosts write it: the folder alone maps it, its three letters in any
// case; what the folder does not hold opens nothing, and never /dev/ttyS(n-1).
struct FolderCase {
    std::vector<const char*> entries;  // links in the folder
    const char* name;                  // the host's name
    const char* path;                  // "{folder}" stands for the folder; "<none>": fails with ENOENT
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class ComNameInAFolder : public DeviceFolder, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ComNameInAFolder, ResolvesThroughTheFolderAlone) {
    for (const char* entry : GetParam().entries) Link(entry, "/dev/null");
    std::string expected = GetParam().path;
    if (const auto at = expected.find("{folder}"); at != std::string::npos) expected.replace(at, 8, folder_);
    char path[kPortPathCapacity] = {};
    errno = 0;
    const bool resolved = ResolvePortName(GetParam().name, path, sizeof path);
    const int error = errno;
    EXPECT_EQ(resolved ? std::string(path) : "<none>", expected);
    if (expected == "<none>") {
        EXPECT_EQ(error, ENOENT);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ComNameInAFolder, ::testing::Values(
    FolderCase{{"COM1"}, "com1", "{folder}/COM1"},
    FolderCase{{"COM1"}, "COM1:", "{folder}/COM1"},
    FolderCase{{"COM1"}, "\\\\.\\com1", "{folder}/COM1"},
    FolderCase{{"COM1"}, "\\\\.\\cOm1:", "{folder}/COM1"},
    FolderCase{{"com3"}, "COM3", "{folder}/com3"},
    FolderCase{{"cOM12"}, "Com12", "{folder}/cOM12"},
    FolderCase{{"COM1", "com1"}, "com1", "{folder}/com1"},   // the exact entry first
    FolderCase{{"com1", "cOM1"}, "Com1", "{folder}/cOM1"},   // else the first in byte order
    FolderCase{{"COM1"}, "COM9", "<none>"},                  // never /dev/ttyS8
    FolderCase{{"COM1"}, "com9:", "<none>"},
    FolderCase{{"COM1"}, "COM11", "<none>"},
    FolderCase{{"COM10"}, "COM1", "<none>"},
    FolderCase{{}, "COM1", "<none>"},                        // never /dev/ttyS0
    FolderCase{{"COM1"}, "ttyUSB0", "/dev/ttyUSB0"},         // names that spell their device keep their rules
    FolderCase{{"COM1"}, "/tmp/port", "/tmp/port"},
    FolderCase{{"COM1"}, "NUL", "/dev/null"},
    // COMn-like names (leading zeros, the number 0, trailing blanks): the folder's exact entry, or
    // nothing, never /dev/COM0 or a COMn they might have meant.
    FolderCase{{"COM1"}, "COM0", "<none>"},
    FolderCase{{"COM1"}, "COM01", "<none>"},
    FolderCase{{"COM3"}, "COM03", "<none>"},
    FolderCase{{"COM3"}, "COM3 ", "<none>"},
    FolderCase{{"COM3"}, "com3:\t", "<none>"},
    FolderCase{{"COM3"}, "\\\\.\\COM003", "<none>"},
    FolderCase{{"COM1"}, "COM10000", "<none>"},
    FolderCase{{"COM03"}, "COM03", "{folder}/COM03"},
    FolderCase{{"COM0"}, "COM0", "{folder}/COM0"},
    FolderCase{{"COM3 "}, "COM3 ", "{folder}/COM3 "}));

TEST_F(DeviceFolder, NulAndNamesLeavingTheFolderAreNotLookedUp) {
    Link("NUL", "/dev/zero");
    ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
    Link("sub/COM5", "/dev/ttyUSB0");
    EXPECT_EQ(Resolve("NUL"), "/dev/null");
    EXPECT_EQ(Resolve(".."), "/dev/..");
    EXPECT_EQ(Resolve("sub/COM5"), "/dev/sub/COM5");
}

TEST_F(DeviceFolder, ADanglingLinkIsStillTheEntryAndFailsToOpen) {
    Link("COM6", folder_ + "/nowhere");
    EXPECT_EQ(Resolve("COM6"), folder_ + "/COM6");
    const PortParams params{9600, 8, 0, 0};
    PortHandle handle = kNoPort;
    int osError = 0;
    EXPECT_EQ(OpenComm("COM6", &params, PORT_RTS_ON, &handle, &osError), Status::kNotOpened);
    EXPECT_EQ(osError, ENOENT);
    EXPECT_FALSE(HasPort(handle));
    EXPECT_FALSE(fs::exists(folder_ + "/nowhere"));  // opening never creates a file
}

TEST_F(DeviceFolder, OpensThePseudoTerminalALinkPointsAt) {
    testing::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Link("COM7", pty.path());
    const PortParams params{9600, 8, 0, 0};
    PortHandle handle = kNoPort;
    ASSERT_EQ(OpenComm("COM7", &params, PORT_RTS_ON, &handle), Status::kOk);
    std::uint32_t written = 0;
    EXPECT_EQ(WriteComm(handle, "hello", 5, &written), Status::kOk);
    EXPECT_EQ(pty.Receive(5), "hello");
    EXPECT_EQ(CloseComm(handle), Status::kOk);
}

// An adapter pulled out and its link removed: its name must not open the on-board port now.
TEST_F(DeviceFolder, AComNameWhoseLinkIsGoneOpensNothing) {
    testing::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Link("COM1", pty.path());
    const PortParams params{9600, 8, 0, 0};
    PortHandle handle = kNoPort;
    ASSERT_EQ(OpenComm("com1", &params, PORT_RTS_ON, &handle), Status::kOk);
    EXPECT_EQ(CloseComm(handle), Status::kOk);

    ASSERT_TRUE(fs::remove(folder_ + "/COM1"));
    handle = kNoPort;
    int osError = 0;
    EXPECT_EQ(OpenComm("COM1", &params, PORT_RTS_ON, &handle, &osError), Status::kNotOpened);
    EXPECT_EQ(osError, ENOENT);
    EXPECT_FALSE(HasPort(handle));
}

// A name the folder may map resolves there or not at all: never to a device nobody named.
TEST_F(DeviceFolder, ANameTheFolderCannotResolveFailsInsteadOfFallingBack) {
    // A folder whose path and the name do not fit the driver's room for a path.
    const std::string deep = folder_ + "/" + std::string(kPortPathCapacity - folder_.size() - 4, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    setenv("KESMZN_DEVICES", deep.c_str(), 1);
    EXPECT_EQ(Resolve("COM1"), "<none>");
    const PortParams params{9600, 8, 0, 0};
    PortHandle handle = kNoPort;
    int osError = 0;
    EXPECT_EQ(OpenComm("COM1", &params, PORT_RTS_ON, &handle, &osError), Status::kNotOpened);
    EXPECT_EQ(osError, ENAMETOOLONG);

    // A folder that exists but is a file: the entry cannot be looked for.
    const std::string file = folder_ + "/plain";
    ASSERT_TRUE(std::ofstream(file).good());
    setenv("KESMZN_DEVICES", file.c_str(), 1);
    EXPECT_EQ(Resolve("COM1"), "<none>");
    // A folder that does not exist has no entry: a COM name opens nothing, other names keep their rules.
    setenv("KESMZN_DEVICES", (folder_ + "/missing").c_str(), 1);
    EXPECT_EQ(Resolve("COM1"), "<none>");
    EXPECT_EQ(Resolve("ttyUSB0"), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace kesmzn::serial
