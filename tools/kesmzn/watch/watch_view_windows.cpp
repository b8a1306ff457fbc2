// The live view on the Windows console, through the console API that every Windows console (and
// Wine's) has: a screen buffer of the view's own, written whole at each draw, and the console's key
// events read without line editing, so that Ctrl-C comes as a key.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "watch/watch_layout.h"
#include "watch/watch_view.h"

namespace kesmzn::tool {
namespace {

// Kept from StartScreen to EndScreen. The input and output handles are the standard ones found at
// start, and inputMode is the input mode to restore. plain holds the starting buffer's attributes,
// or white on black if they cannot be read. colour records whether NO_COLOR allows colour, and
// started makes EndScreen act only once.
struct Console {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;  // the buffer the view was started from, shown again at the end
    HANDLE view = INVALID_HANDLE_VALUE;
    DWORD inputMode = 0;
    WORD plain = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
    bool colour = true;
    bool started = false;
};

Console gConsole;

// The convention at no-color.org: set and not empty means no colour.
bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    return noColour == nullptr || *noColour == '\0';
}

WORD AttributesFor(Look look, bool selected) {
    // The low four bits of plain are its foreground colour. Heading and bold add intensity, so
    // they still stand out without colour.
    WORD foreground = gConsole.plain & 0x0F;
    if (look == Look::kHeading || look == Look::kBold) foreground |= FOREGROUND_INTENSITY;
    if (gConsole.colour) {
        switch (look) {
            case Look::kPlain: case Look::kBold: break;
            case Look::kHeading: foreground = FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY; break;
            case Look::kStateOne: foreground = FOREGROUND_GREEN | FOREGROUND_INTENSITY; break;
            case Look::kStateTwo: foreground = FOREGROUND_RED | FOREGROUND_INTENSITY; break;
            case Look::kStateOther: foreground = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY; break;
            case Look::kStateUnknown: foreground = FOREGROUND_BLUE | FOREGROUND_INTENSITY; break;
        }
    }
    const WORD background = gConsole.plain & 0xF0;
    // Reversed: the foreground becomes the background.
    if (selected) return static_cast<WORD>((foreground << 4) | (background >> 4));
    return static_cast<WORD>(foreground | background);
}

// The visible window's size.
COORD ViewSize() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // Before StartScreen creates the view buffer, this measures the standard output's window, and
    // that is the size StartScreen gives the new buffer.
    const HANDLE shown = gConsole.view != INVALID_HANDLE_VALUE ? gConsole.view : GetStdHandle(STD_OUTPUT_HANDLE);
    // Falls back to 80 by 25 when the console cannot be queried.
    if (!GetConsoleScreenBufferInfo(shown, &info)) return COORD{80, 25};
    // Measures the visible window, not the whole buffer: srWindow Left 0 and Right 119 give a
    // width of 120, even in a taller scrolling buffer.
    const SHORT width = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    const SHORT height = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    return COORD{std::max<SHORT>(width, 1), std::max<SHORT>(height, 1)};
}

int KeyOf(const KEY_EVENT_RECORD& key) {
    switch (key.wVirtualKeyCode) {
        case VK_LEFT: return kKeyLeft;
        case VK_RIGHT: return kKeyRight;
        case VK_UP: return kKeyUp;
        case VK_DOWN: return kKeyDown;
        case VK_HOME: return kKeyHome;
        case VK_END: return kKeyEnd;
        default: break;
    }
    const auto character = static_cast<unsigned char>(key.uChar.AsciiChar);
    // Keys with no character, such as Shift alone, give -1, so NextKey skips them. Ctrl-C comes
    // through as 3, which is kKeyCtrlC.
    return character != 0 ? character : -1;
}

}  // namespace

bool HasTerminal() {
    DWORD mode = 0;
    // False when either handle is redirected, since GetConsoleMode succeeds only on console
    // handles.
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

std::optional<std::string> TerminalUnfitForView() { return std::nullopt; }

bool StartScreen() {
    Console& console = gConsole;
    console.input = GetStdHandle(STD_INPUT_HANDLE);
    console.output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Returns false when input is not a console, before anything has been changed.
    if (!GetConsoleMode(console.input, &console.inputMode)) return false;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console.output, &info)) console.plain = info.wAttributes;
    console.colour = ColourWanted();
    // Measured while the original buffer is still active, so the view buffer matches the visible
    // window and nothing scrolls.
    const COORD size = ViewSize();
    console.view = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (console.view == INVALID_HANDLE_VALUE) return false;
    SetConsoleScreenBufferSize(console.view, size);
    SetConsoleActiveScreenBuffer(console.view);
    CONSOLE_CURSOR_INFO cursor{1, FALSE};
    SetConsoleCursorInfo(console.view, &cursor);
    // No line editing, no echo, and Ctrl-C as a key rather than a signal.
    SetConsoleMode(console.input, ENABLE_EXTENDED_FLAGS);
    // Drops keys typed before the view started, so they do not act on it.
    FlushConsoleInputBuffer(console.input);
    console.started = true;
    return true;
}

void EndScreen() {
    Console& console = gConsole;
    if (!console.started) return;
    console.started = false;
    // Restores the saved input mode and shows the original buffer again, with its text as it was.
    SetConsoleMode(console.input, console.inputMode);
    SetConsoleActiveScreenBuffer(console.output);
    CloseHandle(console.view);
    console.view = INVALID_HANDLE_VALUE;
}

int GridColumns() { return GridColumnsFor(ViewSize().X); }

void DrawScreen(const WatchScreen& screen) {
    const COORD size = ViewSize();
    // The screen is built whole in memory and written in one call, so each draw replaces every
    // cell. Cells that no piece covers stay blank in the plain attributes.
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y));
    for (CHAR_INFO& cell : cells) {
        cell.Char.AsciiChar = ' ';
        cell.Attributes = gConsole.plain;
    }
    for (const Piece& piece : LayOut(screen, size.X, size.Y)) {
        const WORD attributes = AttributesFor(piece.look, piece.selected);
        for (std::size_t i = 0; i < piece.text.size(); ++i) {
            // Cells are in row order: with a width of 80, a piece at row 3, column 18 starts at
            // cell 258.
            CHAR_INFO& cell = cells[static_cast<std::size_t>(piece.row) * static_cast<std::size_t>(size.X) +
                                    static_cast<std::size_t>(piece.column) + i];
            cell.Char.AsciiChar = piece.text[i];
            cell.Attributes = attributes;
        }
    }
    SMALL_RECT area{0, 0, static_cast<SHORT>(size.X - 1), static_cast<SHORT>(size.Y - 1)};
    WriteConsoleOutputA(gConsole.view, cells.data(), size, COORD{0, 0}, &area);
}

int NextKey(int timeoutMs) {
    // The deadline is fixed once, so skipped key-ups, mouse or resize events do not lengthen the
    // wait. With 500 ms and a key-up after 200 ms, the next wait is 300 ms.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(0, timeoutMs));
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        // A timeout or a failed wait gives -1.
        if (WaitForSingleObject(gConsole.input, wait) != WAIT_OBJECT_0) return -1;
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputA(gConsole.input, &record, 1, &read) || read == 0) return -1;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        if (const int key = KeyOf(record.Event.KeyEvent); key >= 0) return key;
    }
}

}  // namespace kesmzn::tool
