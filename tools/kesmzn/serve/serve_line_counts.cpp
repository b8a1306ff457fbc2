/*
 * Reads the shared counts in three ways: as a copy taken under their lock, as words for a status
 * line, and as JSON fields.
 */
#include "serve/serve_line_counts.h"

namespace kesmzn::tool::serve {
namespace {

std::string Counted(std::uint64_t count, const char* one, const char* many) {
    // The singular is used only for exactly 1, so 0 reads "0 events".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// A copy is returned so that the caller sees all four counts from the same moment and releases the
// mutex at once.
LineCounts CopyLineCounts(SharedLineCounts& shared) {
    const std::lock_guard lock(shared.mutex);
    return shared.counts;
}

std::string LineCountsText(const LineCounts& counts) {
    return Counted(counts.events, "event", "events") + ", " + Counted(counts.replies, "late reply", "late replies") +
           ", " + Counted(counts.acks, "stray acknowledgement", "stray acknowledgements") + ", " +
           Counted(counts.other, "other line", "other lines");
}

void AddLineCounts(JsonObject& object, const LineCounts& counts) {
    // JsonObject takes signed 64-bit numbers, so each unsigned count is cast.
    const auto number = [](std::uint64_t count) { return static_cast<std::int64_t>(count); };
    object.Add("events", number(counts.events)).Add("lateReplies", number(counts.replies));
    object.Add("strayAcks", number(counts.acks)).Add("otherLines", number(counts.other));
}

}  // namespace kesmzn::tool::serve
