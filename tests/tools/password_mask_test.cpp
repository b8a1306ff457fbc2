// The panel's password hidden in the driver's lines: every frame kind that carries it, and nothing
// else of a line changed (a reply's values, an event's digits, the time, an acknowledgement).
#include <gtest/gtest.h>

#include "session/driver_log_texts.h"

namespace kesmzn::tool {
namespace {

TEST(MaskPassword, HidesThePasswordInEveryFrameThatCarriesItAndNothingElse) {
    const struct {
        const char* what;
        const char* line;
        const char* shown;
    } cases[] = {
        {"the file's password line", "09:15:02.120 [32] KesMZN : PassWord is 4321",
         "09:15:02.120 [32] KesMZN : PassWord is ****"},
        {"mode query", "09:15:02.300 [8] KesMZN: GetMode(), Send Buf -> :05084321680231\\r\\n",
         "09:15:02.300 [8] KesMZN: GetMode(), Send Buf -> :0508****680231\\r\\n"},
        {"mode reply", "KesMZN: GetMode(), Recv Buf -> :060843216802160B", "KesMZN: GetMode(), Recv Buf -> :0608****6802160B"},
        {"point query", "KesMZN: GetPoint(), Send Buf -> :06090077660070E5", "KesMZN: GetPoint(), Send Buf -> :0609****660070E5"},
        {"point reply", "KesMZN: GetPoint(), RecvBuf -> :0809432166007002002C",
         "KesMZN: GetPoint(), RecvBuf -> :0809****66007002002C"},
        {"block query", "KesMZN: GetBlock(), Send Buf -> :04064321662A", "KesMZN: GetBlock(), Send Buf -> :0406****662A"},
        {"mode set", "KesMZN: SetMode(), Send Buf -> :0507432140300F", "KesMZN: SetMode(), Send Buf -> :0507****40300F"},
        {"status reply to a mode query", "RecvBuf -> :08D543216802003F", "RecvBuf -> :08D5****6802003F"},
        {"status reply to a point query, lower case", "RecvBuf -> :09d5432166007001004E", "RecvBuf -> :09d5****66007001004E"},
        {"a late reply the listener received", "KesMZN: Unsolisted Msg-> :0809432166007002002C\\r\\n:01D52A\\r\\n",
         "KesMZN: Unsolisted Msg-> :0809****66007002002C\\r\\n:01D52A\\r\\n"},
        // Left as they are: a block reply's 06 follows the zone count and carries zone states; a status
        // block reply has no key; events and acknowledgements carry no password.
        {"block reply", "RecvBuf -> :0F0601010101010102010101010101010101F0", "RecvBuf -> :0F0601010101010102010101010101010101F0"},
        {"status block reply", "RecvBuf -> :13D50F660101010101", "RecvBuf -> :13D50F660101010101"},
        {"an event", "KesMZN: Panel event -> :05A0000100203F", "KesMZN: Panel event -> :05A0000100203F"},
        {"an acknowledgement", "SendAck() -> :01A060", "SendAck() -> :01A060"},
        {"a frame cut short", "RecvBuf -> :0809432", "RecvBuf -> :0809432"},
        {"letters where the password stands", "Send Buf -> :0508ABCD680231", "Send Buf -> :0508ABCD680231"},
        {"bytes with the high bit set around it", "RecvBuf -> \xff:05084321680231\xfe", "RecvBuf -> \xff:0508****680231\xfe"},
    };
    for (const auto& each : cases) EXPECT_EQ(MaskPassword(each.line), each.shown) << each.what;
}

}  // namespace
}  // namespace kesmzn::tool
