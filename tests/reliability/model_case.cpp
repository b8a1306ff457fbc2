#include "model_case.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#include "kesmzn_sim/frame.h"

namespace kesmzn::testing::model {

namespace {

using Rng = std::mt19937_64;

// The frame LRCs that once hid faults: 0x0A, a line feed as the acknowledgement's raw byte, and
// 0x30 and 0x31, the second byte ('0', '1') of nearly every line the panel or an echo sends.
bool IsTelling(std::uint8_t lrc) { return lrc == 0x0A || lrc == 0x30 || lrc == 0x31; }

std::string Digits(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

unsigned Uniform(Rng& rng, unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
}

bool Chance(Rng& rng, double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

template <typename T>
const T& Pick(Rng& rng, const std::vector<T>& items) {
    return items[Uniform(rng, 0, static_cast<unsigned>(items.size() - 1))];
}

// Passwords whose block query has a telling LRC: the block query carries nothing else that varies.
const std::vector<unsigned>& TellingBlockPasswords() {
    static const std::vector<unsigned> passwords = [] {
        std::vector<unsigned> found;
        for (unsigned p = 0; p <= 9999; ++p) {
            if (IsTelling(QueryLrc(p, RequestKind::ReadBlock, 1))) found.push_back(p);
        }
        return found;
    }();
    return passwords;
}

// Passwords under which a mode query has a telling LRC (a mode query varies only by its mode).
const std::vector<unsigned>& TellingModePasswords() {
    static const std::vector<unsigned> passwords = [] {
        std::vector<unsigned> found;
        for (unsigned p = 0; p <= 9999; ++p) {
            for (unsigned mode = 1; mode <= 19; ++mode) {
                if (IsTelling(QueryLrc(p, RequestKind::ReadMode, mode))) {
                    found.push_back(p);
                    break;
                }
            }
        }
        return found;
    }();
    return passwords;
}

std::uint8_t Sum(const std::vector<std::uint8_t>& states) {
    unsigned sum = 0;
    for (const std::uint8_t s : states) sum += s;
    return static_cast<std::uint8_t>(sum);
}

// Zone states. Real panels hold 1 and 2; the driver reads any byte. Some shapes are drawn on purpose
// so that the text "01E5" stands in a well-formed block reply: once the driver took any reply holding
// it for a short status and stored nothing.
std::vector<std::uint8_t> DrawStates(Rng& rng, unsigned zones, const char*& shape, bool& planted) {
    planted = false;
    std::vector<std::uint8_t> states(zones);
    const unsigned roll = Uniform(rng, 0, 99);
    if (roll < 40) {
        shape = "1 and 2";
        for (auto& s : states) s = static_cast<std::uint8_t>(Uniform(rng, 1, 2));
        return states;
    }
    if (roll < 60) {
        // 1s and 2s whose last zone is 1 and whose LRC is E5: the reply ends "...01E5" (as the
        // 16 zones 1 2 2 2 2 1 2 2 2 2 2 2 2 1 1 1 do). The LRC is E5 when the sum is 0x1B modulo
        // 256: zones + twos = 27 or 283, with the last zone not among the twos.
        shape = "1 and 2, ending 01 with LRC E5";
        for (const unsigned total : {27u, 283u}) {
            if (total < zones || total - zones > zones - 1) continue;
            std::vector<unsigned> places(zones - 1);
            for (unsigned i = 0; i < zones - 1; ++i) places[i] = i;
            std::shuffle(places.begin(), places.end(), rng);
            std::fill(states.begin(), states.end(), 1);
            for (unsigned i = 0; i < total - zones; ++i) states[places[i]] = 2;
            planted = true;
            return states;
        }
        shape = "1 and 2 (no such ending at this count)";
        for (auto& s : states) s = static_cast<std::uint8_t>(Uniform(rng, 1, 2));
        return states;
    }
    for (auto& s : states) s = static_cast<std::uint8_t>(Uniform(rng, 0, 255));
    if (roll < 80 && zones >= 2) {
        shape = "any byte, 01 E5 among them";
        const unsigned at = Uniform(rng, 0, zones - 2);
        states[at] = 0x01;
        states[at + 1] = 0xE5;
        planted = true;
    } else if (roll < 80) {
        shape = "any byte";
    } else {
        shape = "any byte, LRC E5 after a last 01";
        states.back() = 0x01;
        // The LRC is (256 - sum) mod 256: make the sum 0x1B by one zone other than the last.
        if (zones >= 2) {
            states[0] = static_cast<std::uint8_t>(states[0] + 0x1B - Sum(states));
            planted = true;
        }
    }
    return states;
}

unsigned DrawZoneCount(Rng& rng) {
    const unsigned roll = Uniform(rng, 0, 99);
    static const std::vector<unsigned> kEdges = {1, 2, 16, 255, 256};
    if (roll < 12) return Pick(rng, kEdges);
    if (roll < 30) return Uniform(rng, 14, 27);  // where 1s and 2s can make the LRC E5
    return Uniform(rng, 1, 256);
}

// A zone or mode whose frame has a telling LRC, when the case has one, about a third of the time;
// otherwise any. Without this about one request in 85 would meet such a frame.
unsigned DrawNumber(Rng& rng, const Case& c, RequestKind kind, unsigned count) {
    if (Chance(rng, 0.35)) {
        std::vector<unsigned> telling;
        for (unsigned n = 1; n <= count; ++n) {
            const bool write = kind == RequestKind::WriteZone;
            if (IsTelling(QueryLrc(c.password, kind, n, 1)) || (write && IsTelling(QueryLrc(c.password, kind, n, 2)))) {
                telling.push_back(n);
            }
        }
        if (!telling.empty()) return Pick(rng, telling);
    }
    return Uniform(rng, 1, count);
}

Request DrawRequest(Rng& rng, const Case& c, double eventRate, double passRate) {
    Request request;
    const unsigned roll = Uniform(rng, 0, 99);
    request.kind = roll < 28   ? RequestKind::ReadZone
                   : roll < 46 ? RequestKind::ReadMode
                   : roll < 68 ? RequestKind::ReadBlock
                   : roll < 84 ? RequestKind::WriteZone
                               : RequestKind::WriteMode;
    switch (request.kind) {
    case RequestKind::ReadZone:
    case RequestKind::WriteZone: request.number = DrawNumber(rng, c, request.kind, c.zones); break;
    case RequestKind::ReadMode: request.number = DrawNumber(rng, c, request.kind, 19); break;
    case RequestKind::ReadBlock: request.number = 1; break;
    case RequestKind::WriteMode:
        request.modeDigit = Uniform(rng, 0, 9);
        request.number = Uniform(rng, 1, 19);
        if (Chance(rng, 0.35)) {
            // A mode write's LRC depends on its digit too: look for a telling pair.
            for (int tries = 0; tries < 200; ++tries) {
                const unsigned mode = Uniform(rng, 1, 19);
                const unsigned digit = Uniform(rng, 0, 9);
                if (IsTelling(QueryLrc(c.password, request.kind, mode, digit))) {
                    request.number = mode;
                    request.modeDigit = digit;
                    break;
                }
            }
        }
        break;
    }
    if (Chance(rng, eventRate)) {
        EventInjection event;
        // Half of them early, while the driver pauses before it sends: held there, they come first.
        event.afterMs = Chance(rng, 0.5) ? Uniform(rng, 0, 120) : Uniform(rng, 0, 500);
        // An unrecognised code now and then: a line that is neither an event to acknowledge nor
        // anything the driver asked for.
        if (Chance(rng, 0.35)) event.code = "5F";
        request.event = event;
    }
    if (Chance(rng, passRate)) request.listenerPass = Timed{Uniform(rng, 0, 400)};
    request.firstUnheard = Chance(rng, 0.06);
    const bool query = request.kind == RequestKind::ReadZone || request.kind == RequestKind::ReadMode;
    request.foreignReply = query && Chance(rng, 0.10);

    // Deliberately more often where the faults once hid, so that the test command's run meets them:
    // - a write whose first command the panel does not hear, on a line that echoes a frame whose LRC
    //   is 0x30: the echo, ':0...', passed for the acknowledgement and the write for done;
    // - a mode query with a telling LRC and an unrecognised line just before it goes out (held, read
    //   first): that line passed for the acknowledgement and the query's own echo for the reply.
    const bool telling = IsTelling(QueryLrc(c.password, request.kind, request.number, request.modeDigit)) ||
                         (request.kind == RequestKind::WriteZone &&
                          (IsTelling(QueryLrc(c.password, request.kind, request.number, 1)) ||
                           IsTelling(QueryLrc(c.password, request.kind, request.number, 2))));
    const bool write = request.kind == RequestKind::WriteZone || request.kind == RequestKind::WriteMode;
    if (telling && write && c.echo) request.firstUnheard = Chance(rng, 0.4);
    if (telling && request.kind == RequestKind::ReadMode && Chance(rng, 0.5)) {
        request.event = EventInjection{{Uniform(rng, 10, 80)}, "5F"};
    }
    return request;
}

std::uint64_t Mix(std::uint64_t x) {
    // splitmix64's finaliser: neighbouring inputs give unrelated seeds.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

std::uint64_t CaseSeed(std::uint64_t runSeed, unsigned shard, unsigned index) {
    return Mix(Mix(runSeed) ^ (static_cast<std::uint64_t>(shard) << 32 | index));
}

std::uint8_t QueryLrc(unsigned password, RequestKind kind, unsigned number, unsigned value) {
    const std::string p = sim::PasswordField(password);
    std::string data;
    switch (kind) {
    case RequestKind::ReadZone: data = "09" + p + "66" + Digits(number, 3) + "0"; break;
    case RequestKind::ReadMode: data = "08" + p + "68" + Digits(number, 2); break;
    case RequestKind::ReadBlock: data = "06" + p + "66"; break;
    case RequestKind::WriteZone: data = "09" + p + Digits(70 + value, 2) + Digits(number, 3) + "0"; break;
    case RequestKind::WriteMode: data = "07" + p + Digits(value, 1) + Digits(number, 2) + "0"; break;
    }
    return sim::Lrc(data).value_or(0);
}

Case DrawCase(std::uint64_t seed, double scale) {
    Rng rng(seed);
    Case c;
    c.seed = seed;
    // A fifth of the passwords give the block query a telling LRC, and a sixth some mode query.
    const unsigned passwordRoll = Uniform(rng, 0, 99);
    c.password = passwordRoll < 20   ? Pick(rng, TellingBlockPasswords())
                 : passwordRoll < 37 ? Pick(rng, TellingModePasswords())
                                     : Uniform(rng, 0, 9999);
    c.zones = DrawZoneCount(rng);
    c.states = DrawStates(rng, c.zones, c.statesShape, c.planted);
    for (unsigned m = 1; m <= 19; ++m) c.modes[m] = static_cast<std::uint8_t>(Uniform(rng, 0, 255));
    c.d5 = Chance(rng, 0.5);
    c.ackLead = Chance(rng, 0.5) ? ':' : '\x06';
    c.echo = Chance(rng, 0.5);
    c.split = Chance(rng, 0.5) ? 0.3 : 0.0;
    const unsigned crc = Uniform(rng, 0, 2);
    c.crc = crc == 0 ? CrcLine::On : crc == 1 ? CrcLine::Off : CrcLine::Absent;
    static const std::vector<double> kEventRates = {0.0, 0.25, 0.6};
    const double eventRate = Pick(rng, kEventRates);
    const double passRate = Chance(rng, 0.5) ? 0.3 : 0.0;
    const unsigned count = Uniform(rng, 10, 40);
    const unsigned kept = std::max(3u, static_cast<unsigned>(count * scale + 0.5));
    for (unsigned i = 0; i < count; ++i) c.requests.push_back(DrawRequest(rng, c, eventRate, passRate));
    c.requests.resize(std::min<std::size_t>(kept, c.requests.size()));
    // A shape drawn for its block reply is read as a block first, before writes change it.
    if (c.planted) {
        c.requests.front() = Request{};
        c.requests.front().kind = RequestKind::ReadBlock;
    }
    return c;
}

const char* KindName(RequestKind kind) {
    switch (kind) {
    case RequestKind::ReadZone: return "read zone";
    case RequestKind::ReadMode: return "read mode S";
    case RequestKind::ReadBlock: return "read block";
    case RequestKind::WriteZone: return "write zone";
    case RequestKind::WriteMode: return "write mode S";
    }
    return "?";
}

std::string Describe(const Case& c) {
    std::ostringstream text;
    char seed[32];
    std::snprintf(seed, sizeof seed, "0x%016llx", static_cast<unsigned long long>(c.seed));
    text << "case " << seed << ": password " << c.password << ", " << c.zones << " zones (" << c.statesShape
         << "), " << (c.d5 ? "D5 replies" : "plain replies") << ", acknowledgement lead "
         << (c.ackLead == ':' ? "':'" : "06") << ", echo " << (c.echo ? "on" : "off") << ", split lines "
         << (c.split > 0 ? "30%" : "none") << ", CRC line "
         << (c.crc == CrcLine::On ? "on" : c.crc == CrcLine::Off ? "NO" : "absent") << "; states";
    const std::size_t shown = std::min<std::size_t>(c.states.size(), 24);
    for (std::size_t i = 0; i < shown; ++i) text << ' ' << static_cast<unsigned>(c.states[i]);
    if (shown < c.states.size()) text << " ...";
    return text.str();
}

std::string Describe(const Case& c, const Request& request, unsigned zoneWriteState) {
    std::ostringstream text;
    text << KindName(request.kind);
    if (request.kind == RequestKind::ReadZone || request.kind == RequestKind::WriteZone) {
        text << ' ' << Digits(request.number, 3);
    } else if (request.kind != RequestKind::ReadBlock) {
        text << request.number;
    }
    const unsigned value = request.kind == RequestKind::WriteMode ? request.modeDigit : zoneWriteState;
    if (request.kind == RequestKind::WriteZone || request.kind == RequestKind::WriteMode) text << " = " << value;
    char lrc[8];
    std::snprintf(lrc, sizeof lrc, "%02X", QueryLrc(c.password, request.kind, request.number, value));
    text << " (frame LRC " << lrc << ")";
    if (request.event) {
        text << ", an event " << (request.event->code.empty() ? "line" : request.event->code + " line") << " at "
             << request.event->afterMs << " ms";
    }
    if (request.listenerPass) text << ", a listener pass at " << request.listenerPass->afterMs << " ms";
    if (request.firstUnheard) text << ", its first command unheard";
    if (request.foreignReply) text << ", another panel's reply first";
    return text.str();
}

}  // namespace kesmzn::testing::model
