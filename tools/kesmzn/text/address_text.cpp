/*
 * Explains why an address breaks the driver's rules, and formats tags and driver addresses.
 * ExplainRejection refuses empty or over-long text and brings the rest to the driver's padded
 * upper-case form. It hands that form to ExplainMode when it starts with S, and to ExplainZone
 * otherwise. The block rules are checked only when those two find nothing. Each explainer returns
 * an empty string when it has no objection.
 */
#include "text/address_text.h"

#include <cctype>
#include <cstdio>
#include <string>


namespace kesmzn::tool {
namespace {

constexpr std::size_t kAddressWidth = 8;
constexpr int kMaxBlockValues = 256;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The driver's form: upper case, blanks up to eight characters.
std::string Normalized(const std::string& text) {
    std::string form = text;
    for (char& c : form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Pads to eight characters so that form[1] and form[2] can be read without bounds checks;
    // ExplainRejection has already refused longer text.
    form.resize(kAddressWidth, ' ');
    return form;
}

bool BlankFrom(const std::string& form, std::size_t from) {
    return form.find_first_not_of(' ', from) == std::string::npos;
}

std::string ExplainMode(const std::string& form) {
    static constexpr char kForm[] = "a mode is S followed by two digits: S01 to S19";
    // Anything past the third character, as in S123, gets the general form.
    if (!BlankFrom(form, 3)) return kForm;
    if (form[1] == ' ') return {};  // S alone, or S and a blank: the mode the host keeps for the tag
    if (!IsDigit(form[1]) || (!IsDigit(form[2]) && form[2] != ' ')) return kForm;
    if (form[2] == ' ') {
        // One digit: 0 is refused, 1 passes, and any other digit, as in s5, is answered with its
        // padded form S05.
        if (form[1] == '0') return "the mode number is 0: modes are 1 to 19";
        // The driver takes one digit only as 0 or 1, the first of two: S5 must be written S05.
        if (form[1] != '1') return std::string("a one-digit mode needs its leading zero: S0") + form[1];
        return {};
    }
    // Two digits: S07 gives 7 and passes, while S20 gives 20 and is refused.
    const int number = (form[1] - '0') * 10 + (form[2] - '0');
    if (number < 1 || number > 19) return "the mode number is " + std::to_string(number) + ": modes are 1 to 19";
    return {};
}

std::string ExplainZone(const std::string& text, const std::string& form) {
    std::size_t digits = 0;
    while (digits < form.size() && IsDigit(form[digits])) ++digits;
    if (digits == 3 && BlankFrom(form, 3)) return {};
    // Four digits or more name no zone: cutting them to three would suggest another zone.
    if (digits > 3) return "zones are 001 to 999, three digits: " + text + " is none of them";
    // One or two digits followed only by blanks get the padded form as an example: 7 gives 007,
    // not 7.
    if (BlankFrom(form, digits) && digits > 0) {
        char example[8];
        std::snprintf(example, sizeof example, "%03d", std::stoi(text.substr(0, digits)));
        return "a zone is exactly three digits: " + std::string(example) + ", not " + text;
    }
    return "an address is S, S01 to S19, or a zone of three digits, 001 to 999";
}

}  // namespace

std::string DriverAddress(const std::string& text) {
    // Only two-character text, S or s then a digit from 1 to 9, is changed: s2 becomes S02, while
    // S0, S10 and s02 pass through unchanged.
    const bool oneDigitMode = text.size() == 2 && (text[0] == 'S' || text[0] == 's') && text[1] >= '1' && text[1] <= '9';
    return oneDigitMode ? std::string("S0") + text[1] : text;
}

std::string KindName(int kind) {
    switch (kind) {
        case kKindModeOfTag: return "mode of the tag";
        case kKindMode: return "mode";
        case kKindZone: return "zone";
        default: return "none";
    }
}

std::string ExplainRejection(const std::string& text, std::optional<int> blockCount) {
    if (text.empty()) return "the address is empty";
    if (text.size() > kAddressWidth) return "an address has at most eight characters";
    const std::string form = Normalized(text);
    std::string reason = form[0] == 'S' ? ExplainMode(form) : ExplainZone(text, form);
    // A mode or zone fault takes priority over the block rules, which apply only when a block
    // count is given.
    if (!reason.empty() || !blockCount) return reason;
    if (*blockCount < 1 || *blockCount > kMaxBlockValues) return "a block holds 1 to 256 zones";
    // A mode such as S01 fails here too, since its first three characters are not 001.
    if (form.substr(0, 3) != "001") return "a block tag is the zone address 001 (all zones from the first)";
    return {};
}

std::string TagLabel(const Tag& tag) {
    char text[48];
    // A block label takes priority over the kind: blockSize 16 gives 001..016.
    if (tag.blockSize > 0) {
        std::snprintf(text, sizeof text, "001..%03d", tag.blockSize);
    } else if (tag.kind == kKindZone) {
        std::snprintf(text, sizeof text, "%03d", tag.number);
    } else if (tag.kind == kKindMode) {
        std::snprintf(text, sizeof text, "S%02d", tag.number);  // as the driver takes it back
    } else {
        std::snprintf(text, sizeof text, "S (mode %d)", tag.number);
    }
    return text;
}

std::string ExplainNoSuchZone(int kind, int number) {
    if (kind != kKindZone || number != 0) return {};
    return "there is no zone 000: zones are 001 to 999 (the driver takes 000 and would send it to the panel)";
}

std::string ExplainBadValue(const Tag& tag, long value) {
    // Zones take exactly 1 or 2; every other kind takes 0 to 9.
    if (tag.kind == kKindZone && value != 1 && value != 2) return "a zone takes the state 1 or 2";
    if (tag.kind != kKindZone && (value < 0 || value > 9)) return "a mode is written as one digit, 0 to 9";
    return {};
}

}  // namespace kesmzn::tool
