// Where each piece of the live view goes on a screen of a given size, and how it looks: one layout that
// the curses and the Windows console views both draw.
#pragma once

#include <string>
#include <vector>

#include "watch/watch_view.h"

namespace kesmzn::tool {

enum class Look { kPlain, kHeading, kBold, kStateOne, kStateTwo, kStateOther, kStateUnknown };

struct Piece {
    int row = 0;
    int column = 0;
    std::string text;
    Look look = Look::kPlain;
    bool selected = false;  // drawn reversed
};

// The grid's columns on a screen width wide.
int GridColumnsFor(int width);

// The rows that cells take at columns a row.
int RowsFor(int cells, int columns);

// The pieces of the screen, each within width and height. The zones and the modes after them scroll
// when the screen is too short for them, so that the selected one is always on it.
std::vector<Piece> LayOut(const WatchScreen& screen, int width, int height);

}  // namespace kesmzn::tool
