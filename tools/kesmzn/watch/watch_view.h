// The live view of `kesmzn watch`, drawn with ncurses (the Windows console API on Windows): a heading, the zones as a grid with each state
// in its own colour, the modes after them, the selected zone or mode, and the latest panel events and failures under it.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kesmzn::tool {

// Which of the two the arrows move in and the digits write to.
enum class Focus { kZones, kModes };

struct WatchScreen {
    std::string heading;
    std::string writeLine;                   // whether writes are armed, and the last write and its outcome
    std::vector<std::optional<int>> values;  // one per zone; empty: not read yet
    std::vector<std::optional<int>> modes;   // S01 first; empty: not read yet
    Focus focus = Focus::kZones;
    int selected = 0;                        // index into values
    int selectedMode = 0;                    // index into modes
    std::string status;                      // the state of the last refresh
    std::deque<std::string> events;          // newest last
};

// The keys the view acts on besides characters, as NextKey gives them.
enum ViewKey : int { kKeyLeft = 0x10000, kKeyRight, kKeyUp, kKeyDown, kKeyHome, kKeyEnd };
inline constexpr int kKeyCtrlC = 3;  // a key in the view, not a signal: the view ends in order

// Whether standard input and output are a terminal (a console on Windows) the view can run on.
bool HasTerminal();

// Sets the terminal up (keys, no echo, and colours when it has them and NO_COLOR is not set). False
// when there is no usable terminal.
bool StartScreen();

// Why this terminal cannot show the view (TERM unset or dumb: no cursor movement), or nothing.
std::optional<std::string> TerminalUnfitForView();
void EndScreen();

// Draws the whole screen.
void DrawScreen(const WatchScreen& screen);

// The grid's columns at the terminal's width, for moving up and down.
int GridColumns();

// The next key within timeoutMs (a character or a ViewKey), or -1.
int NextKey(int timeoutMs);

}  // namespace kesmzn::tool
