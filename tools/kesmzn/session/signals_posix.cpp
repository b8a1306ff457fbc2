/*
 * Ends the process on SIGINT, SIGTERM or SIGHUP from a handler that calls only write,
 * clock_gettime and _exit: it wipes the progress line, writes the step's last words to standard
 * error, appends the dated step line and "exit status 130" to the --log file, removes the
 * simulated panel's and private link files, and exits with 130. The words, the log step and the
 * wipe width are copied into static buffers ahead of time, with the length set to zero first and
 * the new length set last, so the handler reads a whole line or nothing. Commands that end in
 * order block the signals instead and take them with sigtimedwait in StopRequested.
 */
#include "session/signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port/name_for_driver.h"
#include "session/driver_log.h"
#include "session/embedded_panel.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

// Set once a stop signal is taken, so every later StopRequested returns true without waiting; the
// handler never touches it.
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

// Writes columns + 1 bytes and then '\r' again: with 40 columns, that is '\r', 40 blanks and '\r',
// so the last words begin at column one over a blanked line.
void WipeLine() {
    const auto columns = static_cast<std::size_t>(gWipeColumns);
    if (columns == 0) return;
    (void)!write(STDERR_FILENO, gBlanks, columns + 1);
    (void)!write(STDERR_FILENO, gBlanks, 1);
}

int gLogFd = -1;
char gLogStep[512];
volatile sig_atomic_t gLogStepLength = 0;
long gUtcOffset = 0;  // seconds east of UTC, taken outside the handler (localtime_r is no signal-safe call)

// tm_gmtoff includes summer time, so the offset is the one in force when it is noted; if
// localtime_r fails, the previous value stays.
void NoteUtcOffset() {
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) gUtcOffset = local.tm_gmtoff;
}

// Digits into text at *at, zero-padded to width.
void PutNumber(char* text, std::size_t& at, long value, int width) {
    // Fills the digits from the last one back, so a value longer than width keeps only its low
    // digits: 12345 at width 4 gives 2345.
    for (int i = width - 1; i >= 0; --i) {
        text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    at += static_cast<std::size_t>(width);
}

// "2024-05-01 08:12:01.234 [kesmzn] " for now, local time, with signal-safe calls only. The date from
// the day count: H. Hinnant's civil_from_days.
std::size_t DatedStart(char* text) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = static_cast<long long>(now.tv_sec) + gUtcOffset;
    long long days = seconds / 86400;
    long long ofDay = seconds % 86400;
    // % keeps the sign of seconds, so a local time before 1970 gives a negative ofDay that is
    // moved into the day before: -1 becomes day -1 at 86399.
    if (ofDay < 0) {
        ofDay += 86400;
        --days;
    }
    days += 719468;
    // For negative day counts this rounds toward minus infinity, where plain integer division
    // would truncate toward zero.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    // Months are counted from March, so shifted 10 and 11 are January and February, which fall in
    // the next calendar year, as year then adds.
    const long long month = shifted < 10 ? shifted + 3 : shifted - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    std::size_t at = 0;
    PutNumber(text, at, static_cast<long>(year), 4);
    text[at++] = '-';
    PutNumber(text, at, static_cast<long>(month), 2);
    text[at++] = '-';
    PutNumber(text, at, static_cast<long>(day), 2);
    text[at++] = ' ';
    PutNumber(text, at, static_cast<long>(ofDay / 3600), 2);
    text[at++] = ':';
    PutNumber(text, at, static_cast<long>(ofDay / 60 % 60), 2);
    text[at++] = ':';
    PutNumber(text, at, static_cast<long>(ofDay % 60), 2);
    text[at++] = '.';
    PutNumber(text, at, now.tv_nsec / 1000000, 3);
    constexpr char kMark[] = " [kesmzn] ";
    std::memcpy(text + at, kMark, sizeof kMark - 1);
    return at + sizeof kMark - 1;
}

void LogLine(const char* words, std::size_t length) {
    // The 33-byte dated start, at most 512 bytes of words and the newline fit in these 576 bytes.
    char line[sizeof gLogStep + 64];
    std::size_t at = DatedStart(line);
    std::memcpy(line + at, words, length);
    at += length;
    line[at++] = '\n';
    (void)!write(gLogFd, line, at);
}

// Every stop signal ends the same way. The wipe comes first so that the last words start a line;
// _exit then runs no exit handlers or destructors.
void EndNow(int) {
    WipeLine();
    if (gLastWordsLength > 0) (void)!write(STDERR_FILENO, gLastWords, static_cast<std::size_t>(gLastWordsLength));
    if (gLogFd >= 0) {
        if (gLogStepLength > 0) LogLine(gLogStep, static_cast<std::size_t>(gLogStepLength));
        static_assert(kExitInterrupted == 130, "the line below names the status");
        constexpr char kEnd[] = "exit status 130";
        LogLine(kEnd, sizeof kEnd - 1);
    }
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
    // Unlike the handler, this may call LogRunEnd and fflush, so buffered output and the run's end
    // reach their files before _exit skips every destructor.
    LogRunEnd(status);
    std::fflush(stdout);
    std::fflush(stderr);
    RemoveEmbeddedPanelFilesNow();
    RemovePrivateLinkFilesNow();
    _exit(status);
}

void SayIfInterrupted(const std::string& line) {
    gLastWordsLength = 0;  // the handler never sees a line half copied
    // Longer lines are cut at 512 bytes; no NUL is stored, because the handler writes by length.
    const std::size_t length = std::min(line.size(), sizeof gLastWords);
    std::memcpy(gLastWords, line.data(), length);
    gLastWordsLength = static_cast<sig_atomic_t>(length);
}

void SetLogForInterruption(int fd) {
    NoteUtcOffset();
    gLogFd = fd;
}

void LogStepIfInterrupted(const std::string& line) {
    NoteUtcOffset();  // near the time the line may be written: a change of summer time since is taken
    gLogStepLength = 0;
    const std::size_t length = std::min(line.size(), sizeof gLogStep);
    std::memcpy(gLogStep, line.data(), length);
    gLogStepLength = static_cast<sig_atomic_t>(length);
}

void WipeIfInterrupted(std::size_t columns) {
    // The blanks are filled here, outside the handler, each time a width is set; widths above 256
    // are held at 256.
    gBlanks[0] = '\r';
    std::memset(gBlanks + 1, ' ', kWidestWipe);
    gWipeColumns = static_cast<sig_atomic_t>(std::min(columns, kWidestWipe));
}

void CollectSignals() {
    const sigset_t signals = StopSignals();
    // This blocks the signals for the calling thread only; threads started later inherit the mask,
    // so the signals stay pending until sigtimedwait takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool StopRequested(std::chrono::milliseconds wait) {
    if (gStopped) return true;
    const sigset_t signals = StopSignals();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The timeout is recomputed from the deadline on every pass, so a set-apart hang-up or an
        // EINTR does not lengthen the whole wait; once the deadline has passed, the timeout is
        // zero and the call only polls.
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
        // A timeout returns -1 with EAGAIN, which ends the wait; only EINTR with time left loops
        // again.
        if (errno != EINTR || ns == 0) return false;
    }
}

void KeepHangUpApart() { gHangUpApart = true; }

bool HangUpRequested() {
    StopRequested();  // takes a hang-up that waits; a stop that waits is kept for the next StopRequested
    // Several hang-ups taken since the last call leave a single flag, so they are reported once.
    const bool pending = gHangUpPending;
    gHangUpPending = false;
    return pending;
}

}  // namespace kesmzn::tool
