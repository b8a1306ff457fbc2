/*
 * The AddRow overloads and AddReferenceRow collect rows into four lists, and PrintTables writes
 * each non-empty list as a Markdown table to stdout. Driver and reference rows share one layout,
 * and when both exist PrintComparison pairs them by line and exchange name. Negative figures mean
 * "not counted" and print as "-".
 */
#include "tables.h"

#include <cstdio>
#include <vector>

namespace kesmzn::bench {

namespace {
// Above this median wait count, the estimate less waits is hidden and the comparison falls back to
// whole CPU time.
constexpr double kMostWaitsEstimated = 5;

std::vector<ExchangeRow> exchangeRows;
std::vector<ExchangeRow> referenceRows;
std::vector<ManyRow> manyRows;
std::vector<IdleRow> idleRows;

// A negative value means not counted; any other value prints rounded to whole calls.
std::string Calls(double calls) {
    if (calls < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", calls);
    return text;
}

// With hundreds of short waits the estimate is smaller than its own error: not shown.
std::string LessWaits(const ExchangeRow& r) {
    // A median of 6 waits prints "-", while 5 still prints the estimate.
    if (r.waits > kMostWaitsEstimated) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", r.cpuLessWaitsUs.median);
    return text;
}

void PrintExchangeTable(const std::vector<ExchangeRow>& rows) {
    std::printf("| line | exchange | bytes out/in | n | median ms | p10-p90 ms | floor ms | overhead ms | CPU us | waits | CPU us less waits | syscalls | syscalls/byte in |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const ExchangeRow& r : rows) {
        // The per-byte figure needs both bytes received and counted calls; for example, 40 calls
        // for 16 bytes gives 2.50.
        const double perByte = r.bytesIn > 0 && r.syscalls.median >= 0 ? r.syscalls.median / static_cast<double>(r.bytesIn) : -1;
        char perByteText[32] = "-";
        if (perByte >= 0) std::snprintf(perByteText, sizeof perByteText, "%.2f", perByte);
        std::printf("| %s | %s | %zu/%zu | %d | %.2f | %.2f-%.2f | %.2f | %.2f | %.0f | %.0f | %s | %s | %s |\n",
                    r.line.c_str(), r.exchange.c_str(), r.bytesOut, r.bytesIn, r.samples, r.wallMs.median, r.wallMs.p10,
                    r.wallMs.p90, r.floorMs, r.overheadMs.median, r.cpuUs.median, r.waits, LessWaits(r).c_str(),
                    Calls(r.syscalls.median).c_str(), perByteText);
    }
}

// Each driver row beside the reference row of its line that asks for as much: the 255-zone block read
// beside the 125-register read (the most one request carries), every other exchange beside the single
// register. The difference takes the driver's CPU less its waits against the client's whole CPU time,
// as the target reads; where the estimate is not shown, the driver's whole CPU time (marked *).
void PrintComparison() {
    std::printf("\n### The driver beside the reference (CPU per exchange, medians, same run)\n\n");
    std::printf("| line | exchange | CPU us | CPU us less waits | libmodbus | CPU us | CPU us less waits | driver - libmodbus us |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    bool marked = false;
    for (const ExchangeRow& d : exchangeRows) {
        // Only an exchange named exactly "block read 255" is paired with the block reference.
        const char* wanted = d.exchange == "block read 255" ? kReferenceBlock : kReferenceSingle;
        const ExchangeRow* reference = nullptr;
        for (const ExchangeRow& r : referenceRows) {
            // No break: if several reference rows match, the last one recorded is used.
            if (r.line == d.line && r.exchange == wanted) reference = &r;
        }
        // A driver row with no matching reference row is left out of this table.
        if (reference == nullptr) continue;
        char difference[32];
        // This uses the same threshold as LessWaits, so the difference uses the estimate exactly
        // where that column shows one; 140 against 90 prints "+50".
        if (d.waits <= kMostWaitsEstimated) {
            std::snprintf(difference, sizeof difference, "%+.0f", d.cpuLessWaitsUs.median - reference->cpuUs.median);
        } else {
            std::snprintf(difference, sizeof difference, "%+.0f*", d.cpuUs.median - reference->cpuUs.median);
            // A note under the table then explains the asterisk.
            marked = true;
        }
        std::printf("| %s | %s | %.0f | %s | %s | %.0f | %s | %s |\n", d.line.c_str(), d.exchange.c_str(), d.cpuUs.median,
                    LessWaits(d).c_str(), reference->exchange.c_str(), reference->cpuUs.median, LessWaits(*reference).c_str(),
                    difference);
    }
    if (marked) std::printf("\n* the driver's CPU time with its waits: the estimate less waits is not shown for that row.\n");
}
}  // namespace

// Rows print in the order they were added.
void AddRow(const ExchangeRow& row) { exchangeRows.push_back(row); }
void AddReferenceRow(const ExchangeRow& row) { referenceRows.push_back(row); }
void AddRow(const ManyRow& row) { manyRows.push_back(row); }
void AddRow(const IdleRow& row) { idleRows.push_back(row); }

void PrintTables() {
    if (!exchangeRows.empty()) {
        std::printf("\n### Each exchange, one instance\n\n");
        PrintExchangeTable(exchangeRows);
        std::printf("\nCPU time of one bare wait of the same mean length, meanwhile (us, median per row):");
        for (const ExchangeRow& r : exchangeRows) std::printf(" %.0f", r.bareWaitUs);
        std::printf("\n");
    }
    if (!referenceRows.empty()) {
        std::printf("\n### Reference: a libmodbus RTU client, one server, holding registers\n\n");
        PrintExchangeTable(referenceRows);
        std::printf("\nCPU time of one bare wait of the same mean length, meanwhile (us, median per row):");
        for (const ExchangeRow& r : referenceRows) std::printf(" %.0f", r.bareWaitUs);
        std::printf("\n");
    }
    // The comparison needs both kinds of rows.
    if (!exchangeRows.empty() && !referenceRows.empty()) PrintComparison();
    if (!manyRows.empty()) {
        std::printf("\n### Instances polling at once (zone reads, one panel each)\n\n");
        std::printf("| line | instances | exchanges | failed | median ms | p10-p90 ms | floor ms | vs lone | CPU us per exchange |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        for (const ManyRow& r : manyRows) {
            char ratio[32] = "-";
            // An 11 ms median against a 10 ms lone run prints "+10.0%"; a loneMedianMs of 0 leaves
            // "-".
            if (r.loneMedianMs > 0) std::snprintf(ratio, sizeof ratio, "%+.1f%%", (r.wallMs.median / r.loneMedianMs - 1.0) * 100.0);
            std::printf("| %s | %d | %d | %d | %.2f | %.2f-%.2f | %.2f | %s | %.0f |\n", r.line.c_str(), r.instances, r.exchanges,
                        r.failures, r.wallMs.median, r.wallMs.p10, r.wallMs.p90, r.floorMs, ratio, r.cpuUs.median);
        }
    }
    if (!idleRows.empty()) {
        std::printf("\n### Idle instances (silent panel, listener ticking every 500 ms)\n\n");
        std::printf("| instances | seconds | CPU per instance (%% of a core) | syscalls per second per instance |\n");
        std::printf("|---|---|---|---|\n");
        for (const IdleRow& r : idleRows) {
            char calls[32] = "-";
            // A negative value means not counted, so the column keeps "-".
            if (r.syscallsPerSecondPerInstance >= 0) std::snprintf(calls, sizeof calls, "%.1f", r.syscallsPerSecondPerInstance);
            std::printf("| %d | %.0f | %.4f | %s |\n", r.instances, r.seconds, r.cpuPercentPerInstance, calls);
        }
    }
    // Flushing writes all the tables out at this point even when stdout is buffered into a file or
    // pipe.
    std::fflush(stdout);
}

}  // namespace kesmzn::bench
