/*
 * Each counting function takes the statistics mutex for just one change, so the panel loop, the
 * MQTT side and the Modbus side can count at the same time without losing an increment.
 * TakeFigures copies every count under that same lock, which means the figures in one snapshot
 * belong to one moment. It adds the line counts and the journal backlog only after releasing it.
 * FiguresJson then turns such a snapshot into the single JSON object for PREFIX/stats.
 */
#include "serve/serve_stats.h"

namespace kesmzn::tool::serve {

void CountPanelRead(SharedStatistics& statistics, bool answered, Clock::time_point start, Clock::time_point end) {
    const std::lock_guard lock(statistics.mutex);
    // The answered flag and the read's start and end are passed on as they are, and CountRead
    // folds them into the shared PollStatistics.
    CountRead(statistics.counts.reads, answered, start, end);
}

void SetReconnects(SharedStatistics& statistics, unsigned long reconnects) {
    const std::lock_guard lock(statistics.mutex);
    // The value is set, not added: the caller hands in the running total, so a repeated call with
    // the same number changes nothing.
    statistics.counts.reads.reconnects = reconnects;
}

void CountWrite(SharedStatistics& statistics, bool done) {
    const std::lock_guard lock(statistics.mutex);
    // The conditional chooses which counter is raised, so each answered request counts once, as
    // done or as refused.
    ++(done ? statistics.counts.writesDone : statistics.counts.writesRefused);
}

void CountJournaledEvent(SharedStatistics& statistics) {
    const std::lock_guard lock(statistics.mutex);
    ++statistics.counts.eventsJournaled;
}

void CountMaster(SharedStatistics& statistics, bool connected) {
    const std::lock_guard lock(statistics.mutex);
    // The count holds the masters connected now only while every false follows a true for the same
    // master, since the field is unsigned.
    if (connected) ++statistics.counts.modbusMasters;
    else --statistics.counts.modbusMasters;
}

GatewayFigures TakeFigures(SharedStatistics& statistics, Clock::time_point now) {
    GatewayFigures figures;
    {
        const std::lock_guard lock(statistics.mutex);
        const GatewayCounts& counts = statistics.counts;
        figures.reads = counts.reads;
        figures.eventsJournaled = counts.eventsJournaled;
        figures.writesDone = counts.writesDone;
        figures.writesRefused = counts.writesRefused;
        figures.modbusMasters = counts.modbusMasters;
        // The uptime is cut to whole seconds: 125.9 s since started gives 125.
        figures.uptime = std::chrono::duration_cast<std::chrono::seconds>(now - statistics.started);
    }
    // On the copy: an outage under way shows in the figures while it lasts, not only once it ends.
    CloseSilentSpan(figures.reads, now);
    // Apart from the lock above: the journal has a lock of its own and may take a moment.
    if (statistics.lineCounts != nullptr) figures.lines = CopyLineCounts(*statistics.lineCounts);
    // The journal callback is empty without MQTT, and eventsWaiting then stays 0.
    if (statistics.journalWaiting) figures.eventsWaiting = statistics.journalWaiting();
    return figures;
}

std::string FiguresJson(const GatewayFigures& figures, const std::string& version, const std::string& time) {
    // JsonObject is handed signed 64-bit numbers, so every unsigned count goes through this
    // conversion.
    const auto number = [](std::uint64_t count) { return static_cast<std::int64_t>(count); };
    JsonObject object;
    AddStatistics(object, figures.reads);
    AddLineCounts(object, figures.lines);
    object.Add("eventsJournaled", number(figures.eventsJournaled)).Add("eventsWaiting", number(figures.eventsWaiting));
    object.Add("writesDone", number(figures.writesDone)).Add("writesRefused", number(figures.writesRefused));
    object.Add("modbusMasters", number(figures.modbusMasters)).Add("uptimeS", static_cast<std::int64_t>(figures.uptime.count()));
    object.Add("version", version).Add("time", time);
    return object.Done();
}

}  // namespace kesmzn::tool::serve
