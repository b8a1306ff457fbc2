// One line is one thing: the panel's events may arrive in any gap of an exchange, and an
// acknowledgement may carry any byte as the frame's LRC. Each exchange is run with the frames whose
// LRC makes these cases hard: 0x00 (a NUL on the line), and 0x30 or 0x31 (the second byte of every
// event line, a count digit).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/block_query.h"
#include "protocol/exchange.h"
#include "support/log_capture.h"
#include "support/open_instance.h"
#include "support/panel_text.h"
#include "support/scripted_panel.h"
#include "support/status_print.h"

namespace kesmzn::protocol {
namespace {

using core::Status;
using testing::LrcOf;
using testing::PanelLine;

enum class Kind { kModeQuery, kPointQuery, kBlockQuery, kModeSet, kZoneSet };

// One exchange: what the driver sends, what the panel answers after the acknowledgement, and the
// value a read must deliver.
struct Exchange {
    const char* name;
    Kind kind;
    std::uint16_t password;
    int number;  // the mode or zone
    int value;   // the value to set, or the value the reply carries
};

std::string Digits(int value, int width) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

std::string Hex(int value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

constexpr int kBlockZones = 4;

// The frame as the panel must receive it, built here from the frame layouts, not by the driver's codec.
std::string FrameOf(const Exchange& e) {
    const std::string pw = Digits(e.password, 4);
    std::string data;
    switch (e.kind) {
        case Kind::kModeQuery: data = "08" + pw + "68" + Digits(e.number, 2); break;
        case Kind::kPointQuery: data = "09" + pw + "66" + Digits(e.number, 3) + "0"; break;
        case Kind::kBlockQuery: data = "06" + pw + "66"; break;
        case Kind::kModeSet: data = "07" + pw + Digits(e.value, 1) + Digits(e.number, 2) + "0"; break;
        case Kind::kZoneSet: data = "09" + pw + Digits(70 + e.value, 2) + Digits(e.number, 3) + "0"; break;
    }
    return PanelLine(data);
}

unsigned char LrcByte(const std::string& frame) {
    return static_cast<unsigned char>(std::stoul(frame.substr(frame.size() - 4, 2), nullptr, 16));
}

int BlockValue(int zone) { return (zone * 37 + 5) & 0xFF; }

std::string ReplyOf(const Exchange& e) {
    const std::string pw = Digits(e.password, 4);
    switch (e.kind) {
        case Kind::kModeQuery: return PanelLine("08" + pw + "68" + Digits(e.number, 2) + Hex(e.value));
        case Kind::kPointQuery: return PanelLine("09" + pw + "66" + Digits(e.number, 3) + "0" + Hex(e.value) + "00");
        case Kind::kBlockQuery: {
            std::string pairs;
            for (int zone = 0; zone < kBlockZones; ++zone) pairs += Hex(BlockValue(zone));
            return ":" + Hex(kBlockZones - 1) + "06" + pairs + LrcOf(pairs) + "\r\n";
        }
        case Kind::kModeSet: return PanelLine("0700");
        case Kind::kZoneSet: return PanelLine("0900");
    }
    return {};
}

// Events of both count ranges: below 16 data bytes the second byte is '0', from 16 to 31 it is '1'.
const std::string kShortEvent = PanelLine("A3" "00010020");                            // ":04A3..."
const std::string kLongEvent = PanelLine("A5" "000102030405060708090A0B0C0D0E0F10");  // ":12A5..."
const std::string kShortEventAck = ":01A35D\r\n";
const std::string kLongEventAck = ":01A55B\r\n";

class PanelLinesTest : public ::testing::Test {
protected:
    testing::ScriptedPanel panel;
    testing::OpenInstance port{panel.path()};
    core::InstanceData& instance = port.instance;
    testing::LogCapture log;
    std::vector<std::uint16_t> blockValues = std::vector<std::uint16_t>(kBlockZones + 1, 0xBEEF);
    TagIoData tag{};

    void SetUp() override { ASSERT_EQ(port.openResult, core::Status::kOk) << panel.path(); }

    // Runs the exchange; for a read, checks the value it delivered.
    Status Run(const Exchange& e, const std::string& context) {
        instance.password = e.password;
        std::uint16_t value = 0xBEEF;
        Status status = Status::kNotCarried;
        switch (e.kind) {
            case Kind::kModeQuery: status = GetMode(instance, e.number, &value); break;
            case Kind::kPointQuery: status = GetPoint(instance, e.number, &value); break;
            case Kind::kModeSet: status = SetMode(instance, e.number, e.value); break;
            case Kind::kZoneSet: status = SetZone(instance, e.number, e.value); break;
            case Kind::kBlockQuery: {
                tag.blockSize = kBlockZones;
                tag.values = blockValues.data();
                RequestBlock request = port.Request(KES_REQUEST_BLOCK_READ, &tag);
                status = GetBlock(&request, blockValues.data());
                if (status == Status::kOk) {
                    for (int zone = 0; zone < kBlockZones; ++zone)
                        EXPECT_EQ(blockValues[static_cast<std::size_t>(zone)], BlockValue(zone)) << context;
                }
                return status;
            }
        }
        if (status == Status::kOk && (e.kind == Kind::kModeQuery || e.kind == Kind::kPointQuery)) {
            EXPECT_EQ(value, e.value) << context;
        }
        return status;
    }

    int EventLines() const {
        int count = 0;
        for (const auto& text : log.Texts())
            if (text.rfind("KesMZN: Panel event -> ", 0) == 0) ++count;
        return count;
    }
};

// An acknowledgement is two bytes and the line end; the first is free (':' or the panel's ACK, 0x06)
// and the second is the frame's LRC as a raw byte, here NUL.
TEST_F(PanelLinesTest, EveryExchangeWhoseLrcIsZeroIsAcknowledged) {
    const Exchange exchanges[] = {
        {"point query of zone 006, password 1021", Kind::kPointQuery, 1021, 6, 0x02},
        {"zone set of 045 to 2, password 1021", Kind::kZoneSet, 1021, 45, 2},
        {"block query, password 94", Kind::kBlockQuery, 94, 0, 0},
        {"mode query of S5, password 289", Kind::kModeQuery, 289, 5, 0x07},
        {"mode set of S19 to 6, password 8", Kind::kModeSet, 8, 19, 6},
    };
    for (const Exchange& e : exchanges) {
        const std::string frame = FrameOf(e);
        ASSERT_EQ(LrcByte(frame), 0x00) << e.name;
        for (const char first : {':', '\x06'}) {
            const std::string ack = std::string(1, first) + std::string(1, '\0') + "\r\n";
            const std::string context = std::string(e.name) + (first == ':' ? ", ':' first" : ", ACK first");
            panel.On(frame, {ack, ReplyOf(e)});
            EXPECT_EQ(Run(e, context), Status::kOk) << context;
        }
    }
}

// The exchanges whose LRC is a count digit of the events, and the panel's ways of putting an event in
// front of the acknowledgement or between the acknowledgement and the reply: the event is acknowledged,
// never taken for the acknowledgement or the reply, and the exchange completes with the right value.
TEST_F(PanelLinesTest, AnEventInEveryGapIsAcknowledgedAndNeverTakenForTheAnswer) {
    const Exchange exchanges[] = {
        {"block query, password 4321 (LRC 30)", Kind::kBlockQuery, 4321, 0, 0},
        {"point query of zone 016, password 0000 (LRC 30)", Kind::kPointQuery, 0, 16, 0x01},
        {"mode query of S19, password 1234 (LRC 31)", Kind::kModeQuery, 1234, 19, 0x70},
        {"mode query of S5, password 159 (LRC 31)", Kind::kModeQuery, 159, 5, 0x03},
        {"block query, password 63 (LRC 31)", Kind::kBlockQuery, 63, 0, 0},
        {"mode set of S5 to 3, password 49 (LRC 30)", Kind::kModeSet, 49, 5, 3},
        {"zone set of 007 to 1, password 5096 (LRC 30)", Kind::kZoneSet, 5096, 7, 1},
    };
    enum class Gap { kBeforeAck, kBetweenAckAndReply };
    struct Script {
        const char* name;
        Gap gap;
        bool waitsForEventAck;  // the panel goes on only once its event is acknowledged
    } scripts[] = {
        {"an event before the acknowledgement, the rest queued behind it", Gap::kBeforeAck, false},
        {"an event before the acknowledgement, the rest after its acknowledgement", Gap::kBeforeAck, true},
        {"an event between acknowledgement and reply, the reply queued behind it", Gap::kBetweenAckAndReply, false},
        {"an event between acknowledgement and reply, the reply after its acknowledgement", Gap::kBetweenAckAndReply,
         true},
    };
    for (const Exchange& e : exchanges) {
        const std::string frame = FrameOf(e);
        const unsigned char lrc = LrcByte(frame);
        ASSERT_TRUE(lrc == 0x30 || lrc == 0x31) << e.name;
        // The event whose second byte equals the LRC: the hard one.
        const std::string& event = lrc == 0x30 ? kShortEvent : kLongEvent;
        const std::string& eventAck = lrc == 0x30 ? kShortEventAck : kLongEventAck;
        ASSERT_EQ(static_cast<unsigned char>(event[1]), lrc);
        const std::string ack = testing::AckLine(lrc);
        for (const Script& s : scripts) {
            const std::string context = std::string(e.name) + ": " + s.name;
            const std::size_t sentBefore = panel.Received().size();
            const int eventsBefore = EventLines();
            const std::string first = s.gap == Gap::kBeforeAck ? event : ack + event;
            const std::string rest = s.gap == Gap::kBeforeAck ? ack + ReplyOf(e) : ReplyOf(e);
            if (s.waitsForEventAck) {
                panel.On(frame, {first});
                panel.On(eventAck, {rest});
            } else {
                panel.On(frame, {first + rest});
            }
            EXPECT_EQ(Run(e, context), Status::kOk) << context;
            const std::vector<std::string> sent = panel.Received();
            EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent.end()),
                      (std::vector<std::string>{frame, eventAck}))
                << context;
            EXPECT_EQ(EventLines() - eventsBefore, 1) << context;
        }
    }
}

// The acknowledgement wait and the reply read hand their events to the same handling as a listener
// pass: each is named once in the log, with the line the panel sent (its line end left out).
TEST_F(PanelLinesTest, EachEventIsNamedOnceWhicheverPathMetIt) {
    const Exchange e{"point query of zone 007, password 1234", Kind::kPointQuery, 1234, 7, 0x02};
    const std::string frame = FrameOf(e);
    const std::string ack = testing::AckLine(LrcByte(frame));
    panel.On(frame, {kShortEvent + ack + kLongEvent + ReplyOf(e)});
    EXPECT_EQ(Run(e, e.name), Status::kOk);
    std::vector<std::string> named;
    for (const auto& text : log.Texts())
        if (text.rfind("KesMZN: Panel event -> ", 0) == 0) named.push_back(text);
    EXPECT_EQ(named, (std::vector<std::string>{"KesMZN: Panel event -> " + kShortEvent.substr(0, kShortEvent.size() - 2),
                                               "KesMZN: Panel event -> " + kLongEvent.substr(0, kLongEvent.size() - 2)}));
}

// A well-formed point reply about another zone (a late one, or one the panel mixed up) is not the
// state of the zone asked for.
TEST_F(PanelLinesTest, APointReplyAboutAnotherZoneIsNotItsState) {
    const Exchange asked{"point query of zone 115, password 0000", Kind::kPointQuery, 0, 115, 0x02};
    const Exchange other{"point reply of zone 016", Kind::kPointQuery, 0, 16, 0x01};
    const std::string frame = FrameOf(asked);
    panel.On(frame, {testing::AckLine(LrcByte(frame)), ReplyOf(other)});
    instance.password = 0;
    std::uint16_t value = 77;
    EXPECT_EQ(GetPoint(instance, 115, &value), Status::kBadReply);
    EXPECT_EQ(value, 77);
}

}  // namespace
}  // namespace kesmzn::protocol
