/*
 * Runs the live view through curses. StartScreen takes over the terminal and sets up the colour
 * pairs. DrawScreen clears the screen and prints each piece that LayOut places for the current
 * width and height. NextKey waits for one key and turns curses key codes into ViewKey values, and
 * EndScreen gives the terminal back. StartScreen must run first, because the other functions use
 * the screen it creates.
 */
#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "watch/watch_layout.h"
#include "watch/watch_view.h"

namespace kesmzn::tool {
namespace {

// Pair numbers start at 1 because curses keeps pair 0 for the terminal's default colours, and
// StartScreen sets up each of these five.
enum ColourPair : short { kPairOne = 1, kPairTwo, kPairOther, kPairUnknown, kPairHeading };

attr_t AttributesFor(Look look) {
    switch (look) {
        case Look::kPlain: return A_NORMAL;
        case Look::kHeading: return A_BOLD | COLOR_PAIR(kPairHeading);
        case Look::kBold: return A_BOLD;
        case Look::kStateOne: return COLOR_PAIR(kPairOne);
        case Look::kStateTwo: return COLOR_PAIR(kPairTwo);
        case Look::kStateOther: return COLOR_PAIR(kPairOther);
        case Look::kStateUnknown: return COLOR_PAIR(kPairUnknown);
    }
    // Reached only for a value outside the listed Looks.
    return A_NORMAL;
}

// The convention at no-color.org: set and not empty means no colour.
bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    return noColour == nullptr || *noColour == '\0';
}

}  // namespace

// Both must be terminals, so running with output piped to a file gives false.
bool HasTerminal() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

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
        // Each pair uses -1 as its background, so the terminal's own background shows behind
        // coloured text.
        use_default_colors();
        init_pair(kPairOne, COLOR_GREEN, -1);
        init_pair(kPairTwo, COLOR_RED, -1);
        init_pair(kPairOther, COLOR_YELLOW, -1);
        init_pair(kPairUnknown, COLOR_BLUE, -1);
        init_pair(kPairHeading, COLOR_CYAN, -1);
    }
    return true;
}

void EndScreen() {
    if (!isendwin()) endwin();
}

int GridColumns() { return GridColumnsFor(COLS); }

void DrawScreen(const WatchScreen& screen) {
    erase();
    for (const Piece& piece : LayOut(screen, COLS, LINES)) {
        // A selected piece keeps its colour but is shown reversed and bold.
        const attr_t look = AttributesFor(piece.look) | (piece.selected ? A_REVERSE | A_BOLD : A_NORMAL);
        attron(look);
        mvaddstr(piece.row, piece.column, piece.text.c_str());
        attroff(look);
    }
    refresh();
}

int NextKey(int timeoutMs) {
    // A negative timeout would make curses wait forever, so clamping it to 0 turns that case into
    // a poll.
    timeout(std::max(0, timeoutMs));
    switch (const int key = getch()) {
        case ERR: return -1;
        case KEY_LEFT: return kKeyLeft;
        case KEY_RIGHT: return kKeyRight;
        case KEY_UP: return kKeyUp;
        case KEY_DOWN: return kKeyDown;
        case KEY_HOME: return kKeyHome;
        case KEY_END: return kKeyEnd;
        // Plain characters pass through unchanged, including Ctrl-C as 3 under raw mode. Curses
        // key codes other than the six mapped above also come back as they are.
        default: return key;
    }
}

}  // namespace kesmzn::tool
