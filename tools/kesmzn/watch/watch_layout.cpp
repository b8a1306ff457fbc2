/*
 * Turns a WatchScreen into a list of placed, styled text pieces. In order these are a heading, the
 * key help with a colour legend, the write line, and a grid of zone cells followed by mode cells
 * that scrolls one page at a time. After the grid come a status line and the newest log events in
 * whatever rows remain. Pieces clips every text to the screen, so the views can draw the returned
 * list as it stands.
 */
#include "watch/watch_layout.h"

#include <algorithm>
#include <cstdio>

namespace kesmzn::tool {
namespace {

constexpr int kCellWidth = 9;  // "[001:255]", "[S01:255]"
constexpr int kWriteRow = 2;
// Row 0 holds the heading and row 1 the key help; the grid starts below the write row.
constexpr int kGridTop = 3;
constexpr const char* kKeysHelp = "arrows Tab select  a arms  1 2 zone  0-9 mode  q quits  states: ";

Look LookFor(const std::optional<int>& value) {
    if (!value) return Look::kStateUnknown;
    if (*value == 1) return Look::kStateOne;
    if (*value == 2) return Look::kStateTwo;
    return Look::kStateOther;
}

struct Pieces {
    std::vector<Piece> list;
    int width;
    int height;

    // Text past the right edge or below the bottom is cut off.
    int Put(int row, int column, std::string text, Look look = Look::kPlain, bool selected = false) {
        // Off-screen text is dropped. Returning the column unchanged lets chained Put calls carry
        // on without checks.
        if (row >= height || column >= width) return column;
        // The check above keeps width - column positive, so the cut is never negative.
        text.resize(std::min<std::size_t>(text.size(), static_cast<std::size_t>(width - column)));
        const int end = column + static_cast<int>(text.size());
        list.push_back({row, column, std::move(text), look, selected});
        return end;
    }
};

// The cells' rows that fit between the write line and the status line, at least one: which of them
// are shown. The rows scroll a page at a time, so that the selected cell is always on the screen.
struct Window {
    int first = 0;
    int count = 0;
};

Window GridWindow(int totalRows, int selectedRow, int room) {
    if (totalRows == 0) return {};
    const int count = std::clamp(room, 1, totalRows);
    // Example: 10 rows, room 4, selected row 9. count=4, and first=min(8, 6)=6, so rows 6 to 9
    // show. The last page is pulled back so that it stays full.
    const int first = std::min((selectedRow / count) * count, totalRows - count);
    return {first, count};
}

void PutCell(Pieces& pieces, int row, int left, const std::string& cell, Look look, bool selected) {
    // Brackets mark the selected cell; unselected cells get spaces, so every cell keeps the same
    // width.
    pieces.Put(row, left, selected ? "[" : " ");
    const int right = pieces.Put(row, left + 1, cell, look, selected);
    pieces.Put(row, right, selected ? "]" : " ");
}

}  // namespace

// At least one column, even on a screen narrower than a cell.
int GridColumnsFor(int width) { return std::max(1, width / kCellWidth); }

// Ceiling division: 10 cells at 4 per row take 3 rows.
int RowsFor(int cells, int columns) { return (cells + columns - 1) / columns; }

std::vector<Piece> LayOut(const WatchScreen& screen, int width, int height) {
    Pieces pieces{{}, width, height};
    pieces.Put(0, 0, screen.heading, Look::kHeading);
    int column = pieces.Put(1, 0, kKeysHelp);
    const struct {
        Look look;
        const char* text;
    } legend[] = {{Look::kStateOne, " 1 "}, {Look::kStateTwo, " 2 "}, {Look::kStateOther, " other "}, {Look::kStateUnknown, " -- not read "}};
    // The +1 leaves a blank between legend entries.
    for (const auto& item : legend) column = pieces.Put(1, column, item.text, item.look) + 1;
    pieces.Put(kWriteRow, 0, screen.writeLine, Look::kBold);

    // The zones' rows, then the modes' rows: one list that scrolls.
    const int columns = GridColumnsFor(width);
    const int zones = static_cast<int>(screen.values.size());
    const int modes = static_cast<int>(screen.modes.size());
    const int zoneRows = RowsFor(zones, columns);
    const int totalRows = zoneRows + RowsFor(modes, columns);
    // A mode row counts only when modes exist; otherwise the selected zone's row decides which
    // page is shown.
    const int selectedRow = screen.focus == Focus::kModes && modes > 0 ? zoneRows + screen.selectedMode / columns
                                                                        : screen.selected / columns;
    // The room excludes the rows above the grid and one row kept for the status line.
    const Window window = GridWindow(totalRows, selectedRow, height - kGridTop - 1);
    for (int line = window.first; line < window.first + window.count; ++line) {
        const int row = kGridTop + line - window.first;
        const bool zoneLine = line < zoneRows;
        // Lines past the zone rows index the modes from zero again.
        const int from = (zoneLine ? line : line - zoneRows) * columns;
        const int to = std::min(from + columns, zoneLine ? zones : modes);
        for (int index = from; index < to; ++index) {
            char cell[32];
            const int left = (index - from) * kCellWidth;
            if (zoneLine) {
                const auto& value = screen.values[static_cast<std::size_t>(index)];
                // Example cell text: zone 17 reading 2 gives "017:2", and an unread zone gives
                // "017:--".
                std::snprintf(cell, sizeof cell, "%03d:%s", index + 1, value ? std::to_string(*value).c_str() : "--");
                PutCell(pieces, row, left, cell, LookFor(value), screen.focus == Focus::kZones && index == screen.selected);
            } else {
                const auto& value = screen.modes[static_cast<std::size_t>(index)];
                std::snprintf(cell, sizeof cell, "S%02d:%s", index + 1, value ? std::to_string(*value).c_str() : "--");
                PutCell(pieces, row, left, cell, value ? Look::kPlain : Look::kStateUnknown,
                        screen.focus == Focus::kModes && index == screen.selectedMode);
            }
        }
    }
    // A blank row under the grid when it is shown whole; none when it scrolls for want of room.
    int row = kGridTop + window.count + (window.count == totalRows && totalRows > 0 ? 1 : 0);
    // One blank row separates the status line from the events heading.
    pieces.Put(row++, 0, screen.status);
    ++row;
    pieces.Put(row++, 0, "panel events and failures (driver log):", Look::kBold);
    // Events get only the rows that remain; on a short screen that may be none.
    const int room = std::max(0, height - row);
    const std::size_t shown = std::min(screen.events.size(), static_cast<std::size_t>(room));
    // The last entries of events are the ones kept, so the oldest are dropped first when room is
    // short.
    for (std::size_t i = screen.events.size() - shown; i < screen.events.size(); ++i) pieces.Put(row++, 0, screen.events[i]);
    return pieces.list;
}

}  // namespace kesmzn::tool
