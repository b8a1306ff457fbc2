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

double AverageMs(const PollStatistics& statistics) {
    return Ms(statistics.answering) / static_cast<double>(statistics.answered);
}

std::int64_t WholeMs(PollStatistics::Clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

}  // namespace

void CountRead(PollStatistics& statistics, bool answered, PollStatistics::Clock::time_point start,
               PollStatistics::Clock::time_point end) {
    ++statistics.sent;
    if (!answered) {
        ++statistics.failed;
        if (!statistics.silentSince) statistics.silentSince = start;
        return;
    }
    ++statistics.answered;
    const auto took = end - start;
    statistics.fastest = std::min(statistics.fastest, took);
    statistics.slowest = std::max(statistics.slowest, took);
    statistics.answering += took;
    CloseSilentSpan(statistics, end);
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
    if (statistics.answered == 0) {
        text += "response time: no read was answered\n";
    } else {
        text += "response time min/avg/max " + Tenths(Ms(statistics.fastest)) + "/" +
                Tenths(AverageMs(statistics)) + "/" + Tenths(Ms(statistics.slowest)) + " ms\n";
    }
    text += std::to_string(statistics.reconnects) + (statistics.reconnects == 1 ? " reconnect, " : " reconnects, ");
    if (statistics.withoutAnswer == PollStatistics::Clock::duration::zero()) {
        text += "never without an answer\n";
    } else {
        text += Tenths(Ms(statistics.withoutAnswer) / 1000.0) + " s without an answer (longest " +
                Tenths(Ms(statistics.longestWithoutAnswer) / 1000.0) + " s)\n";
    }
    return text;
}

std::string StatisticsJson(const PollStatistics& statistics) {
    JsonObject object;
    object.Add("sent", static_cast<std::int64_t>(statistics.sent))
        .Add("answered", static_cast<std::int64_t>(statistics.answered))
        .Add("failed", static_cast<std::int64_t>(statistics.failed));
    if (statistics.answered == 0) {
        object.AddNull("responseMs");
    } else {
        JsonObject response;
        response.AddRaw("min", Tenths(Ms(statistics.fastest)))
            .AddRaw("avg", Tenths(AverageMs(statistics)))
            .AddRaw("max", Tenths(Ms(statistics.slowest)));
        object.AddRaw("responseMs", response.Done());
    }
    object.Add("reconnects", static_cast<std::int64_t>(statistics.reconnects))
        .Add("withoutAnswerMs", WholeMs(statistics.withoutAnswer))
        .Add("longestWithoutAnswerMs", WholeMs(statistics.longestWithoutAnswer));
    return object.Done();
}

}  // namespace kesmzn::tool
