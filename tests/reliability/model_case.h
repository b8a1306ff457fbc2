// The randomized check's cases: a panel (password, zone count, states, reply shapes, the line) and the
// requests a host makes of it, all drawn from one number, so that a case is replayed from that number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesmzn::testing::model {

enum class RequestKind : std::uint8_t { ReadZone, ReadMode, ReadBlock, WriteZone, WriteMode };

// Something done on the panel's side while a request runs, this long after it starts.
struct Timed {
    unsigned afterMs = 0;
};

struct EventInjection : Timed {
    std::string code;  // empty: the next recognised event; otherwise an unrecognised code
};

struct Request {
    RequestKind kind = RequestKind::ReadZone;
    unsigned number = 1;      // zone or mode; 1 for the block
    unsigned modeDigit = 0;   // a mode write's value (one digit)
    std::optional<EventInjection> event;
    std::optional<Timed> listenerPass;  // a listener pass asked for by the host meanwhile
    bool firstUnheard = false;          // the panel does not hear the request's first command
    bool foreignReply = false;          // another panel's reply to the first query comes before ours
};

enum class CrcLine : std::uint8_t { On, Off, Absent };

struct Case {
    std::uint64_t seed = 0;
    unsigned password = 0;  // 0..9999, in the initialization file and the panel alike
    unsigned zones = 16;    // 1..256, and the block tag's size
    std::vector<std::uint8_t> states;
    std::array<std::uint8_t, 20> modes{};  // modes 1..19 (index 0 unused)
    bool d5 = false;
    char ackLead = ':';
    bool echo = false;
    double split = 0.0;  // probability that a line the panel sends is split
    CrcLine crc = CrcLine::On;
    const char* statesShape = "";
    bool planted = false;  // the states put "01E5" in the block reply
    std::vector<Request> requests;
};

// Draws the case of a seed. scale (0 to 1] shortens its request list (the sanitizer builds).
Case DrawCase(std::uint64_t seed, double scale);

// The seed of case index of a shard, from the run's seed.
std::uint64_t CaseSeed(std::uint64_t runSeed, unsigned shard, unsigned index);

// The LRC of the frame a request sends (a zone write's with the given state).
std::uint8_t QueryLrc(unsigned password, RequestKind kind, unsigned number, unsigned value = 0);

const char* KindName(RequestKind kind);
std::string Describe(const Case& c);
std::string Describe(const Case& c, const Request& request, unsigned zoneWriteState);

}  // namespace kesmzn::testing::model
