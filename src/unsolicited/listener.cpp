#include "unsolicited/listener.h"

#include <cstring>

#include "core/instance_turns.h"
#include "core/pause.h"
#include "serial/line.h"
#include "serial/port.h"
#include "serial/port_loss.h"
#include "unsolicited/lines.h"
#include "unsolicited/thread.h"
#include "zubpro.h"

namespace kesmzn::unsolicited {

namespace {

constexpr int kPassReadTimeoutUnits = 10;  // 100 ms: the pass ends at the first quiet 100 ms

using core::Pause;

}  // namespace

core::Status StartListener(core::InstanceData& instance) {
    return StartListenerThread(instance, kListenerStackSize);
}

void UnsolicitedListener(core::InstanceData& instance) {
    err(ZUB_LEVEL_EVENT, "KesMZN : Start Unsoliceted Thread");
    Pause(1000);
    core::SetListenerState(instance, core::kListenerRunning);  // a stop from now on is seen at once
    unsigned char message[ZUB_MESSAGE_SIZE];
    while (ZubWaitMsg(instance.clientId, message, 1) != 0) CheckUnsolicetedMessages(instance);
    // Said before the pause: a ColdStart that comes meanwhile waits for this listener's end instead of
    // taking it for one that runs on, and then starts a new one.
    core::SetListenerState(instance, core::kListenerEnding);
    Pause(1000);
    // The block may be started again once its client is gone: a ColdStart then makes a new one, and
    // first closes the port this block may still hold (the mark says the lock and handle are sound).
    // The block is not touched after the client is removed, the host's sign that it may free it.
    const std::uint8_t clientId = instance.clientId;
    core::EnterLock(instance.lock);
    core::SetListenerState(instance, core::kNoListener);
    core::SetStartMark(instance, core::kStoppedMark);
    core::LeaveLock(instance.lock);
    ZubRmClient(clientId);
    err(ZUB_LEVEL_EVENT, "KesMZN : ShutDown - End Unsoliceted Thread");
}

void CheckUnsolicetedMessages(core::InstanceData& instance) {
    core::EnterLockForListener(instance);
    err(ZUB_LEVEL_TRACE, "KesMZN: CheckUnsolicetedMessages() -> Enter to Critical Section ");
    serial::SetReadTimeout(instance.port, kPassReadTimeoutUnits);

    std::memset(instance.rxBuf, 0, sizeof instance.rxBuf);
    // Until the line falls quiet, rxBuf is full, or the time of a full rxBuf at the line speed has
    // passed: a panel that never stops talking, or drips, can neither overrun the buffer nor keep the
    // pass going for ever. What is not read stays for the next pass.
    const serial::LineLink link = serial::LinkOf(instance);
    const std::size_t length = serial::RecvPending(link, instance.rxBuf, core::kRxBufferSize);
    // A port that fails its reads is gone (a hang-up, an adapter pulled out, a network peer that
    // closed): said once when it goes and once when reads work again, not at every pass.
    serial::SayPortState(instance, "CheckUnsolicetedMessages()");

    serial::SetReadTimeout(instance.port, instance.timeout);
    // A line begun but not ended goes back to be read again with its end by the next pass. One that
    // fills all of rxBuf cannot be a line and is dropped.
    if (const char* begun = IncompleteLastLine(instance.rxBuf); begun != nullptr) {
        const auto at = static_cast<std::size_t>(begun - instance.rxBuf);
        if ((at > 0 || length < core::kRxBufferSize) &&
            !core::Succeeded(serial::UnreadLineStart(instance.port, begun, length - at))) {
            // The held input is full (a flood): the line's start is lost, and so is the event, if it was one.
            serial::NoteDroppedInput(instance.port, static_cast<std::uint32_t>(length - at), 0);
        }
        instance.rxBuf[at] = '\0';
    }
    if (std::strlen(instance.rxBuf) > 2) {
        err(ZUB_LEVEL_TRACE, "KesMZN: Unsolisted Msg-> %s", instance.rxBuf);
        ProcessUnsolicited(instance, instance.rxBuf);
    }
    // Drops added up during a flood are said once their period is over, even when the flood has ended.
    serial::SayDroppedInputDue(instance.port);
    err(ZUB_LEVEL_TRACE, "KesMZN: CheckUnsolicetedMessages() -> Exit from Critical Section ");
    core::LeaveLock(instance.lock);
}

}  // namespace kesmzn::unsolicited
