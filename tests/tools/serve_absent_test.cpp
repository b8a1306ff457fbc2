// A program configured without the gateway (KESMZN_SERVE=OFF) says so when asked to serve, with any
// options, instead of calling serve an unknown command.
#include <gtest/gtest.h>

#include "text/exit_status.h"
#include "tool_process.h"

namespace kesmzn::tool::testing {
namespace {

TEST(ToolServeAbsent, ServeSaysTheBuildHasNoGateway) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"serve"}, {"serve", "--mqtt", "127.0.0.1:1883", "--port", "COM1"}}) {
        const Result result = RunProgram(Kesmzn(arguments));
        EXPECT_EQ(result.status, kExitFailure) << result.err;
        EXPECT_NE(result.err.find("built without the gateway (KESMZN_SERVE=OFF)"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
