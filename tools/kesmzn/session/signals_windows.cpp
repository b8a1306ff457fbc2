// Ctrl-C, Ctrl-Break and the console's closing reach a console program as control events, on a
// thread of their own that the system starts for the handler.
#include <windows.h>

#include <cstdio>
#include <string>

#include "port/name_for_driver.h"
#include "session/driver_log.h"
#include "session/embedded_panel.h"
#include "session/log_files.h"
#include "session/signals.h"
#include "text/exit_status.h"
#include "text/time_text.h"

namespace kesmzn::tool {
namespace {

HANDLE gStopEvent = nullptr;
char gLastWords[512];
volatile LONG gLastWordsLength = 0;
constexpr std::size_t kWidestWipe = 256;
char gBlanks[kWidestWipe + 1];  // a carriage return and blanks, filled before a wipe is asked for
volatile LONG gWipeColumns = 0;

void WipeLine() {
    const LONG columns = gWipeColumns;
    if (columns == 0) return;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), gBlanks, static_cast<DWORD>(columns + 1), &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), gBlanks, 1, &written, nullptr);
}

volatile LONG gLogFd = -1;
char gLogStep[512];
volatile LONG gLogStepLength = 0;

BOOL WINAPI EndNow(DWORD) {
    WipeLine();
    if (const LONG length = gLastWordsLength; length > 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), gLastWords, static_cast<DWORD>(length), &written, nullptr);
    }
    // The handler runs on a thread of its own, where the usual calls are safe.
    if (const LONG fd = gLogFd; fd >= 0) {
        std::string lines;
        if (const LONG length = gLogStepLength; length > 0) {
            lines += NowText() + " [kesmzn] " + std::string(gLogStep, static_cast<std::size_t>(length)) + "\n";
        }
        lines += NowText() + " [kesmzn] exit status " + std::to_string(kExitInterrupted) + "\n";
        WriteLogText(static_cast<int>(fd), lines);
    }
    RemoveEmbeddedPanelFilesNow();
    RemovePrivateLinkFilesNow();
    RemovePrivateLogNow();
    ExitProcess(kExitInterrupted);
}

BOOL WINAPI Collect(DWORD) {
    SetEvent(gStopEvent);
    return TRUE;  // handled: the process goes on and ends in order
}

}  // namespace

void EndAtOnceOnSignals() { SetConsoleCtrlHandler(EndNow, TRUE); }

void EndProcessNow(int status) {
    LogRunEnd(status);
    std::fflush(stdout);
    std::fflush(stderr);
    RemoveEmbeddedPanelFilesNow();
    RemovePrivateLinkFilesNow();
    RemovePrivateLogNow();
    ExitProcess(static_cast<UINT>(status));
}

void SayIfInterrupted(const std::string& line) {
    InterlockedExchange(&gLastWordsLength, 0);  // the handler's thread never sees a line half copied
    const std::size_t length = line.size() < sizeof gLastWords ? line.size() : sizeof gLastWords;
    CopyMemory(gLastWords, line.data(), length);
    InterlockedExchange(&gLastWordsLength, static_cast<LONG>(length));
}

void SetLogForInterruption(int fd) { InterlockedExchange(&gLogFd, static_cast<LONG>(fd)); }

void LogStepIfInterrupted(const std::string& line) {
    InterlockedExchange(&gLogStepLength, 0);  // the handler's thread never sees a line half copied
    const std::size_t length = line.size() < sizeof gLogStep ? line.size() : sizeof gLogStep;
    CopyMemory(gLogStep, line.data(), length);
    InterlockedExchange(&gLogStepLength, static_cast<LONG>(length));
}

void WipeIfInterrupted(std::size_t columns) {
    gBlanks[0] = '\r';
    FillMemory(gBlanks + 1, kWidestWipe, ' ');
    InterlockedExchange(&gWipeColumns, static_cast<LONG>(columns < kWidestWipe ? columns : kWidestWipe));
}

void CollectSignals() {
    gStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (gStopEvent != nullptr) SetConsoleCtrlHandler(Collect, TRUE);
}

bool StopRequested(std::chrono::milliseconds wait) {
    if (gStopEvent == nullptr) {
        if (wait.count() > 0) Sleep(static_cast<DWORD>(wait.count()));
        return false;
    }
    return WaitForSingleObject(gStopEvent, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

// No hang-up signal on Windows: closing the console ends the program like Ctrl-C.
void KeepHangUpApart() {}

bool HangUpRequested() { return false; }

}  // namespace kesmzn::tool
