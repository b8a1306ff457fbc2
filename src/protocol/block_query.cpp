/*
 * Reads every zone's state in one block exchange. It builds the block query into the instance's
 * transmit frame, runs it through Converse, then passes the reply line to DecodeBlockReply.
 */
#include "protocol/block_query.h"

#include "codec/frame_codec.h"
#include "core/instance.h"
#include "protocol/block_reply.h"
#include "protocol/exchange.h"
#include "protocol/reply.h"

namespace kesmzn::protocol {

core::Status GetBlock(RequestBlock* request, std::uint16_t* values) {
    core::InstanceData& instance = core::InstanceOf(*request);
    const auto& tag = *static_cast<const TagIoData*>(request->data);
    const std::size_t length = codec::BuildBlockQuery(instance.txFrame, instance.password);
    if (const core::Status status = Converse(instance, ExchangeKind::kGetBlock, instance.txFrame, length);
        !core::Succeeded(status)) {
        return status;
    }
    // Reached only when Converse returned kOk, so rxBuf holds the line read after the
    // acknowledgement.
    return DecodeBlockReply(LineText(instance.rxBuf), tag.blockSize, instance.crcOn, values, instance.rxLrc);
}

}  // namespace kesmzn::protocol
