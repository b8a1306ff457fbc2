/*
 * Draws the live view directly with curses, with no layout step. It shows the heading and a
 * legend, then the zones as a grid of fixed-width cells coloured by state, the status line, and as
 * many of the newest events as fit below. StartScreen must run before DrawScreen and NextKey.
 * GridColumns uses the same cell width as the grid, so moving up or down shifts by one grid row.
 * NextKey here returns curses key codes as they come.
 */
#include "watch_view.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kesmzn::tool {
namespace {

constexpr int kCellWidth = 9;  // "[001:255]"
constexpr int kGridTop = 3;

enum ColourPair : short { kStateOne = 1, kStateTwo = 2, kStateOther = 3, kStateUnknown = 4, kHeading = 5 };

// No value means "not read"; 1 and 2 each have their own pair, and every other value shares one.
short PairFor(const std::optional<int>& value) {
    if (!value) return kStateUnknown;
    if (*value == 1) return kStateOne;
    if (*value == 2) return kStateTwo;
    return kStateOther;
}

void PutLine(int row, const std::string& text) {
    if (row >= LINES) return;
    // Rows past the bottom are dropped, and text is cut at the screen's width.
    mvaddnstr(row, 0, text.c_str(), COLS);
}

void DrawLegend(int row) {
    if (row >= LINES) return;
    move(row, 0);
    addstr("arrows select  1/2 set the zone  q quits   states: ");
    const struct {
        short pair;
        const char* text;
    } items[] = {{kStateOne, " 1 "}, {kStateTwo, " 2 "}, {kStateOther, " other "}, {kStateUnknown, " -- not read "}};
    for (const auto& item : items) {
        attron(COLOR_PAIR(item.pair));
        addstr(item.text);
        attroff(COLOR_PAIR(item.pair));
        addstr(" ");
    }
}

// The convention at no-color.org: set and not empty means no colour.
bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    return noColour == nullptr || *noColour == '\0';
}

}  // namespace

std::optional<std::string> TerminalUnfitForView() {
    const char* term = std::getenv("TERM");
    const std::string name = term != nullptr ? term : "";
    if (name.empty() || name == "dumb") return "TERM=" + name + " cannot move the cursor";
    return std::nullopt;
}

bool StartScreen() {
    if (newterm(nullptr, stdout, stdin) == nullptr) return false;
    raw();  // Ctrl-C arrives as a key: the view ends in order, like q
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    if (has_colors() && ColourWanted()) {
        start_color();
        use_default_colors();
        init_pair(kStateOne, COLOR_GREEN, -1);
        init_pair(kStateTwo, COLOR_RED, -1);
        init_pair(kStateOther, COLOR_YELLOW, -1);
        init_pair(kStateUnknown, COLOR_BLUE, -1);
        init_pair(kHeading, COLOR_CYAN, -1);
    }
    return true;
}

void EndScreen() {
    if (!isendwin()) endwin();
}

// At 80 columns, 80 / 9 gives 8 cells a row, and there is always at least 1 however narrow the
// screen.
int GridColumns() { return std::max(1, COLS / kCellWidth); }

void DrawScreen(const WatchScreen& screen) {
    erase();
    attron(A_BOLD | COLOR_PAIR(kHeading));
    PutLine(0, screen.heading);
    attroff(A_BOLD | COLOR_PAIR(kHeading));
    DrawLegend(1);

    const int columns = GridColumns();
    const int zones = static_cast<int>(screen.values.size());
    int row = kGridTop;
    for (int zone = 0; zone < zones; ++zone) {
        // With 8 columns, zone index 17 goes to row 3 + 2 = 5, in column 1 at x 9.
        row = kGridTop + zone / columns;
        if (row >= LINES) break;
        const auto& value = screen.values[static_cast<std::size_t>(zone)];
        char cell[32];
        std::snprintf(cell, sizeof cell, "%03d:%s", zone + 1, value ? std::to_string(*value).c_str() : "--");
        const bool selected = zone == screen.selected;
        move(row, (zone % columns) * kCellWidth);
        // Brackets mark the selected cell even without colour. Other cells get spaces, so every
        // cell keeps the same width.
        addch(selected ? '[' : ' ');
        const attr_t look = COLOR_PAIR(PairFor(value)) | (selected ? A_REVERSE | A_BOLD : A_NORMAL);
        attron(look);
        addstr(cell);
        attroff(look);
        addch(selected ? ']' : ' ');
    }
    // Leaves one blank line after the last grid row; with no zones the status goes on row 4.
    row = (zones == 0 ? kGridTop : row + 1) + 1;
    PutLine(row++, screen.status);
    ++row;
    attron(A_BOLD);
    PutLine(row++, "panel events and failures (driver log):");
    attroff(A_BOLD);
    const int room = std::max(0, LINES - row);
    // Example: with 24 lines and events starting at row 10 there is room for 14, so the newest 14
    // are shown, oldest first.
    const std::size_t shown = std::min(screen.events.size(), static_cast<std::size_t>(room));
    for (std::size_t i = screen.events.size() - shown; i < screen.events.size(); ++i) PutLine(row++, screen.events[i]);
    refresh();
}

int NextKey(int timeoutMs) {
    timeout(std::max(0, timeoutMs));
    const int key = getch();
    return key == ERR ? -1 : key;
}

}  // namespace kesmzn::tool
