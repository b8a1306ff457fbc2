#include "tags/tag_io.h"

#include "core/instance.h"
#include "protocol/block_query.h"
#include "protocol/exchange.h"
#include "serial/port_loss.h"
#include "tags/address.h"
#include "zubpro.h"

namespace kesmzn::tags {

namespace {

using core::Status;

// The tag requests report every failure as "failed", whatever the exchange's reason.
int TagResult(Status status) { return core::HostResult(status, KES_FAILED); }

const char* TagName(const TagIoData& tag) { return tag.name != nullptr ? tag.name : ""; }

// Block sizes a block tag can have: one value slot per zone, and the panel has 1 to 256 zones.
constexpr std::int32_t kLargestBlock = 256;

bool IsMode(const TagIoData& tag) { return tag.kind == kModeOfTag || tag.kind == kNumberedMode; }

// A mode's value goes out as one digit: a wider one would be cut to its first digit and set another
// value. (A zone state other than 1 or 2 is refused by the zone write itself, attempt by attempt.)
bool FitsModeValue(const TagIoData& tag, int value) { return !IsMode(tag) || protocol::FitsDigits(value, 1); }

}  // namespace

int SingleRead(RequestBlock* request) {
    auto* tag = static_cast<TagIoData*>(request->data);
    if (tag == nullptr || tag->values == nullptr) return KES_FAILED;
    core::InstanceData& instance = core::InstanceOf(*request);

    Status status = Status::kNotCarried;  // a kind without an exchange of its own
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (IsMode(*tag)) {
            status = protocol::GetMode(instance, tag->number, &tag->values[1]);
        } else if (tag->kind == kZone) {
            status = protocol::GetPoint(instance, tag->number, &tag->values[1]);
        }
        if (core::Succeeded(status)) break;
    }
    serial::SayPortState(instance, "SingleRead()");
    if (core::Succeeded(status)) return KES_OK;
    const int result = TagResult(status);
    err(ZUB_LEVEL_EVENT, "KesMZN: SingleRead() failed. Tag '%s'. rc = %d", TagName(*tag), result);
    return result;
}

int BlockRead(RequestBlock* request) {
    auto* tag = static_cast<TagIoData*>(request->data);
    if (tag == nullptr || tag->values == nullptr) return KES_FAILED;
    if (IsMode(*tag)) return KES_FAILED;
    // The block size says how many value slots the host gave the tag: a size the panel's zone count
    // cannot equal would only be compared by its low byte, and the slots written would not be the
    // host's.
    if (tag->blockSize < 1 || tag->blockSize > kLargestBlock) {
        err(ZUB_LEVEL_EVENT, "KesMZN: BlockRead() Tag '%s': block size %d is not 1 to %d", TagName(*tag),
            tag->blockSize, kLargestBlock);
        return KES_FAILED;
    }

    Status status = Status::kNotCarried;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        status = protocol::GetBlock(request, tag->values);
        if (core::Succeeded(status)) break;
    }
    serial::SayPortState(core::InstanceOf(*request), "BlockRead()");
    if (core::Succeeded(status)) return KES_OK;
    const int result = TagResult(status);
    err(ZUB_LEVEL_EVENT, "KesMZN: BlockRead() failed. Tag '%s'. rc = %d", TagName(*tag), result);
    return result;
}

int SingleWrite(RequestBlock* request) {
    auto* tag = static_cast<TagIoData*>(request->data);
    if (tag == nullptr || tag->values == nullptr) return KES_FAILED;
    core::InstanceData& instance = core::InstanceOf(*request);
    const int value = tag->values[1];
    if (!FitsModeValue(*tag, value)) {
        err(ZUB_LEVEL_EVENT, "KesMZN: SingleWrite() Tag '%s': value %d does not fit its frame; nothing sent",
            TagName(*tag), value);
        return KES_FAILED;
    }

    Status status = Status::kNotCarried;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (IsMode(*tag)) {
            status = protocol::SetMode(instance, tag->number, value);
        } else if (tag->kind == kZone) {
            status = protocol::SetZone(instance, tag->number, value);
        }
        if (core::Succeeded(status)) break;
    }
    serial::SayPortState(instance, "SingleWrite()");
    return TagResult(status);
}

}  // namespace kesmzn::tags
