// What the error topic shows of a refused payload, in-process: whole up to 64 bytes, else cut where a
// UTF-8 character starts and marked as cut.
#include <gtest/gtest.h>

#include "serve/serve_refused_payload.h"

namespace kesmzn::tool::serve {
namespace {

TEST(RefusedPayload, IsShownWholeUpTo64BytesElseCutAtACharacterBoundary) {
    const std::string e = "\xc3\xa9";          // é, two bytes
    const std::string euro = "\xe2\x82\xac";   // €, three bytes
    const std::string clef = "\xf0\x9d\x84\x9e";  // 𝄞, four bytes
    const struct {
        const char* name;
        std::string payload;
        std::string shown;
        bool cut;
    } cases[] = {
        {"short", "on", "on", false},
        {"exactly 64", std::string(64, 'x'), std::string(64, 'x'), false},
        {"65 plain", std::string(65, 'x'), std::string(64, 'x'), true},
        {"a two-byte character across the cut", std::string(63, 'x') + e + "tail", std::string(63, 'x'), true},
        {"a two-byte character ending at the cut", std::string(62, 'x') + e + "tail", std::string(62, 'x') + e, true},
        {"a three-byte character across the cut", std::string(62, 'x') + euro + "tail", std::string(62, 'x'), true},
        {"a four-byte character across the cut", std::string(61, 'x') + clef + "tail", std::string(61, 'x'), true},
        {"no UTF-8 at all: cut at 64", std::string(70, '\x80'), std::string(64, '\x80'), true},
    };
    for (const auto& each : cases) {
        const ShownPayload shown = ShowRefusedPayload(each.payload);
        EXPECT_EQ(shown.text, each.shown) << each.name;
        EXPECT_EQ(shown.cut, each.cut) << each.name;
        EXPECT_EQ(shown.bytes, each.payload.size()) << each.name;
        EXPECT_LE(shown.text.size(), kShownPayloadBytes) << each.name;
    }
}

}  // namespace
}  // namespace kesmzn::tool::serve
