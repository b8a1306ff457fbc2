// kesmzn serve on MQTT (libmosquitto): the panel's values as retained topics under a prefix, the
// status with the broker's last will, the panel's events, and writes taken from PREFIX/.../set. The
// client's own thread connects, and reconnects with a growing pause, in the background; every
// (re)connection publishes the retained state again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "serve/serve_report.h"
#include "serve/serve_state.h"
#include "session/event_lines.h"

struct mosquitto;

namespace kesmzn::tool::serve {

struct MqttOptions {
    std::string host;
    int port = 1883;
    std::string prefix;  // kesmzn/01
    bool haDiscovery = false;  // Home Assistant's config topics for each zone and mode
};

struct MqttGateway {
    MqttOptions options;
    GatewayParts parts;
    mosquitto* client = nullptr;
    std::thread thread;  // connects, and runs the client's loop
    std::atomic<bool> connected{false};
    std::atomic<bool> stopping{false};
    std::mutex published;  // the message id of the last status, until the broker has it
    std::condition_variable statusDelivered;  // also ends a pause between two tries to connect, at stop
    int statusMessage = -1;
};

// Makes the client and starts its thread. False, with error set, when the client cannot be made.
bool StartMqtt(MqttGateway& gateway, std::string& error);

// What changed from before to now (with the snapshot's lock held, as PanelOutputs::changed is called).
void PublishChanges(MqttGateway& gateway, const Snapshot& before, const Snapshot& now);

// One of the panel's spontaneous lines on PREFIX/event.
void PublishEvent(MqttGateway& gateway, const EventRecord& record);

// "offline", then the connection closed and the thread ended. Idempotent.
void StopMqtt(MqttGateway& gateway);

}  // namespace kesmzn::tool::serve
