#include "watch/watch_layout.h"

#include <algorithm>
#include <cstdio>

namespace kesmzn::tool {
namespace {

constexpr int kCellWidth = 9;  // "[001:255]"
constexpr int kGridTop = 3;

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
        if (row >= height || column >= width) return column;
        text.resize(std::min<std::size_t>(text.size(), static_cast<std::size_t>(width - column)));
        const int end = column + static_cast<int>(text.size());
        list.push_back({row, column, std::move(text), look, selected});
        return end;
    }
};

}  // namespace

int GridColumnsFor(int width) { return std::max(1, width / kCellWidth); }

std::vector<Piece> LayOut(const WatchScreen& screen, int width, int height) {
    Pieces pieces{{}, width, height};
    pieces.Put(0, 0, screen.heading, Look::kHeading);
    int column = pieces.Put(1, 0, "arrows select  1/2 set the zone  q quits   states: ");
    const struct {
        Look look;
        const char* text;
    } legend[] = {{Look::kStateOne, " 1 "}, {Look::kStateTwo, " 2 "}, {Look::kStateOther, " other "}, {Look::kStateUnknown, " -- not read "}};
    for (const auto& item : legend) column = pieces.Put(1, column, item.text, item.look) + 1;

    const int columns = GridColumnsFor(width);
    const int zones = static_cast<int>(screen.values.size());
    int row = kGridTop;
    for (int zone = 0; zone < zones; ++zone) {
        row = kGridTop + zone / columns;
        if (row >= height) break;
        const auto& value = screen.values[static_cast<std::size_t>(zone)];
        char cell[32];
        std::snprintf(cell, sizeof cell, "%03d:%s", zone + 1, value ? std::to_string(*value).c_str() : "--");
        const bool selected = zone == screen.selected;
        const int left = (zone % columns) * kCellWidth;
        pieces.Put(row, left, selected ? "[" : " ");
        const int right = pieces.Put(row, left + 1, cell, LookFor(value), selected);
        pieces.Put(row, right, selected ? "]" : " ");
    }
    row = (zones == 0 ? kGridTop : row + 1) + 1;
    pieces.Put(row++, 0, screen.status);
    ++row;
    pieces.Put(row++, 0, "panel events and failures (driver log):", Look::kBold);
    const int room = std::max(0, height - row);
    const std::size_t shown = std::min(screen.events.size(), static_cast<std::size_t>(room));
    for (std::size_t i = screen.events.size() - shown; i < screen.events.size(); ++i) pieces.Put(row++, 0, screen.events[i]);
    return pieces.list;
}

}  // namespace kesmzn::tool
