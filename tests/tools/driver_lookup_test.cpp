// Where the program finds its driver: beside itself (a build tree) first, else in the private library
// folder an installed tree has beside its bin folder. Each case is an installed tree laid out in a
// folder of its own, the built program and libraries copied into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"
#include "tool_process.h"

namespace kesmzn::tool::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kBuilt = fs::path(KESMZN_TOOL_PATH).parent_path();

enum class Driver { None, Works, Broken };

struct Layout {
    const char* name;
    Driver beside;     // in the program's folder
    Driver installed;  // in lib/<multiarch>/kesmzn
    int status;
    const char* named;  // the folder of the driver that info names, or that the error names
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class ToolDriverLookup : public ::testing::TestWithParam<Layout> {};

void Place(Driver driver, const fs::path& folder) {
    if (driver == Driver::None) return;
    fs::create_directories(folder);
    if (driver == Driver::Broken) {
        std::ofstream(folder / "libkesmzn.so") << "not a library\n";
        return;
    }
    fs::copy_file(kBuilt / "libkesmzn.so", folder / "libkesmzn.so");
    fs::copy_file(kBuilt / "libzubpro.so", folder / "libzubpro.so");
}

TEST_P(ToolDriverLookup, FindsTheDriverWhereTheTreeHasIt) {
    const Layout& layout = GetParam();
    kesmzn::testing::TempFolder root("kesmzn-driver-lookup");
    const fs::path bin = root.path() / "bin";
    const fs::path installed = root.path() / "lib" / KESMZN_MULTIARCH / "kesmzn";
    fs::create_directories(bin);
    fs::copy_file(KESMZN_TOOL_PATH, bin / "kesmzn");
    Place(layout.beside, bin);
    Place(layout.installed, installed);

    const Result info = RunProgram({(bin / "kesmzn").string(), "info"});
    EXPECT_EQ(info.status, layout.status) << info.out << info.err;
    const fs::path named = std::string(layout.named) == "bin" ? bin : installed;
    const std::string path = (named / "libkesmzn.so").string();
    if (layout.status == 0) {
        EXPECT_NE(info.out.find("driver          " + path + "\n"), std::string::npos) << info.out;
    } else {
        EXPECT_NE(info.err.find(path), std::string::npos) << info.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ToolDriverLookup,
    ::testing::Values(
        // A build tree's program never takes an installed driver of another build.
        Layout{"BesideWinsOverInstalled", Driver::Works, Driver::Works, 0, "bin"},
        Layout{"InstalledWhenNoneBeside", Driver::None, Driver::Works, 0, "lib"},
        // A broken driver beside the program is reported, not hidden by an installed one.
        Layout{"BrokenBesideIsReported", Driver::Broken, Driver::Works, 1, "bin"}),
    [](const ::testing::TestParamInfo<Layout>& param) { return std::string(param.param.name); });

TEST(ToolDriverLookup, WithNeitherBothPlacesAreNamed) {
    kesmzn::testing::TempFolder root("kesmzn-driver-lookup");
    fs::create_directories(root.path() / "bin");
    fs::copy_file(KESMZN_TOOL_PATH, root.path() / "bin" / "kesmzn");
    const Result info = RunProgram({(root.path() / "bin" / "kesmzn").string(), "info"});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find("cannot find the driver: neither " + (root.path() / "bin" / "libkesmzn.so").string() +
                            " nor " + (root.path() / "lib" / KESMZN_MULTIARCH / "kesmzn" / "libkesmzn.so").string() +
                            " exists"),
              std::string::npos)
        << info.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
