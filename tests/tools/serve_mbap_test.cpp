// The MBAP header check of kesmzn serve's Modbus server in-process: frames as a master sends them, the
// sound ones and those that close the connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serve/serve_mbap.h"

namespace kesmzn::tool::serve {
namespace {

struct FrameCase {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::string problem;
};

class MbapHeader : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MbapHeader, IsSoundOrSaysWhatIsWrong) {
    EXPECT_EQ(MbapProblem(GetParam().frame), GetParam().problem);
}

// Transaction 0x0102, protocol, length, unit 1; then the PDU.
INSTANTIATE_TEST_SUITE_P(
    Frames, MbapHeader,
    ::testing::Values(
        // Read 1 register from 0: length 6 = unit + function + 4 bytes.
        FrameCase{"ARead", {0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, ""},
        // Write 2 registers from 6: length 11 = unit + function + 4 + count byte + 4.
        FrameCase{"AWriteOfTwo", {0x01, 0x02, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x10, 0x00, 0x06, 0x00, 0x02, 0x04, 0x00, 0x02, 0x00, 0x02}, ""},
        FrameCase{"ProtocolOne", {0x01, 0x02, 0x00, 0x01, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
                  "has the protocol identifier 1, not 0 (Modbus)"},
        FrameCase{"ProtocolInTheHighByte", {0x01, 0x02, 0x01, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
                  "has the protocol identifier 256, not 0 (Modbus)"},
        FrameCase{"LengthTooLong", {0x01, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
                  "says in its header that 10 bytes follow, but 6 do"},
        FrameCase{"LengthTooShort", {0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
                  "says in its header that 2 bytes follow, but 6 do"},
        FrameCase{"LengthInTheHighByte", {0x01, 0x02, 0x00, 0x00, 0x01, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
                  "says in its header that 262 bytes follow, but 6 do"},
        FrameCase{"HeaderOnly", {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01}, "is shorter than a header and a function code"},
        FrameCase{"Nothing", {}, "is shorter than a header and a function code"}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace kesmzn::tool::serve
