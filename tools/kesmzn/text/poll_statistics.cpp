/*
 * Keeps the counters of a poll run and renders them as text lines or as JSON fields. CountRead is
 * called once per read, and AddAttempts once per read where the driver's attempts are known.
 * CountRead opens a span without an answer at the first failed read and closes it at the next
 * answer. A span still open at the end is not counted until CloseSilentSpan is called, so that
 * call belongs before StatisticsText or AddStatistics.
 */
#include "text/poll_statistics.h"

#include <algorithm>
#include <cstdio>

#include "text/json.h"

namespace kesmzn::tool {
namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

double Ms(PollStatistics::Clock::duration span) { return Milliseconds(span).count(); }

// One decimal: "50.3".
std::string Tenths(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Truncates to whole milliseconds, so 3.5004 s gives 3500.
std::int64_t WholeMs(PollStatistics::Clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

}  // namespace

std::optional<ResponseTimes> ResponseTimesMs(const PollStatistics& statistics) {
    // Without an answer there is nothing to divide by, and fastest still holds its starting value
    // of max().
    if (statistics.answered == 0) return std::nullopt;
    return ResponseTimes{Ms(statistics.fastest), Ms(statistics.answering) / static_cast<double>(statistics.answered),
                         Ms(statistics.slowest)};
}

void CountRead(PollStatistics& statistics, bool answered, PollStatistics::Clock::time_point start,
               PollStatistics::Clock::time_point end) {
    ++statistics.sent;
    if (!answered) {
        ++statistics.failed;
        // Only the first failed read of a run of failures sets the start, so the span runs from
        // that read's beginning.
        if (!statistics.silentSince) statistics.silentSince = start;
        return;
    }
    ++statistics.answered;
    const auto took = end - start;
    statistics.fastest = std::min(statistics.fastest, took);
    statistics.slowest = std::max(statistics.slowest, took);
    statistics.answering += took;
    // The span ends when this answering read ends: a failure beginning at 10 s and an answer
    // ending at 13.5 s add 3.5 s.
    CloseSilentSpan(statistics, end);
}

void AddAttempts(PollStatistics& statistics, int attempts) {
    // This is set before the check, so a read with zero attempts still makes the attempts line and
    // fields appear.
    statistics.countsAttempts = true;
    if (attempts <= 0) return;
    statistics.attempts += static_cast<unsigned long>(attempts);
    // Three attempts add 3 to attempts and 2 to retries.
    statistics.retries += static_cast<unsigned long>(attempts - 1);
}

void CloseSilentSpan(PollStatistics& statistics, PollStatistics::Clock::time_point now) {
    if (!statistics.silentSince) return;
    const auto span = now - *statistics.silentSince;
    statistics.withoutAnswer += span;
    statistics.longestWithoutAnswer = std::max(statistics.longestWithoutAnswer, span);
    statistics.silentSince.reset();
}

std::string StatisticsText(const PollStatistics& statistics) {
    const double failedShare =
        statistics.sent == 0 ? 0.0 : 100.0 * static_cast<double>(statistics.failed) / static_cast<double>(statistics.sent);
    std::string text = std::to_string(statistics.sent) + " reads sent, " + std::to_string(statistics.answered) +
                       " answered, " + std::to_string(statistics.failed) + " failed (" + Tenths(failedShare) +
                       "% failed)\n";
    if (statistics.countsAttempts) {
        text += std::to_string(statistics.attempts) + (statistics.attempts == 1 ? " attempt, " : " attempts, ") +
                std::to_string(statistics.retries) + (statistics.retries == 1 ? " of them a retry\n" : " of them retries\n");
    }
    if (const auto times = ResponseTimesMs(statistics)) {
        text += "response time min/avg/max " + Tenths(times->fastestMs) + "/" + Tenths(times->averageMs) + "/" +
                Tenths(times->slowestMs) + " ms\n";
    } else {
        text += "response time: no read was answered\n";
    }
    text += std::to_string(statistics.reconnects) + (statistics.reconnects == 1 ? " reconnect, " : " reconnects, ");
    if (statistics.withoutAnswer == PollStatistics::Clock::duration::zero()) {
        text += "never without an answer\n";
    } else {
        // Milliseconds divided by 1000 give seconds with one decimal: 3500 ms prints as 3.5 s.
        text += Tenths(Ms(statistics.withoutAnswer) / 1000.0) + " s without an answer (longest " +
                Tenths(Ms(statistics.longestWithoutAnswer) / 1000.0) + " s)\n";
    }
    return text;
}

std::string StatisticsJson(const PollStatistics& statistics) {
    JsonObject object;
    AddStatistics(object, statistics);
    return object.Done();
}

void AddStatistics(JsonObject& object, const PollStatistics& statistics) {
    object.Add("sent", static_cast<std::int64_t>(statistics.sent))
        .Add("answered", static_cast<std::int64_t>(statistics.answered))
        .Add("failed", static_cast<std::int64_t>(statistics.failed));
    if (statistics.countsAttempts) {
        object.Add("attempts", static_cast<std::int64_t>(statistics.attempts))
            .Add("retries", static_cast<std::int64_t>(statistics.retries));
    }
    if (const auto times = ResponseTimesMs(statistics)) {
        JsonObject response;
        // AddRaw puts the one-decimal text in as a JSON number, so 61 ms is written as 61.0.
        response.AddRaw("min", Tenths(times->fastestMs)).AddRaw("avg", Tenths(times->averageMs));
        response.AddRaw("max", Tenths(times->slowestMs));
        object.AddRaw("responseMs", response.Done());
    } else {
        // responseMs is written as null, not left out, when nothing was answered, so the key is
        // always present.
        object.AddNull("responseMs");
    }
    object.Add("reconnects", static_cast<std::int64_t>(statistics.reconnects))
        .Add("withoutAnswerMs", WholeMs(statistics.withoutAnswer))
        .Add("longestWithoutAnswerMs", WholeMs(statistics.longestWithoutAnswer));
}

}  // namespace kesmzn::tool
