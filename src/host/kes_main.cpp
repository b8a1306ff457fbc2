#include <cstddef>
#include <cstdint>

#include "core/instance.h"
#include "core/instance_turns.h"
#include "host/requests.h"
#include "kesmzn.h"
#include "tags/address.h"
#include "tags/tag_io.h"

namespace kesmzn::host {

std::atomic<int> ClosingFlag{0};

namespace {

// The handler runs on a block that no ColdStart has started: ColdStart itself, and what needs no block.
constexpr int kRuns = -1;

struct RequestEntry {
    RequestHandler handler;  // null: the code is not available
    bool needsInstance;      // the handler works on the instance block
    bool takesLock;          // held for the whole request
    int unstarted;           // the result, at once, on a block without a start mark; or kRuns
};

// Indexed by request code. The port requests take the instance lock as well as the input/output
// requests: on Linux a descriptor closed under a running listener pass could be handed to the next
// open of an unrelated file, and the pass would then read or write that file.
constexpr RequestEntry kRequestTable[] = {
    /*  0 */ {nullptr, false, false, kRuns},
    /*  1 */ {ColdStart, true, false, kRuns},
    /*  2 */ {FlushPort, true, true, KES_OK},
    /*  3 */ {tags::CheckAddress, false, false, kRuns},
    /*  4 */ {tags::CheckBlockAddress, false, false, kRuns},
    /*  5 */ {tags::SingleRead, true, true, KES_FAILED},
    /*  6 */ {tags::BlockRead, true, true, KES_FAILED},
    /*  7 */ {tags::SingleWrite, true, true, KES_FAILED},
    /*  8 */ {nullptr, false, false, kRuns},
    /*  9 */ {nullptr, false, false, kRuns},
    /* 10 */ {UnsupportedIo, true, true, KES_FAILED},
    /* 11 */ {ShutDown, true, true, KES_OK},  // the closing flag is set all the same
    /* 12 */ {ClosePort, true, true, KES_OK},  // no port to close
    /* 13 */ {ReopenPort, true, true, KES_NOT_AVAILABLE},
    /* 14 */ {DriverInfo, false, false, kRuns},
    /* 15 */ {ChangePort, true, true, KES_NOT_AVAILABLE},  // no listener to serve a port
    /* 16 */ {nullptr, false, false, kRuns},
};

constexpr std::size_t kRequestCount = sizeof(kRequestTable) / sizeof(kRequestTable[0]);
static_assert(kRequestCount == 17, "codes 1 to 16");

}  // namespace

int UnsupportedIo(RequestBlock*) { return KES_FAILED; }

}  // namespace kesmzn::host

extern "C" KESMZN_EXPORT int KESMZN_CALL KesMain(RequestBlock* request) {
    using namespace kesmzn::host;
    // After a ShutDown every request does nothing, except each instance's own ShutDown: its port
    // would otherwise stay open and locked until the host process ends.
    if (ClosingFlag.load(std::memory_order_acquire) == 1 &&
        (request == nullptr || request->code != KES_REQUEST_SHUT_DOWN)) {
        return KES_OK;
    }
    if (request == nullptr || request->code >= kRequestCount) return KES_NOT_AVAILABLE;
    const RequestEntry& entry = kRequestTable[request->code];
    if (entry.handler == nullptr) return KES_NOT_AVAILABLE;
    // A host that has not allocated the block gets a refusal, not a crash inside its process.
    if (entry.needsInstance && request->instance == nullptr) return KES_NOT_AVAILABLE;
    // A block that no ColdStart has started holds garbage where the lock and the port handle would be:
    // taking that lock could wait for ever (a host calling ShutDown at its exit would hang), and the
    // handle could name another instance's port. Neither is touched.
    if (entry.unstarted != kRuns && !kesmzn::core::HasStartMark(kesmzn::core::InstanceOf(*request))) {
        if (request->code == KES_REQUEST_SHUT_DOWN) ClosingFlag.store(1, std::memory_order_release);
        return entry.unstarted;
    }

    if (!entry.takesLock) return entry.handler(request);
    kesmzn::core::InstanceData& instance = kesmzn::core::InstanceOf(*request);
    kesmzn::core::EnterLockForHost(instance);
    const int result = entry.handler(request);
    kesmzn::core::LeaveLock(instance.lock);
    return result;
}
