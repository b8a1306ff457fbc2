// kesmzn serve on MQTT (libmosquitto): the panel's values as retained topics under a prefix, the
// status with the broker's last will, the panel's events, and writes taken from PREFIX/.../set. The
// client's own thread connects, and reconnects with a growing pause, in the background, saying why a
// connection failed; every (re)connection publishes the retained state again. Events and errors go
// through the journal: each stays there until the broker has acknowledged it (QoS 1), so a broker away
// or a gateway killed loses none. The health figures go to PREFIX/stats, retained, at each connection,
// every statsInterval and at a clean stop. Each connection has a client object of its own, so that
// only the journal sends a message again: the library's own copy of an unacknowledged message goes
// with the connection's client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "serve/serve_journal.h"
#include "serve/serve_report.h"
#include "serve/serve_state.h"
#include "session/event_lines.h"

struct mosquitto;

namespace kesmzn::tool::serve {

struct MqttOptions {
    std::string host;
    int port = 1883;
    std::string prefix;  // kesmzn/01
    std::string version;       // the program's, for Home Assistant's device
    bool haDiscovery = false;  // Home Assistant's config topics for the zones, modes, events and figures
    bool tls = false;          // mqtts://
    std::string user;          // empty: no login
    std::optional<std::string> password;
    std::string cafile;        // empty with TLS: the system's certificate store
    std::string cert;          // a client certificate and its key, both or neither
    std::string key;
    bool insecure = false;     // TLS without the check of the broker's host name
    std::string clientId;      // empty: kesmzn-PID-PREFIX
    std::string journal;       // the journal's file
    std::chrono::seconds statsInterval{60};  // PREFIX/stats this often, and at each connection and the stop; 0: never
};

struct MqttGateway {
    MqttOptions options;
    GatewayParts parts;
    std::mutex clientMutex;  // the client of the connection under way, while other threads publish on it
    mosquitto* client = nullptr;
    std::thread thread;  // connects, and runs the client's loop
    std::atomic<bool> connected{false};
    std::atomic<bool> stopping{false};
    std::mutex published;  // the message id of the last status, until the broker has it
    std::condition_variable statusDelivered;  // also ends a pause between two tries to connect, at stop
    int statusMessage = -1;

    Journal journal;
    std::mutex delivery;                   // the messages of the journal handed to this connection
    std::map<int, std::int64_t> inFlight;  // message id -> journal id, until the broker acknowledges
    std::int64_t lastHanded = 0;           // the newest journal id handed to this connection
    std::size_t dropped = 0;               // dropped from the full journal, not yet said
    bool saidFull = false;
    bool saidJournalFailed = false;

    // The zones with a Home Assistant config on the broker, as far as this gateway knows: those it
    // published, and those an earlier run left there. Taken after the snapshot's lock.
    std::mutex discovery;
    std::set<int> configuredZones;

    // The connection under way, seen from the client's thread only.
    int refusal = 0;        // the broker's CONNACK code when it refused
    bool answered = false;  // the broker accepted the connection
    std::string tlsCause;   // why TLS failed, from the library's log
    int failedTries = 0;    // since the last connection the broker accepted
    Clock::time_point nextStats{};  // when PREFIX/stats is due again
};

// Opens the journal, makes a first client (to find bad files or settings at once) and starts the thread.
// False, with error set, when the journal cannot be used or the client cannot be made.
bool StartMqtt(MqttGateway& gateway, std::string& error);

// What changed from before to now (with the snapshot's lock held, as PanelOutputs::changed is called).
void PublishChanges(MqttGateway& gateway, const Snapshot& before, const Snapshot& now);

// One of the panel's spontaneous lines on PREFIX/event, through the journal.
void PublishEvent(MqttGateway& gateway, const EventRecord& record);

// "offline", then the connection closed and the thread ended. Idempotent.
void StopMqtt(MqttGateway& gateway);

}  // namespace kesmzn::tool::serve
