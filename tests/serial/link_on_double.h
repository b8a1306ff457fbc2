// A line link whose port is served by a port double: the line layer's tests call it as the exchanges
// do, with a received-line buffer of the instance's size.
#pragma once

#include <gtest/gtest.h>

#include "serial/line.h"
#include "serial/port.h"
#include "support/port_double.h"
#include "support/status_print.h"

namespace kesmzn::testing {

class LinkOnDouble : public ::testing::Test {
protected:
    void SetUp() override {
        link.port = port.Open();
        ASSERT_TRUE(serial::HasPort(link.port));
        link.timeout = 37;
    }
    void TearDown() override { serial::CloseComm(link.port); }

    PortDouble port;
    serial::LineLink link{};
    serial::LineBuffer rxBuf{};
};

}  // namespace kesmzn::testing
