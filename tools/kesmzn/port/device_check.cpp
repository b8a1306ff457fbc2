/*
 * Builds the findings and texts that the Linux and Windows device checks share: the verdicts on
 * line settings and modem lines, and the wording about other processes that hold a port. The
 * platform files call SettingsFinding and ModemLinesFinding after their own probes. The Linux
 * checks pass the FindHolders result through Competitors before they describe the holders and
 * choose a hint.
 */
#include "port/device_check.h"

#include "port/line_speed.h"

namespace kesmzn::tool {

Finding SettingsFinding(const LineSettings& settings) {
    const std::string text = DescribeSettings(settings);
    // A speed outside the standard list is only a warning. The finding still carries the settings
    // text and suggests the panel's own speed.
    if (!IsStandardSpeed(settings.baud)) {
        return {Verdict::kWarning, "settings", text + ": " + DescribeNonStandardSpeed(settings.baud), {},
                "give --baud the panel's own speed (the driver's default is 4800)"};
    }
    return {Verdict::kOk, "settings", text, {}, {}};
}

Finding ModemLinesFinding(const std::string& text, bool cts) {
    if (!cts) {
        return {Verdict::kWarning, "modem lines", text, {},
                "the driver raises RTS and waits for CTS before every send, and sends nothing without it: "
                "wire CTS, or loop RTS to CTS on the connector"};
    }
    return {Verdict::kOk, "modem lines", text, {}, {}};
}

std::string DescribeHolders(const std::vector<Holder>& holders) {
    std::string text;
    for (const Holder& holder : holders) {
        if (!text.empty()) text += ", ";
        text += "pid " + std::to_string(holder.pid) + " (" + (holder.gateway ? "kesmzn serve" : holder.command) + ")";
    }
    return text;
}

std::vector<Holder> Competitors(const std::vector<Holder>& holders) {
    std::vector<Holder> competitors;
    for (const Holder& holder : holders) {
        if (!holder.otherEnd) competitors.push_back(holder);
    }
    return competitors;
}

std::string HoldersHint(const std::vector<Holder>& holders) {
    // The first gateway among the holders decides the hint. With no gateway, or an empty list, the
    // general advice is returned.
    for (const Holder& holder : holders) {
        if (holder.gateway) {
            return "kesmzn serve (pid " + std::to_string(holder.pid) + ") serves this panel: read it through the " +
                   "gateway's MQTT topics or Modbus registers, or stop the gateway first";
        }
    }
    return "close that program first";
}

}  // namespace kesmzn::tool
