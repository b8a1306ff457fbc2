// The live view's layout in-process: every piece inside the screen at any size, from a terminal too
// small for the grid to one that shows 999 zones, and where the zones and the selection go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "watch/watch_layout.h"

namespace kesmzn::tool {
namespace {

WatchScreen ScreenOf(int zones, int selected = 0) {
    WatchScreen screen;
    screen.heading = "kesmzn watch  port SIM (/dev/pts/3)  4800 baud 8N1  refreshed 08:12:01";
    for (int zone = 0; zone < zones; ++zone) {
        screen.values.push_back(zone % 4 == 3 ? std::nullopt : std::optional<int>(zone % 4));
    }
    screen.selected = selected;
    screen.status = "read every zone at 08:12:01";
    for (int i = 0; i < 12; ++i) screen.events.push_back("08:12:0" + std::to_string(i % 10) + " [32] event " + std::to_string(i));
    return screen;
}

// The piece whose text is exactly text, or null.
const Piece* Find(const std::vector<Piece>& pieces, const std::string& text) {
    const auto found = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& piece) { return piece.text == text; });
    return found == pieces.end() ? nullptr : &*found;
}

struct Size {
    const char* name;
    int width;
    int height;
    int zones;
};

class LayoutSizes : public ::testing::TestWithParam<Size> {};

TEST_P(LayoutSizes, EveryPieceFitsTheScreen) {
    const Size& size = GetParam();
    for (const Piece& piece : LayOut(ScreenOf(size.zones, size.zones - 1), size.width, size.height)) {
        EXPECT_GE(piece.row, 0);
        EXPECT_LT(piece.row, size.height) << piece.text;
        EXPECT_GE(piece.column, 0);
        EXPECT_LE(piece.column + static_cast<int>(piece.text.size()), size.width) << piece.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, LayoutSizes,
                         ::testing::Values(Size{"OneByOne", 1, 1, 16}, Size{"NarrowerThanACell", 8, 10, 16},
                                           Size{"ThreeRows", 20, 3, 16}, Size{"Classic", 80, 24, 16},
                                           Size{"ClassicFullPanel", 80, 24, 999}, Size{"Large", 300, 100, 999}),
                         [](const auto& testCase) { return testCase.param.name; });

struct ColumnsCase {
    int width;
    int columns;
};

TEST(GridColumns, OneCellOfNineCharactersEach) {
    for (const ColumnsCase c : {ColumnsCase{1, 1}, {8, 1}, {9, 1}, {17, 1}, {18, 2}, {80, 8}, {81, 9}, {300, 33}}) {
        EXPECT_EQ(GridColumnsFor(c.width), c.columns) << "width " << c.width;
    }
}

TEST(Layout, ZonesFillRowsOfTheGridFromRowThree) {
    const auto pieces = LayOut(ScreenOf(16, 8), 80, 24);
    const Piece* first = Find(pieces, "001:0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->row, 3);
    EXPECT_EQ(first->column, 1);
    EXPECT_EQ(first->look, Look::kStateOther);
    const Piece* ninth = Find(pieces, "009:0");  // the first of the second row at 8 columns
    ASSERT_NE(ninth, nullptr);
    EXPECT_EQ(ninth->row, 4);
    EXPECT_EQ(ninth->column, 1);
    EXPECT_TRUE(ninth->selected);
    const Piece* unread = Find(pieces, "004:--");
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(unread->look, Look::kStateUnknown);
    ASSERT_NE(Find(pieces, "002:1"), nullptr);
    EXPECT_EQ(Find(pieces, "002:1")->look, Look::kStateOne);
    EXPECT_EQ(Find(pieces, "003:2")->look, Look::kStateTwo);
    // The selection is bracketed on both sides.
    const auto bracket = std::count_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.text == "[" || p.text == "]"; });
    EXPECT_EQ(bracket, 2);
}

TEST(Layout, ALargeTerminalShowsEveryZoneOfTheLargestPanel) {
    const auto pieces = LayOut(ScreenOf(999), 300, 100);
    ASSERT_NE(Find(pieces, "999:2"), nullptr);
    EXPECT_EQ(Find(pieces, "999:2")->row, 3 + 998 / 33);
}

TEST(Layout, AShortTerminalCutsTheGridAndShowsTheNewestEventsThatFit) {
    const auto tiny = LayOut(ScreenOf(16), 80, 4);  // heading, keys, a blank row, one row of the grid
    EXPECT_NE(Find(tiny, "008:--"), nullptr);  // the last of the first row
    EXPECT_EQ(Find(tiny, "009:0"), nullptr);
    EXPECT_EQ(Find(tiny, "panel events and failures (driver log):"), nullptr);

    const auto roomy = LayOut(ScreenOf(16), 80, 12);
    const Piece* title = Find(roomy, "panel events and failures (driver log):");
    ASSERT_NE(title, nullptr);
    const int room = 12 - (title->row + 1);
    ASSERT_GT(room, 0);
    EXPECT_NE(Find(roomy, "08:12:01 [32] event 11"), nullptr);  // the newest
    EXPECT_EQ(Find(roomy, "08:12:00 [32] event 0"), nullptr);  // the oldest has no room
}

// The selected cell's piece (drawn reversed), or null.
const Piece* Selected(const std::vector<Piece>& pieces) {
    const auto found = std::find_if(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.selected; });
    return found == pieces.end() ? nullptr : &*found;
}

WatchScreen WithModes(WatchScreen screen, int modes = 19) {
    for (int mode = 0; mode < modes; ++mode) screen.modes.push_back(mode == 4 ? std::nullopt : std::optional<int>(mode));
    return screen;
}

class SelectionInSight : public ::testing::TestWithParam<Size> {};

// Whatever zone or mode is selected, on whatever screen, it is drawn, reversed, within the screen, and
// the rest of the grid around it is not cut to nothing.
TEST_P(SelectionInSight, EveryZoneAndEveryMode) {
    const Size& window = GetParam();
    WatchScreen screen = WithModes(ScreenOf(window.zones));
    // The selection as laid out: its cell begins with cell, within the screen.
    const auto expectInSight = [&](const std::string& cell) {
        const auto pieces = LayOut(screen, window.width, window.height);
        const Piece* selected = Selected(pieces);
        ASSERT_NE(selected, nullptr) << cell;
        EXPECT_EQ(selected->text.rfind(cell, 0), 0u) << selected->text;
        EXPECT_LT(selected->row, window.height);
    };
    char cell[16];
    for (int zone = 0; zone < window.zones; ++zone) {
        screen.selected = zone;
        std::snprintf(cell, sizeof cell, "%03d:", zone + 1);
        expectInSight(cell);
    }
    screen.focus = Focus::kModes;
    for (int mode = 0; mode < 19; ++mode) {
        screen.selectedMode = mode;
        std::snprintf(cell, sizeof cell, "S%02d:", mode + 1);
        expectInSight(cell);
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, SelectionInSight,
                         ::testing::Values(Size{"SiteWindow30x8", 30, 8, 40}, Size{"FourRows", 80, 4, 255},
                                           Size{"OneColumn", 9, 6, 30}, Size{"Classic", 80, 24, 255},
                                           Size{"AllFit", 100, 30, 12}),
                         [](const auto& testCase) { return testCase.param.name; });

TEST(Layout, TheModesFollowTheZonesOnRowsOfTheirOwn) {
    const auto pieces = LayOut(WithModes(ScreenOf(12)), 80, 24);  // 8 columns: zones on rows 3 and 4
    const Piece* first = Find(pieces, "S01:0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->row, 5);
    EXPECT_EQ(first->column, 1);
    const Piece* last = Find(pieces, "S19:18");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->row, 7);
    ASSERT_NE(Find(pieces, "S05:--"), nullptr);
    EXPECT_EQ(Find(pieces, "S05:--")->look, Look::kStateUnknown);
}

TEST(Layout, TheWriteLineIsUnderTheKeys) {
    WatchScreen screen = ScreenOf(16);
    screen.writeLine = "writes disarmed (a arms them)   writing 017 = 2 ...";
    const auto pieces = LayOut(screen, 80, 24);
    const Piece* line = Find(pieces, screen.writeLine);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->row, 2);
    // The keys' line names the arming key.
    const auto keys = std::find_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.row == 1 && p.column == 0; });
    ASSERT_NE(keys, pieces.end());
    EXPECT_NE(keys->text.find("a arms"), std::string::npos) << keys->text;
}

TEST(Layout, AScrolledGridKeepsTheStatusLineUnderIt) {
    // 40 zones and 19 modes at 3 columns take 21 rows; 8 rows leave 4 for them and 1 for the status.
    const auto pieces = LayOut(WithModes(ScreenOf(40, 16)), 30, 8);
    const Piece* status = Find(pieces, "read every zone at 08:12:01");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->row, 7);
    // The page that holds 017 (row 5 of the grid) is rows 4 to 7: 013 to 024.
    EXPECT_NE(Find(pieces, "013:0"), nullptr);
    EXPECT_NE(Find(pieces, "024:--"), nullptr);
    EXPECT_EQ(Find(pieces, "012:--"), nullptr);
    EXPECT_EQ(Find(pieces, "025:0"), nullptr);
}

}  // namespace
}  // namespace kesmzn::tool
