/*
 * Every question to the driver goes through its one entry point, kesMain. The caller fills a
 * RequestBlock whose code names the request and whose data points at the caller's structure, and
 * the driver writes its answer there.
 */
#include "session/driver.h"

#include "session/host_controls.h"

namespace kesmzn::tool {

std::optional<Driver> LoadDriver(std::string& error) {
    Driver driver;
    driver.kesMain = LoadKesMain(driver.path, error);
    if (driver.kesMain == nullptr) return std::nullopt;
    // Before the driver is asked anything: beside the wrong host services nothing would work.
    if (!FindHostControls(driver.path, error)) return std::nullopt;
    RequestBlock request{};
    request.code = KES_REQUEST_DRIVER_INFO;
    request.data = &driver.info;
    driver.kesMain(&request);
    // The info request is judged by the fields it fills, not by a return value: no names, or an
    // instance size of 0, means no information.
    if (driver.info.names == nullptr || driver.info.instanceSize == 0) {
        error = driver.path + " gave no driver information (request 14)";
        return std::nullopt;
    }
    return driver;
}

AddressCheck CheckAddress(const Driver& driver, const std::string& text, std::optional<int> blockCount) {
    AddressCheckData data{};
    data.text = text.c_str();
    // Without a block count this is a plain address check with count 0; with one, it is a block
    // check.
    data.count = blockCount.value_or(0);
    // The -1 values stay when the driver fills nothing in, and valid alone says whether it
    // returned KES_OK.
    data.kind = -1;
    data.number = -1;
    RequestBlock request{};
    request.code = blockCount ? KES_REQUEST_CHECK_BLOCK_ADDRESS : KES_REQUEST_CHECK_ADDRESS;
    request.data = &data;
    AddressCheck check;
    check.valid = driver.kesMain(&request) == KES_OK;
    check.kind = data.kind;
    check.number = data.number;
    return check;
}

}  // namespace kesmzn::tool
