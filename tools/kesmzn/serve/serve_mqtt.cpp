#include "serve/serve_mqtt.h"

#include <mosquitto.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <cstdio>

#include "serve/serve_discovery.h"
#include "text/address_text.h"
#include "text/time_text.h"

namespace kesmzn::tool::serve {
namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kFirstReconnectSeconds = 1;
constexpr unsigned kLongestReconnectSeconds = 8;
// How long a clean stop waits for the broker to take "offline" before it hangs up anyway.
constexpr std::chrono::seconds kOfflineWait{2};

void Publish(MqttGateway& gateway, const std::string& topic, const std::string& payload, bool retain, int* id = nullptr) {
    mosquitto_publish(gateway.client, id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, retain);
}

std::string ZoneTopic(const MqttGateway& gateway, int zone) {
    return gateway.options.prefix + "/zone/" + AddressText(PanelWrite{Target::kZone, zone, 0});
}

std::string ModeTopic(const MqttGateway& gateway, int mode) {
    return gateway.options.prefix + "/mode/" + AddressText(PanelWrite{Target::kMode, mode, 0});
}

void PublishStatus(MqttGateway& gateway, bool online) {
    Publish(gateway, gateway.options.prefix + "/status", online ? "online" : "offline", true);
}

// A set topic's address: PREFIX/zone/007/set, PREFIX/mode/S05/set. Nothing for any other topic.
std::optional<PanelWrite> SetTarget(const MqttGateway& gateway, std::string_view topic) {
    const std::string& prefix = gateway.options.prefix;
    if (!topic.starts_with(prefix + "/") || !topic.ends_with("/set")) return std::nullopt;
    topic = topic.substr(prefix.size() + 1, topic.size() - prefix.size() - 1 - 4);
    PanelWrite write;
    std::string_view digits;
    if (topic.size() == 8 && topic.starts_with("zone/")) {
        write.target = Target::kZone;
        digits = topic.substr(5);
    } else if (topic.size() == 8 && topic.starts_with("mode/S")) {
        write.target = Target::kMode;
        digits = topic.substr(6);
    } else {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), write.number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    const int highest = write.target == Target::kZone ? 999 : kModeCount;
    if (write.number < 1 || write.number > highest) return std::nullopt;
    return write;
}

// PREFIX/error: the address, the value (the payload as text when it is no number) and the cause.
void PublishError(MqttGateway& gateway, const std::string& address, std::optional<int> value, const std::string& text,
                  const std::string& cause) {
    JsonObject object;
    object.Add("time", NowText(true)).Add("address", address);
    if (value) object.Add("value", *value);
    else object.Add("value", text);
    object.Add("cause", cause);
    Publish(gateway, gateway.options.prefix + "/error", object.Done(), false);
}

void PublishError(MqttGateway& gateway, const PanelWrite& write, const std::string& cause) {
    PublishError(gateway, AddressText(write), write.value, {}, cause);
}

// Why the value cannot go to the panel; empty when it can.
std::string RefuseWrite(MqttGateway& gateway, const PanelWrite& write) {
    Tag tag;
    tag.kind = write.target == Target::kZone ? kKindZone : kKindMode;
    tag.number = write.number;
    if (std::string reason = ExplainBadValue(tag, write.value); !reason.empty()) return reason;
    if (write.target != Target::kZone) return {};
    const std::lock_guard lock(gateway.parts.snapshot->mutex);
    const std::size_t zones = gateway.parts.snapshot->snapshot.zones.size();
    if (zones > 0 && static_cast<std::size_t>(write.number) > zones) return "the panel has " + std::to_string(zones) + " zones";
    return {};
}

void OnMessage(mosquitto*, void* user, const mosquitto_message* message) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    auto write = SetTarget(gateway, message->topic);
    if (!write) return;
    std::string text(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), write->value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        PublishError(gateway, AddressText(*write), std::nullopt, text, "not a decimal number");
        return;
    }
    if (const std::string reason = RefuseWrite(gateway, *write); !reason.empty()) {
        PublishError(gateway, *write, reason);
        return;
    }
    // The new value comes back on the state topic when the panel took it (PanelOutputs::changed).
    QueueWrite(*gateway.parts.writes, WriteRequest{{*write}, [&gateway, write = *write](const WriteResult& result) {
                                                 if (!result.ok) PublishError(gateway, write, result.cause);
                                             }});
}

void PublishDiscovery(MqttGateway& gateway, const DiscoveryMessage& message) {
    Publish(gateway, message.topic, message.payload, true);
}

// Everything retained, as a new subscriber or a broker that lost it must see it.
void PublishAll(MqttGateway& gateway, const Snapshot& snapshot) {
    PublishStatus(gateway, snapshot.online);
    PublishChanges(gateway, Snapshot{}, snapshot);
}

void OnConnect(mosquitto*, void* user, int code) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    JsonObject object = StatusLine(code == 0 ? "broker connected" : "broker refused");
    object.Add("broker", gateway.options.host + ":" + std::to_string(gateway.options.port));
    if (code != 0) {
        object.Add("cause", mosquitto_connack_string(code));
        Report(*gateway.parts.log, object, std::string("the broker refused the connection: ") + mosquitto_connack_string(code));
        return;
    }
    gateway.connected = true;
    Report(*gateway.parts.log, object, "connected to the broker " + gateway.options.host + ":" + std::to_string(gateway.options.port) +
                                     ", topics under " + gateway.options.prefix + "/");
    for (const char* kind : {"/zone/+/set", "/mode/+/set"}) {
        mosquitto_subscribe(gateway.client, nullptr, (gateway.options.prefix + kind).c_str(), kQos);
    }
    const std::lock_guard lock(gateway.parts.snapshot->mutex);
    PublishAll(gateway, gateway.parts.snapshot->snapshot);
}

void OnDisconnect(mosquitto*, void* user, int) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    const bool was = gateway.connected.exchange(false);
    if (gateway.stopping || !was) return;
    JsonObject object = StatusLine("broker lost");
    object.Add("broker", gateway.options.host + ":" + std::to_string(gateway.options.port));
    Report(*gateway.parts.log, object, "the broker went away: connecting again with a growing pause");
}

void OnPublish(mosquitto*, void* user, int message) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    const std::lock_guard lock(gateway.published);
    if (message == gateway.statusMessage) {
        gateway.statusMessage = -1;
        gateway.statusDelivered.notify_all();
    }
}

// The client's thread. libmosquitto's loop reconnects after a connection is lost, but not after a
// first connection that failed: until one succeeds, the tries are made here with the same growing pause.
void KeepConnected(MqttGateway& gateway) {
    const std::string broker = gateway.options.host + ":" + std::to_string(gateway.options.port);
    auto pause = std::chrono::seconds(kFirstReconnectSeconds);
    bool said = false;
    while (!gateway.stopping) {
        const int connect = mosquitto_connect(gateway.client, gateway.options.host.c_str(), gateway.options.port, kKeepAliveSeconds);
        if (connect == MOSQ_ERR_SUCCESS) {
            // A stop that came during the connect: its disconnect was undone by the connect.
            if (gateway.stopping) mosquitto_disconnect(gateway.client);
            mosquitto_loop_forever(gateway.client, -1, 1);  // until mosquitto_disconnect
            pause = std::chrono::seconds(kFirstReconnectSeconds);
            continue;
        }
        if (!said) {
            const std::string cause = connect == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(connect);
            JsonObject object = StatusLine("broker not reached");
            object.Add("broker", broker).Add("cause", cause);
            Report(*gateway.parts.log, object, "the broker " + broker + " is not reached (" + cause + "): trying again with a growing pause");
            said = true;
        }
        std::unique_lock lock(gateway.published);
        gateway.statusDelivered.wait_for(lock, pause, [&] { return gateway.stopping.load(); });
        pause = std::min(pause * 2, std::chrono::seconds(kLongestReconnectSeconds));
    }
}

}  // namespace

bool StartMqtt(MqttGateway& gateway, std::string& error) {
    mosquitto_lib_init();
    const std::string id = "kesmzn-" + std::to_string(getpid()) + "-" + gateway.options.prefix;
    gateway.client = mosquitto_new(id.substr(0, 64).c_str(), true, &gateway);
    if (gateway.client == nullptr) {
        error = "cannot make an MQTT client";
        return false;
    }
    mosquitto_threaded_set(gateway.client, true);  // published to from the driver's thread too
    const std::string statusTopic = gateway.options.prefix + "/status";
    mosquitto_will_set(gateway.client, statusTopic.c_str(), 7, "offline", kQos, true);
    mosquitto_reconnect_delay_set(gateway.client, kFirstReconnectSeconds, kLongestReconnectSeconds, true);
    mosquitto_connect_callback_set(gateway.client, OnConnect);
    mosquitto_disconnect_callback_set(gateway.client, OnDisconnect);
    mosquitto_message_callback_set(gateway.client, OnMessage);
    mosquitto_publish_callback_set(gateway.client, OnPublish);
    gateway.thread = std::thread([&gateway] { KeepConnected(gateway); });
    return true;
}

void PublishChanges(MqttGateway& gateway, const Snapshot& before, const Snapshot& now) {
    if (!gateway.connected) return;  // all of it goes out again on connection
    if (before.online != now.online) PublishStatus(gateway, now.online);
    for (std::size_t i = 0; i < now.zones.size(); ++i) {
        const int zone = static_cast<int>(i) + 1;
        const bool known = i < before.zones.size();
        if (gateway.options.haDiscovery && !known) PublishDiscovery(gateway, ZoneDiscovery(gateway.options.prefix, zone));
        if (now.zones[i] && (!known || before.zones[i] != now.zones[i])) {
            Publish(gateway, ZoneTopic(gateway, zone), std::to_string(*now.zones[i]), true);
        }
    }
    for (int mode = 1; mode <= kModeCount; ++mode) {
        const auto& value = now.modes[static_cast<std::size_t>(mode)];
        const auto& old = before.modes[static_cast<std::size_t>(mode)];
        if (!value || value == old) continue;
        if (gateway.options.haDiscovery && !old) PublishDiscovery(gateway, ModeDiscovery(gateway.options.prefix, mode));
        Publish(gateway, ModeTopic(gateway, mode), std::to_string(*value), true);
    }
}

void PublishEvent(MqttGateway& gateway, const EventRecord& record) {
    if (!gateway.connected) return;
    JsonObject object;
    object.Add("time", DatedLogTime(record.time, true)).Add("code", record.code).Add("line", record.text);
    Publish(gateway, gateway.options.prefix + "/event", object.Done(), false);
}

void StopMqtt(MqttGateway& gateway) {
    if (gateway.client == nullptr) return;
    {
        std::unique_lock lock(gateway.published);
        gateway.stopping = true;
        if (gateway.connected) {
            int message = -1;
            Publish(gateway, gateway.options.prefix + "/status", "offline", true, &message);
            gateway.statusMessage = message;
            gateway.statusDelivered.wait_for(lock, kOfflineWait, [&] { return gateway.statusMessage == -1; });
        }
    }
    gateway.statusDelivered.notify_all();  // a pause between two tries ends
    mosquitto_disconnect(gateway.client);
    gateway.thread.join();
    mosquitto_destroy(gateway.client);
    gateway.client = nullptr;
    mosquitto_lib_cleanup();
}

}  // namespace kesmzn::tool::serve
