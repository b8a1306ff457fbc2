#include "session/signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port/name_for_driver.h"
#include "session/embedded_panel.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

bool gStopped = false;
char gLastWords[512];
volatile sig_atomic_t gLastWordsLength = 0;
constexpr std::size_t kWidestWipe = 256;
volatile sig_atomic_t gWipeColumns = 0;
bool gHangUpApart = false;
bool gHangUpPending = false;

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

char gBlanks[kWidestWipe + 1];  // a carriage return and blanks, filled before a wipe is asked for

void WipeLine() {
    const auto columns = static_cast<std::size_t>(gWipeColumns);
    if (columns == 0) return;
    (void)!write(STDERR_FILENO, gBlanks, columns + 1);
    (void)!write(STDERR_FILENO, gBlanks, 1);
}

void EndNow(int) {
    WipeLine();
    if (gLastWordsLength > 0) (void)!write(STDERR_FILENO, gLastWords, static_cast<std::size_t>(gLastWordsLength));
    RemoveEmbeddedPanelFilesNow();
    RemovePrivateLinkFilesNow();
    _exit(kExitInterrupted);
}

}  // namespace

void EndAtOnceOnSignals() {
    struct sigaction action {};
    action.sa_handler = EndNow;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void EndProcessNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    RemoveEmbeddedPanelFilesNow();
    RemovePrivateLinkFilesNow();
    _exit(status);
}

void SayIfInterrupted(const std::string& line) {
    gLastWordsLength = 0;  // the handler never sees a line half copied
    const std::size_t length = std::min(line.size(), sizeof gLastWords);
    std::memcpy(gLastWords, line.data(), length);
    gLastWordsLength = static_cast<sig_atomic_t>(length);
}

void WipeIfInterrupted(std::size_t columns) {
    gBlanks[0] = '\r';
    std::memset(gBlanks + 1, ' ', kWidestWipe);
    gWipeColumns = static_cast<sig_atomic_t>(std::min(columns, kWidestWipe));
}

void CollectSignals() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool StopRequested(std::chrono::milliseconds wait) {
    if (gStopped) return true;
    const sigset_t signals = StopSignals();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        const auto ns = left.count() > 0 ? left.count() : 0;
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        const int signal = sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGHUP && gHangUpApart) {
            gHangUpPending = true;
            continue;  // the wait goes on for the time left
        }
        if (signal > 0) {
            gStopped = true;
            return true;
        }
        if (errno != EINTR || ns == 0) return false;
    }
}

void KeepHangUpApart() { gHangUpApart = true; }

bool HangUpRequested() {
    StopRequested();  // takes a hang-up that waits; a stop that waits is kept for the next StopRequested
    const bool pending = gHangUpPending;
    gHangUpPending = false;
    return pending;
}

}  // namespace kesmzn::tool
