/*
 * Builds the lines the simulated panel sends back: a raw acknowledgement, replies to mode and
 * point queries in a plain and a D5 shape, a block of zone states, another panel's reply, set
 * replies and spontaneous events. Most lines are assembled from hexadecimal and fixed-width
 * decimal text and handed to BuildFrame, which also receives corruptLrc. AckLine and BlockReply
 * build their line by hand. No state is kept between calls.
 */
#include "replies.h"

#include <algorithm>
#include <cstdio>

namespace kesmzn::sim {

namespace {

// Zero-pads value to width digits and keeps exactly width characters, so a value that is too wide
// is cut from the right: Decimal(7, 3) gives "007" and Decimal(1234, 3) gives "123".
std::string Decimal(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return std::string(text, static_cast<std::size_t>(width));
}

std::string HexValues(std::span<const std::uint8_t> states) {
    std::string values;
    values.reserve(states.size() * 2);
    for (const std::uint8_t state : states) values += HexByte(state);
    return values;
}

}  // namespace

std::string AckLine(std::uint8_t commandLrc, char lead) {
    // A real panel sends the LRC byte raw, whatever it is: 0x0A gives 0A 0D 0A after the lead.
    std::string line(1, lead);
    line += static_cast<char>(commandLrc);
    line += "\r\n";
    return line;
}

std::string ModeReply(const Command& command, std::uint8_t value, bool d5, bool corruptLrc) {
    // The D5 shape puts the request's key where the plain shape has the password and number
    // fields.
    if (d5) return BuildFrame("D5" + command.key + "0" + HexByte(value) + "0", corruptLrc);
    // Plain shape: "08", the request's password text, "68", the mode number as two decimal digits,
    // then the value.
    return BuildFrame("08" + command.password + "68" + Decimal(command.number, 2) + HexByte(value),
                      corruptLrc);
}

std::string PointReply(const Command& command, std::uint8_t state, bool d5, bool corruptLrc) {
    if (d5) return BuildFrame("D5" + command.key + "0" + HexByte(state) + "0", corruptLrc);
    // Plain shape: "09", the password, "66", the zone as three decimal digits, "0", the state,
    // then "00".
    return BuildFrame(
        "09" + command.password + "66" + Decimal(command.number, 3) + "0" + HexByte(state) + "00",
        corruptLrc);
}

std::string BlockReply(std::span<const std::uint8_t> states, bool d5, bool corruptLrc) {
    const std::string values = HexValues(states);
    // The check covers only the value characters; when Lrc yields nothing, 0 is used.
    std::uint8_t check = Lrc(values).value_or(0);
    // Adding one wraps 0xFF to 0x00, so the byte always differs from the true check.
    if (corruptLrc) check = static_cast<std::uint8_t>(check + 1);
    // Zones minus one, as a byte; an empty block writes 0, the same as a single zone.
    const auto last = static_cast<std::uint8_t>(states.empty() ? 0 : states.size() - 1);
    std::string line = ":";
    if (d5) {
        // The count field holds the low byte of the number of data bytes; the driver reads the zone
        // count from characters 5-6 in this shape.
        line += HexByte(static_cast<std::uint8_t>((3 + states.size()) & 0xFF));
        // With four states the count written before this is "07", and this adds "D5", "03" and
        // "66".
        line += "D5" + HexByte(last) + "66";
    } else {
        line += HexByte(last) + "06";
    }
    line += values;
    line += HexByte(check);
    line += "\r\n";
    return line;
}

std::string ForeignReply(const Command& command, std::uint8_t value, bool d5) {
    if (command.kind != CommandKind::ModeQuery && command.kind != CommandKind::PointQuery) return {};
    Command other = command;
    const unsigned password = ParseDecimal(command.password).value_or(0);
    // Password one up, with 9999 wrapping to 0; a password that does not parse counts as 0 and
    // becomes 1.
    other.password = PasswordField((password + 1) % 10000);
    // Keeps everything after the key's first four characters and puts the new password in front.
    other.key = other.password + command.key.substr(std::min<std::size_t>(4, command.key.size()));
    // Wraps as a byte: 0xB0 gives 0x0A.
    const auto otherValue = static_cast<std::uint8_t>(value + 0x5A);
    return command.kind == CommandKind::ModeQuery ? ModeReply(other, otherValue, d5, false)
                                                  : PointReply(other, otherValue, d5, false);
}

std::string SetReply(const Command& command, bool corruptLrc) {
    const char* code = command.kind == CommandKind::ModeSet ? "07" : "09";
    return BuildFrame(std::string(code) + "00", corruptLrc);
}

std::string EventLine(std::string_view code, unsigned sequence, unsigned zone) {
    char fields[16];
    // Only the low 16 bits of sequence and zone modulo 1000 are used, so the 8 characters always
    // fit: sequence 0x12345 and zone 1042 give "23450420".
    std::snprintf(fields, sizeof fields, "%04X%03u0", sequence & 0xFFFFu, zone % 1000u);
    return BuildFrame(std::string(code) + fields);
}

}  // namespace kesmzn::sim
