/*
 * Encodes and decodes the panel's colon-framed hexadecimal lines and maps a decoded frame onto a
 * command or an event acknowledgement. ParseFrame checks the shape, count and LRC of one received
 * line. Classify then reads the data characters at fixed offsets: the code at 0, the password at 2
 * to 5, a field at 6, and the rest by code. BuildFrame goes the other way for outgoing lines and
 * derives the count and LRC from the data it is given.
 */
#include "kesmzn_sim/frame.h"

#include <cstdio>

namespace kesmzn::sim {

// High nibble, then low nibble: 0x3C gives "3C".
std::string HexByte(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<std::uint8_t> ParseHexByte(std::string_view twoChars) {
    if (twoChars.size() != 2) return std::nullopt;
    const auto high = HexDigit(twoChars[0]);
    const auto low = HexDigit(twoChars[1]);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint8_t>(*high * 16 + *low);
}

std::optional<unsigned> ParseDecimal(std::string_view digits) {
    // At most nine digits keeps the value below one billion, so it fits a 32-bit unsigned without
    // overflow.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<std::uint8_t> Lrc(std::string_view pairs) {
    if (pairs.size() % 2 != 0) return std::nullopt;
    unsigned sum = 0;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        const auto byte = ParseHexByte(pairs.substr(i, 2));
        if (!byte) return std::nullopt;
        sum += *byte;
    }
    // The outer % 256 turns a zero sum into 0 rather than 256. Example: "0166" sums to 0x67 (103),
    // giving 153, which is 0x99.
    return static_cast<std::uint8_t>((256 - sum % 256) % 256);
}

std::string BuildFrame(std::string_view data, bool corruptLrc) {
    const auto check = Lrc(data);
    // With data that has no LRC, 0 is used. corruptLrc adds 1 and wraps 0xFF to 0x00, so a correct
    // LRC always becomes wrong.
    std::uint8_t value = check.value_or(0);
    if (corruptLrc) value = static_cast<std::uint8_t>(value + 1);
    // Example: data "0166" gives ":02" "0166" "99" and then CR LF.
    std::string frame = ":";
    frame += HexByte(static_cast<std::uint8_t>(data.size() / 2));
    frame += data;
    frame += HexByte(value);
    frame += "\r\n";
    return frame;
}

std::string PasswordField(unsigned password) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u", password);
    // Example: 7 gives "0007".
    return std::string(text, 4);
}

ParsedFrame ParseFrame(std::string_view line) {
    ParsedFrame parsed;
    // ":" count(2) LRC(2) CR LF is the shortest frame.
    if (line.size() < 7 || line.front() != ':' || !line.ends_with("\r\n")) return parsed;
    // The body drops the colon and CR LF, leaving the count pair, the data and the LRC pair.
    const std::string_view body = line.substr(1, line.size() - 3);
    for (const char c : body) {
        // Any non-hexadecimal character, lower case included, keeps the default Malformed error.
        if (!HexDigit(c)) return parsed;
    }
    const auto count = ParseHexByte(body.substr(0, 2));
    const auto received = ParseHexByte(body.substr(body.size() - 2));
    const std::string_view data = body.substr(2, body.size() - 4);
    if (!count || !received) return parsed;
    // A count mismatch is reported before the LRC is checked, and frame stays empty. Example:
    // count 02 with six data characters gives Count.
    if (data.size() % 2 != 0 || data.size() != 2u * *count) {
        parsed.error = FrameError::Count;
        return parsed;
    }
    parsed.frame.count = *count;
    parsed.frame.data = std::string(data);
    parsed.frame.lrc = *received;
    // With an Lrc error the frame fields are still filled in, unlike the Count case.
    parsed.error = Lrc(data) == received ? FrameError::None : FrameError::Lrc;
    return parsed;
}

namespace {

// Exactly four decimal digits, so hexadecimal letters that HexDigit accepts are refused here.
bool IsPassword(std::string_view text) { return text.size() == 4 && ParseDecimal(text).has_value(); }

}  // namespace

Classified Classify(const Frame& frame) {
    Classified result;
    const std::string_view data = frame.data;
    // A count that disagrees with data leaves the frame Unknown.
    if (data.size() != 2u * frame.count) return result;
    // A single pair is taken as an event acknowledgement with that pair as its code, without any
    // check against a code table.
    if (frame.count == 1) {
        result.kind = FrameKind::EventAck;
        result.ackCode = std::string(data);
        return result;
    }
    // Every command needs at least four pairs (code, two password pairs, field); shorter data or a
    // non-decimal password stays Unknown.
    if (data.size() < 8 || !IsPassword(data.substr(2, 4))) return result;
    Command& command = result.command;
    command.password = std::string(data.substr(2, 4));
    command.lrc = frame.lrc;
    const std::string_view code = data.substr(0, 2);
    const std::string_view field = data.substr(6, 2);
    bool known = false;
    if (code == "08" && frame.count == 5 && field == "68") {
        // ":05 08 PPPP 68 MM": the key is what a D5 status reply echoes (password, 68, mode).
        const auto mode = ParseDecimal(data.substr(8, 2));
        // A non-decimal mode leaves known false, so the frame stays Unknown even though kind was
        // set.
        known = mode.has_value();
        command.kind = CommandKind::ModeQuery;
        command.number = mode.value_or(0);
        // The key covers characters 2 to 9: password, field and mode.
        command.key = std::string(data.substr(2, 8));
    } else if (code == "09" && frame.count == 6 && data[11] == '0') {
        // Point query and zone set share the code 09; the field 66, 71 or 72 tells them apart.
        const auto zone = ParseDecimal(data.substr(8, 3));
        if (zone && field == "66") {
            known = true;
            command.kind = CommandKind::PointQuery;
            // The key covers the password, field, zone and the trailing 0.
            command.key = std::string(data.substr(2, 10));
        } else if (zone && (field == "71" || field == "72")) {
            known = true;
            command.kind = CommandKind::ZoneSet;
            command.value = field == "71" ? 1u : 2u;
        }
        command.number = zone.value_or(0);
    } else if (code == "06" && frame.count == 4 && field == "66") {
        // With count 4 the frame holds only the code, password and field, so number stays 0.
        known = true;
        command.kind = CommandKind::BlockQuery;
    } else if (code == "07" && frame.count == 5 && data[9] == '0') {
        // ":05 07 PPPP V MM 0": one value digit, then the mode number.
        const auto value = ParseDecimal(data.substr(6, 1));
        const auto mode = ParseDecimal(data.substr(7, 2));
        // Only the digits are checked here, so the mode can be anything from 0 to 99.
        known = value && mode;
        command.kind = CommandKind::ModeSet;
        command.value = value.value_or(0);
        command.number = mode.value_or(0);
    }
    // Only a branch that set known yields a Command; a matching code with the wrong count or field
    // stays Unknown.
    if (known) result.kind = FrameKind::Command;
    return result;
}

}  // namespace kesmzn::sim
