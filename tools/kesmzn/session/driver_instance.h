// One instance of the driver, as a host keeps it: the block of the size the driver announced, the
// station number, and the requests that start it, move data and stop it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "port/line_settings.h"
#include "session/driver.h"
#include "text/address_text.h"

namespace kesmzn::tool {

struct Instance {
    const Driver* driver = nullptr;
    void* block = nullptr;  // never freed: the listener thread may still hold it as the process ends
    int station = 1;
};

Instance NewInstance(const Driver& driver, int station);

// Request 1. 0 started, 1 host client not created, 2 port not opened (the driver's codes).
int ColdStart(Instance& instance, const std::string& portName, const LineSettings& settings);
int ClosePort(Instance& instance);   // request 12
int ReopenPort(Instance& instance);  // request 13

// Request 5; the value when it succeeded.
std::optional<int> ReadSingle(Instance& instance, const Tag& tag);

// Request 6: one value per zone; a zone the reply left untouched stays empty. Nothing when it failed.
std::optional<std::vector<std::optional<int>>> ReadBlock(Instance& instance, const Tag& tag);

// Request 7. True when written.
bool WriteSingle(Instance& instance, const Tag& tag, int value);

// Tells the instance's listener to end and shuts the driver down (request 11). The listener finishes
// on its own; the process may end without waiting for it.
void EndInstance(Instance& instance);

// How often the host services wake the listener (0: never; one-shot commands need no listener).
void SetListenerTick(unsigned ms);

// The tick the host services use by default: ZUBPRO_TICK_MS, else the program's preference (500 ms
// unless it says otherwise).
unsigned DefaultListenerTick();

// The tick a command wants where ZUBPRO_TICK_MS does not say (call before the connection opens).
void PreferListenerTick(unsigned ms);

}  // namespace kesmzn::tool
