// An instance record inside a host-sized block, its port served by a port double: the line layer's
// tests call it as the exchanges do.
#pragma once

#include <gtest/gtest.h>

#include "core/instance.h"
#include "port_double.h"
#include "serial/port.h"

namespace kesmzn::testing {

class InstanceOnDouble : public ::testing::Test {
protected:
    void SetUp() override {
        instance.port = port.Open();
        ASSERT_TRUE(serial::HasPort(instance.port));
        instance.timeout = 37;
    }
    void TearDown() override { serial::CloseComm(instance.port); }

    PortDouble port;
    alignas(16) unsigned char block[core::kInstanceSize] = {};
    core::InstanceData& instance = *reinterpret_cast<core::InstanceData*>(block);
};

}  // namespace kesmzn::testing
