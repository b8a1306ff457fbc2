// scripts/run.sh, the main job, on a build folder that is already configured: it says each step, lets
// the build's own progress lines through, and ends with the demo on the simulated panel.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_process.h"

namespace kesmzn::tool::testing {
namespace {

TEST(ToolRunScript, SaysEachStepAndShowsTheBuildsProgress) {
    const std::string build = std::filesystem::path(KESMZN_TOOL_PATH).parent_path().string();
    const Result run = RunProgram({"/bin/bash", std::string(KESMZN_SOURCE_DIR) + "/scripts/run.sh"},
                                  {{"KESMZN_BUILD_DIR", build}}, {}, 120s);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::size_t at = 0;
    for (const char* shown : {"== run.sh step 1 of 3: the Debian packages", "all there: ",
                              "== run.sh step 2 of 3: building the driver, the kesmzn command and the simulated panel kesmzn-panel in ", "Built target kesmzn\n",
                              "== run.sh step 3 of 3: the demo", "driver information"}) {
        const std::size_t found = run.out.find(shown, at);
        ASSERT_NE(found, std::string::npos) << "in order: " << shown << "\n" << run.out;
        at = found;
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
