/*
 * Measures what a thread spends between Begin and End: wall time, thread CPU time, user and system
 * time, voluntary context switches and, when a perf tracepoint counter on raw_syscalls sys_enter
 * can be opened, system calls. Begin opens that counter into a per-thread slot, and End reads and
 * closes it, so each Begin must be paired with an End on the same thread. Cost subtracts the
 * probes' own cost, which is measured once per thread from empty Begin/End stretches.
 * BareWaitCpuUs and BareWaitsLike give the CPU time that plain sleeps cost, so callers can take it
 * off.
 */
#include "probes.h"

#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace kesmzn::bench {

namespace {

bool countingOff = false;
// One counter per thread; Begin closes any one that was left open before opening the next.
thread_local int activeCounter = -1;

std::int64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Tries the newer tracefs mount first, then the debugfs one; the lambda runs once, and the result
// is -1 when neither can be read.
std::int64_t TracepointId() {
    static const std::int64_t id = [] {
        for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                                 "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
            std::ifstream in(path);
            std::int64_t value = -1;
            if (in >> value) return value;
        }
        return std::int64_t{-1};
    }();
    return id;
}

// The pid argument 0 means the calling thread and cpu -1 counts on any CPU; the result is -1 when
// counting is off, no id was found, or the perf call fails.
int OpenCounter(pid_t tid) {
    const std::int64_t id = TracepointId();
    if (countingOff || id < 0) return -1;
    perf_event_attr attributes{};
    attributes.type = PERF_TYPE_TRACEPOINT;
    attributes.size = sizeof attributes;
    attributes.config = static_cast<std::uint64_t>(id);
    return static_cast<int>(syscall(SYS_perf_event_open, &attributes, tid, -1, -1, 0));
}

void FillUsage(ThreadMark& mark) {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    mark.userUs = static_cast<std::int64_t>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
    mark.systemUs = static_cast<std::int64_t>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
    // Each blocking wait adds one voluntary context switch, so this counts the waits.
    mark.waits = usage.ru_nvcsw;
}

ThreadCost RawCost(const ThreadMark& begin, const ThreadMark& end) {
    ThreadCost cost{};
    cost.wallMs = static_cast<double>(end.wallNs - begin.wallNs) / 1e6;
    cost.cpuUs = static_cast<double>(end.cpuNs - begin.cpuNs) / 1e3;
    cost.userUs = static_cast<double>(end.userUs - begin.userUs);
    cost.systemUs = static_cast<double>(end.systemUs - begin.systemUs);
    cost.waits = static_cast<double>(end.waits - begin.waits);
    // -1 when either mark had no counter, so a missing count is never read as zero calls.
    cost.syscalls = begin.syscalls < 0 || end.syscalls < 0 ? -1.0 : static_cast<double>(end.syscalls - begin.syscalls);
    return cost;
}

// What the probes themselves cost between Begin and End, from empty stretches (medians).
struct ProbeCost {
    double cpuUs;
    double syscalls;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value; the vector must not be empty.
    return values[values.size() / 2];
}

// CPU time is sampled with counting off and system calls with counting on, as the measured
// iterations alternate them; with 51 samples the median is the 26th.
ProbeCost EmptyStretch() {
    std::vector<double> cpu;
    std::vector<double> calls;
    for (int i = 0; i < 51; ++i) {
        const ThreadMark begin = Begin(false);
        cpu.push_back(RawCost(begin, End()).cpuUs);
    }
    for (int i = 0; i < 51; ++i) {
        const ThreadMark begin = Begin(true);
        calls.push_back(RawCost(begin, End()).syscalls);
    }
    return {Median(cpu), Median(calls)};
}

}  // namespace

std::int64_t ReadCounter(int fd) {
    if (fd < 0) return -1;
    std::uint64_t value = 0;
    if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return -1;
    return static_cast<std::int64_t>(value);
}

void DisableSyscallCounting() { countingOff = true; }

// Tested once by opening and closing a counter and then cached, so DisableSyscallCounting has
// effect only before the first call.
bool SyscallCounting() {
    static const bool available = [] {
        const int fd = OpenCounter(0);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }();
    return available;
}

// Counter and rusage are read first and the clocks last, and End reads them in the reverse order,
// so most of the probes' own cost falls outside the timed interval.
ThreadMark Begin(bool countSyscalls) {
    if (activeCounter >= 0) close(activeCounter);
    activeCounter = countSyscalls ? OpenCounter(0) : -1;
    ThreadMark mark{};
    mark.syscalls = ReadCounter(activeCounter);
    FillUsage(mark);
    mark.cpuNs = ClockNs(CLOCK_THREAD_CPUTIME_ID);
    mark.wallNs = ClockNs(CLOCK_MONOTONIC);
    return mark;
}

ThreadMark End() {
    ThreadMark mark{};
    mark.wallNs = ClockNs(CLOCK_MONOTONIC);
    mark.cpuNs = ClockNs(CLOCK_THREAD_CPUTIME_ID);
    FillUsage(mark);
    mark.syscalls = ReadCounter(activeCounter);
    if (activeCounter >= 0) close(activeCounter);
    activeCounter = -1;
    return mark;
}

ThreadCost Cost(const ThreadMark& begin, const ThreadMark& end) {
    // Computed on the first Cost call of each thread; the clamps keep noise from giving negative
    // costs.
    thread_local const ProbeCost probes = EmptyStretch();
    ThreadCost cost = RawCost(begin, end);
    cost.cpuUs = std::max(0.0, cost.cpuUs - probes.cpuUs);
    if (cost.syscalls >= 0) cost.syscalls = std::max(0.0, cost.syscalls - probes.syscalls);
    return cost;
}

double BareWaitCpuUs(double ms) {
    const ThreadMark begin = Begin(false);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
    return Cost(begin, End()).cpuUs;
}

double BareWaitsLike(const ThreadCost& cost) {
    // The mean wait length is taken as wall time over waits: 50 ms with 5 waits gives 10 ms waits
    // and 100/10 = 10 samples, clamped to 1 through 20.
    const double waitMs = cost.wallMs / std::max(1.0, cost.waits);
    const int samples = std::clamp(static_cast<int>(100.0 / waitMs), 1, 20);
    std::vector<double> bare;
    for (int i = 0; i < samples; ++i) bare.push_back(BareWaitCpuUs(waitMs));
    return Median(bare);
}

// Reads the first field of schedstat, the task's time on the CPU in nanoseconds; the result is -1
// when the file cannot be read.
std::int64_t TaskCpuNs(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::int64_t ns = -1;
    in >> ns;
    return ns;
}

int OpenTaskSyscallCounter(int tid) { return OpenCounter(tid); }

}  // namespace kesmzn::bench
