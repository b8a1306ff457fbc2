// Every text of the driver's log that this program reads a meaning into, in one place: the driver says
// why a request failed, what the panel sent and what it made of its initialization file only in its
// log, so these texts are the program's whole knowledge of it. A line is matched by its text, after
// the time and level (ParseLogLine).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesmzn::tool {

// The level of the driver's exchange trace (ZUB_LEVEL_TRACE).
inline constexpr int kTraceLevel = 8;

enum class DriverText {
    kOther,
    kReceived,            // "KesMZN: Unsolisted Msg-> <lines>": what the driver received unasked (trace)
    kExchangeReceived,    // "KesMZN: GetMode(), RecvBuf -> <line>": a line an exchange received (trace)
    kFrameSent,           // "KesMZN: GetMode(), Send Buf -> <frame>": a frame an exchange sent (trace; not every one logs it)
    kPanelEvent,          // "KesMZN: Panel event -> <line>": one event line it recognised (trace)
    kUnrecognisedLine,    // "KesMZN: CheckCommand(), Unrecognize Command -> <code>": a line it did not acknowledge
    kNoisyLine,           // "KesMZN: CheckCommand(), Noise in line, not acknowledged -> <line>"
    kAckNotSent,          // "SendAck() -> Fail to send Ack" (trace)
    kAckSent,             // "SendAck() -> <frame>" (trace)
    kNoAcknowledgement,   // "KesMZN: <op>() Failed with Command Ack": nothing acknowledged the request (trace)
    kBadBlockLrc,         // "KesMZN: GetBlock() bad LRC received"
    kNoCts,               // "KesMZN: SendStr -> CTS failed" (trace)
    kSendFailed,          // "KesMZN: SendStr -> write failed: <why>, 3 of 19 bytes sent" (trace)
    kPortLost,            // " KesMZN: Fail to set RTS to on|off": the port is closed or gone
    kPortGone,            // "KesMZN: CheckUnsolicetedMessages() -> port COM3 lost (error 5)" (or SingleRead() ...): said once
    kPortReadsAgain,      // "KesMZN: CheckUnsolicetedMessages() -> port COM3 reads again": after kPortGone
    kZoneCountToSet,      // "KesMZN: GetBlock() Please set Block size in Zubrix to: <the panel's zones>"
    kZoneCountReport,     // "KesMZN: GetBlock() No of Zones in ...", "... Block size in Zubrix is: ..."
    kBlockReadFailed,     // "KesMZN: BlockRead() failed. Tag ..."
    kListenerStartOrEnd,  // "KesMZN : Start Unsoliceted Thread", "... End Unsoliceted Thread"
    kVersion,             // "KesMZN-> ColdStart() version compiled on ..."
};

// What the text of a log line is; kOther for every text this program leaves alone.
DriverText ClassifyDriverText(std::string_view text);

// The received lines of a kReceived text, as the log shows them (line ends escaped); nothing otherwise.
std::optional<std::string> ReceivedText(std::string_view text);

// What follows the driver's arrow in a kExchangeReceived, kPanelEvent, kUnrecognisedLine or kNoisyLine
// text (a line as the log shows it, or a code); nothing for the other texts.
std::optional<std::string> LineInText(std::string_view text);

// The panel's zone count in a kZoneCountToSet text; nothing otherwise.
std::optional<int> ZoneCountToSet(std::string_view text);

// The driver's lines about a block size that is not the panel's zone count, and the failure after them.
bool IsZoneCountComplaint(DriverText kind);

// What the driver said at ColdStart about its initialization file (KESMZNnn.int).
enum class InitFileText {
    kOther,
    kNotFound,     // "KesMZN : File KESMZN01.int not found !"
    kNotRead,      // "KesMZN : File KESMZN01.int <why> !" (not a regular file, cannot be read, too long)
    kPassword,     // "KesMZN : PassWord is 1234"
    kLineRefused,  // "KesMZN : ReadInitFile()-> Bad password line - ...", "... Unknown line - ..."
};

InitFileText ClassifyInitFileText(std::string_view text, const std::string& fileName);

// The password of a kPassword text.
std::optional<int> PasswordIn(std::string_view text);

// The driver's words after its own prefix: "Bad password line - PASSWORD=12A".
std::string DriverComplaint(std::string_view text);

// A log line with the panel's password hidden, for output people paste into tickets: "PassWord is
// ****", and the four password characters of every frame that carries them (the requests and the
// mode, point and set replies that echo them, in either shape) as ****. Other digits stay.
std::string MaskPassword(std::string_view line);

}  // namespace kesmzn::tool
