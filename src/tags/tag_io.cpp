#include "tags/tag_io.h"

#include "core/instance.h"
#include "protocol/block_query.h"
#include "protocol/exchange.h"
#include "tags/address.h"
#include "zubpro.h"

namespace kesmzn::tags {

namespace {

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

    int rc = KES_FAILED;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (IsMode(*tag)) {
            rc = protocol::GetMode(instance, tag->number, &tag->values[1]);
        } else if (tag->kind == kZone) {
            rc = protocol::GetPoint(instance, tag->number, &tag->values[1]);
        }
        if (rc == 0) return KES_OK;
    }
    err(ZUB_LEVEL_EVENT, "KesMZN: SingleRead() failed. Tag '%s'. rc = %d", TagName(*tag), rc);
    return rc;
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

    int rc = KES_FAILED;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        rc = protocol::GetBlock(request, tag->values);
        if (rc == 0) return KES_OK;
    }
    err(ZUB_LEVEL_EVENT, "KesMZN: BlockRead() failed. Tag '%s'. rc = %d", TagName(*tag), rc);
    return rc;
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

    int rc = KES_FAILED;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (IsMode(*tag)) {
            rc = protocol::SetMode(instance, tag->number, value);
        } else if (tag->kind == kZone) {
            rc = protocol::SetZone(instance, tag->number, value);
        }
        if (rc == 0) return KES_OK;
    }
    return rc;
}

}  // namespace kesmzn::tags
