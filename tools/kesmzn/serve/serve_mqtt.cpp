#include "serve/serve_mqtt.h"

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>

#include "serve/serve_discovery.h"
#include "serve/serve_refused_payload.h"
#include "serve/serve_stats.h"
#include "session/received_lines.h"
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
// How long a broker has to accept a connection once it is made (TLS handshake and CONNACK).
constexpr std::chrono::seconds kAnswerWait{10};
// Journaled messages handed to the library at once, unacknowledged: libmosquitto's own window.
constexpr std::size_t kInFlight = 20;
// Where Debian's ca-certificates keeps the system's certificate store, as hashed links.
constexpr const char* kSystemCertificates = "/etc/ssl/certs";

std::string BrokerText(const MqttGateway& gateway) {
    const bool v6 = gateway.options.host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + gateway.options.host + "]" : gateway.options.host;
    return (gateway.options.tls ? "mqtts://" : "") + host + ":" + std::to_string(gateway.options.port);
}

// On the connection's client, if there is one. The library's answer (MOSQ_ERR_NO_CONN: queued anyway).
int Publish(MqttGateway& gateway, const std::string& topic, const std::string& payload, bool retain, int* id = nullptr) {
    const std::lock_guard lock(gateway.clientMutex);
    if (gateway.client == nullptr) return MOSQ_ERR_NO_CONN;
    return mosquitto_publish(gateway.client, id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, retain);
}

// Hands the journal's next messages to the connection, in order, keeping kInFlight unacknowledged at
// most. With gateway.delivery held.
void HandOver(MqttGateway& gateway) {
    while (gateway.connected && gateway.inFlight.size() < kInFlight) {
        const auto entries = JournalAfter(gateway.journal, gateway.lastHanded, kInFlight - gateway.inFlight.size());
        if (entries.empty()) return;
        for (const JournalEntry& entry : entries) {
            int id = -1;
            const int published = Publish(gateway, entry.topic, entry.payload, false, &id);
            if (published == MOSQ_ERR_NO_CONN && id < 0) return;  // the connection has just ended: the next one takes it
            if (published == MOSQ_ERR_SUCCESS || published == MOSQ_ERR_NO_CONN) {
                gateway.inFlight[id] = entry.id;
            } else if (published == MOSQ_ERR_NOMEM) {
                return;  // tried again at the next acknowledgement or connection
            } else {
                RemoveFromJournal(gateway.journal, entry.id);  // no broker would ever take it
            }
            gateway.lastHanded = entry.id;
        }
    }
}

void SayDropped(MqttGateway& gateway) {
    if (gateway.dropped == 0) return;
    JsonObject object = StatusLine("journal dropped");
    object.Add("dropped", static_cast<std::int64_t>(gateway.dropped)).Add("journal", gateway.journal.path);
    Report(*gateway.parts.log, object, std::to_string(gateway.dropped) + " of the oldest messages were dropped from the full journal " +
                                           "while the broker was away");
    gateway.dropped = 0;
    gateway.saidFull = false;
}

// Into the journal, then on to the broker when it is there. Whether the journal took it.
bool Deliver(MqttGateway& gateway, const std::string& topic, const std::string& payload) {
    const Appended appended = AppendToJournal(gateway.journal, topic, payload);
    const std::lock_guard lock(gateway.delivery);
    if (!appended.ok) {
        // Better sent once than never: the broker may be there.
        if (!gateway.saidJournalFailed) {
            JsonObject object = StatusLine("journal failed");
            object.Add("journal", gateway.journal.path).Add("cause", appended.error);
            Report(*gateway.parts.log, object, "the journal " + gateway.journal.path + " cannot keep messages (" + appended.error +
                                                   "): they are sent without it, and lost while the broker is away");
            gateway.saidJournalFailed = true;
        }
        if (gateway.connected) Publish(gateway, topic, payload, false);
        return false;
    }
    gateway.saidJournalFailed = false;
    if (appended.dropped > 0) {
        gateway.dropped += appended.dropped;
        if (!gateway.saidFull) {
            JsonObject object = StatusLine("journal full");
            object.Add("journal", gateway.journal.path).Add("limit", static_cast<std::int64_t>(gateway.journal.limit));
            Report(*gateway.parts.log, object, "the journal is full (" + std::to_string(gateway.journal.limit) +
                                                   " messages): the oldest go to keep the newest until the broker takes them");
            gateway.saidFull = true;
        }
    }
    HandOver(gateway);
    return true;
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

bool StatsOn(const MqttGateway& gateway) {
    return gateway.options.statsInterval.count() > 0 && gateway.parts.statistics != nullptr;
}

// PREFIX/stats, retained: the figures now. Turned off, an empty retained message instead, which takes
// away the figures an earlier run left on the broker: a graph then shows a gap, not a flat line.
void PublishStats(MqttGateway& gateway) {
    if (gateway.parts.statistics == nullptr) return;
    std::string payload;
    if (StatsOn(gateway)) {
        SharedStatistics& statistics = *gateway.parts.statistics;
        payload = FiguresJson(TakeFigures(statistics, Clock::now()), statistics.version, NowText(true));
    }
    Publish(gateway, gateway.options.prefix + "/stats", payload, true);
}

// On the client's thread, between two turns of its loop.
void PublishStatsWhenDue(MqttGateway& gateway) {
    if (!gateway.connected || !StatsOn(gateway) || Clock::now() < gateway.nextStats) return;
    PublishStats(gateway);
    gateway.nextStats = Clock::now() + gateway.options.statsInterval;
}

// How long the client's loop may wait for the network: until PREFIX/stats is due, a second at most.
int LoopWaitMs(const MqttGateway& gateway) {
    constexpr std::chrono::milliseconds kLongest{1000};
    if (!gateway.connected || !StatsOn(gateway)) return static_cast<int>(kLongest.count());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(gateway.nextStats - Clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), kLongest).count());
}

void CountWriteOf(MqttGateway& gateway, bool done) {
    if (gateway.parts.statistics != nullptr) CountWrite(*gateway.parts.statistics, done);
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
    if (value) {
        object.Add("value", *value);
    } else {
        const ShownPayload shown = ShowRefusedPayload(text);
        object.Add("value", shown.text);
        if (shown.cut) object.AddBool("cut", true).Add("bytes", static_cast<std::int64_t>(shown.bytes));
    }
    object.Add("cause", cause);
    Deliver(gateway, gateway.options.prefix + "/error", object.Done());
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

void PublishDiscovery(MqttGateway& gateway, const DiscoveryMessage& message) {
    Publish(gateway, message.topic, message.payload, true);
}

DiscoverySource Source(const MqttGateway& gateway) { return {gateway.options.prefix, gateway.options.version}; }

// Takes away the configs of zones beyond the panel's count. With the snapshot's lock held (the count
// is its zones'), and the discovery lock.
void RemoveStaleZones(MqttGateway& gateway, std::size_t zones) {
    if (zones == 0) return;  // the count is not known yet
    auto stale = gateway.configuredZones.upper_bound(static_cast<int>(zones));
    for (auto zone = stale; zone != gateway.configuredZones.end(); ++zone) {
        PublishDiscovery(gateway, Removal(ZoneDiscovery(Source(gateway), *zone).topic));
    }
    gateway.configuredZones.erase(stale, gateway.configuredZones.end());
}

// A retained zone config on the broker (from this run or an earlier one): noted, and removed when the
// panel has no such zone. Whether the message was one of the configs.
bool NoteDiscoveredZone(MqttGateway& gateway, const mosquitto_message& message) {
    const auto zone = DiscoveredZone(gateway.options.prefix, message.topic);
    if (!zone) return false;
    // Only what the broker kept from before: the configs published since come back without the flag,
    // and an empty one is a removal.
    if (!message.retain || message.payloadlen == 0) return true;
    const std::lock_guard snapshot(gateway.parts.snapshot->mutex);
    const std::lock_guard lock(gateway.discovery);
    gateway.configuredZones.insert(*zone);
    RemoveStaleZones(gateway, gateway.parts.snapshot->snapshot.zones.size());
    return true;
}

// The configs that do not follow the panel's values: its events, and the figures (taken away when
// they are turned off, so that no sensor waits for figures that never come).
void PublishGatewayDiscovery(MqttGateway& gateway) {
    PublishDiscovery(gateway, EventDiscovery(Source(gateway), EventCodes()));
    for (const DiscoveryMessage& message : StatsDiscovery(Source(gateway))) {
        PublishDiscovery(gateway, StatsOn(gateway) ? message : Removal(message.topic));
    }
}

void PublishValues(MqttGateway& gateway, const Snapshot& before, const Snapshot& now) {
    const bool discovery = gateway.options.haDiscovery;
    for (std::size_t i = 0; i < now.zones.size(); ++i) {
        const int zone = static_cast<int>(i) + 1;
        const bool known = i < before.zones.size();
        if (discovery && !known) PublishDiscovery(gateway, ZoneDiscovery(Source(gateway), zone));
        if (now.zones[i] && (!known || before.zones[i] != now.zones[i])) {
            Publish(gateway, ZoneTopic(gateway, zone), std::to_string(*now.zones[i]), true);
        }
    }
    if (discovery && now.zones.size() != before.zones.size()) {
        const std::lock_guard lock(gateway.discovery);
        for (std::size_t zone = before.zones.size() + 1; zone <= now.zones.size(); ++zone) {
            gateway.configuredZones.insert(static_cast<int>(zone));
        }
        RemoveStaleZones(gateway, now.zones.size());
    }
    for (int mode = 1; mode <= kModeCount; ++mode) {
        const auto& value = now.modes[static_cast<std::size_t>(mode)];
        const auto& old = before.modes[static_cast<std::size_t>(mode)];
        if (!value || value == old) continue;
        if (discovery && !old) PublishDiscovery(gateway, ModeDiscovery(Source(gateway), mode));
        Publish(gateway, ModeTopic(gateway, mode), std::to_string(*value), true);
    }
}

// Everything retained, as a new subscriber or a broker that lost it must see it. The status once: what
// the panel is now, once a read has said it; before that, the last run's "offline" (its stop or its last
// will) stands until the first read's verdict, so that a start never says "offline" just before
// "online".
void PublishAll(MqttGateway& gateway, const Snapshot& snapshot) {
    if (snapshot.judged) PublishStatus(gateway, snapshot.online);
    if (gateway.options.haDiscovery) PublishGatewayDiscovery(gateway);
    PublishValues(gateway, Snapshot{}, snapshot);
}

void OnMessage(mosquitto*, void* user, const mosquitto_message* message) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    if (NoteDiscoveredZone(gateway, *message)) return;
    auto write = SetTarget(gateway, message->topic);
    if (!write) return;
    std::string text(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // Kept by the broker from some time before: carried out now it could undo what was set since.
    if (message->retain) {
        JsonObject object = StatusLine("retained set ignored");
        object.Add("topic", message->topic);
        Report(*gateway.parts.log, object, std::string("a retained set on ") + message->topic +
                                               " is not carried out: sets are published without the retain flag");
        PublishError(gateway, AddressText(*write), std::nullopt, text, "a retained set is never carried out");
        CountWriteOf(gateway, false);
        return;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), write->value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        PublishError(gateway, AddressText(*write), std::nullopt, text, "not a decimal number");
        CountWriteOf(gateway, false);
        return;
    }
    if (const std::string reason = RefuseWrite(gateway, *write); !reason.empty()) {
        PublishError(gateway, *write, reason);
        CountWriteOf(gateway, false);
        return;
    }
    // The new value comes back on the state topic when the panel took it (PanelOutputs::changed).
    QueueWrite(*gateway.parts.writes, WriteRequest{{*write}, [&gateway, write = *write](const WriteResult& result) {
                                                 CountWriteOf(gateway, result.ok);
                                                 if (!result.ok) PublishError(gateway, write, result.cause);
                                             }});
}

// The broker's refusal in words (MQTT 3.1.1's CONNACK codes).
std::string RefusalCause(const MqttGateway& gateway, int code) {
    switch (code) {
        case 1: return "the broker does not take MQTT 3.1.1";
        case 2: return "the broker refuses the client id " + gateway.options.clientId;
        case 3: return "the broker is unavailable";
        case 4: return "bad user name or password";
        case 5:
            return gateway.options.user.empty() ? "not authorised (the broker wants a login: --mqtt-user and a password)"
                                                : "not authorised (a wrong password, or the user " + gateway.options.user + " may not connect)";
        default: return mosquitto_connack_string(code);
    }
}

void OnConnect(mosquitto* client, void* user, int code) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    if (code != 0) {
        gateway.refusal = code;  // said by the client's thread, once per change of cause
        return;
    }
    gateway.answered = true;
    JsonObject object = StatusLine("broker connected");
    object.Add("broker", BrokerText(gateway));
    const std::string after = gateway.failedTries == 0 ? "" : " after " + std::to_string(gateway.failedTries) + " failed tries";
    if (gateway.failedTries > 0) object.Add("failedTries", gateway.failedTries);
    Report(*gateway.parts.log, object, "connected to the broker " + BrokerText(gateway) + after + ", topics under " +
                                           gateway.options.prefix + "/");
    for (const char* kind : {"/zone/+/set", "/mode/+/set"}) {
        mosquitto_subscribe(client, nullptr, (gateway.options.prefix + kind).c_str(), kQos);
    }
    // The zone configs the broker keeps, so that those of zones the panel no longer has go.
    if (gateway.options.haDiscovery) mosquitto_subscribe(client, nullptr, ZoneDiscoveryFilter(gateway.options.prefix).c_str(), kQos);
    {
        // Connected under the snapshot's lock: a change the panel makes meanwhile is published either
        // by the panel's thread or here, never by both.
        const std::lock_guard lock(gateway.parts.snapshot->mutex);
        gateway.connected = true;
        PublishAll(gateway, gateway.parts.snapshot->snapshot);
    }
    PublishStats(gateway);
    gateway.nextStats = Clock::now() + gateway.options.statsInterval;
    const std::lock_guard lock(gateway.delivery);
    SayDropped(gateway);
    HandOver(gateway);
}

void OnDisconnect(mosquitto*, void* user, int) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    const bool was = gateway.connected.exchange(false);
    if (gateway.stopping || !was) return;
    JsonObject object = StatusLine("broker lost");
    object.Add("broker", BrokerText(gateway));
    Report(*gateway.parts.log, object, "the broker went away: connecting again with a growing pause");
}

void OnPublish(mosquitto*, void* user, int message) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    {
        const std::lock_guard lock(gateway.delivery);
        if (const auto entry = gateway.inFlight.find(message); entry != gateway.inFlight.end()) {
            RemoveFromJournal(gateway.journal, entry->second);
            gateway.inFlight.erase(entry);
            HandOver(gateway);
        }
    }
    const std::lock_guard lock(gateway.published);
    if (message == gateway.statusMessage) {
        gateway.statusMessage = -1;
        gateway.statusDelivered.notify_all();
    }
}

// Why the TLS handshake failed, from the broker's certificate as OpenSSL judged it.
std::string TlsCause(mosquitto* client, const MqttGateway& gateway, std::string_view error) {
    const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(client));
    const long verdict = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
    const std::string words = X509_verify_cert_error_string(verdict);
    switch (verdict) {
        case X509_V_OK: break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
            return "host name mismatch: the broker's certificate is not for " + gateway.options.host;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return "certificate not trusted (" + words + "): --mqtt-cafile names the authority that signed the broker's";
        case X509_V_ERR_CERT_HAS_EXPIRED: return "the broker's certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID: return "the broker's certificate is not valid yet";
        default: return "the broker's certificate is refused (" + words + ")";
    }
    if (error.find("wrong version number") != std::string_view::npos || error.find("packet length too long") != std::string_view::npos) {
        return "no TLS on this port (mqtt:// connects without TLS)";
    }
    if (error.find("certificate required") != std::string_view::npos) return "the broker wants a client certificate (--mqtt-cert and --mqtt-key)";
    if (error.find("alert") != std::string_view::npos) return "the broker refused the TLS handshake (" + std::string(error) + ")";
    return "TLS failed (" + std::string(error) + ")";
}

// libmosquitto says why TLS failed in its log only: the first error of a connection is its cause.
void OnLog(mosquitto* client, void* user, int level, const char* text) {
    auto& gateway = *static_cast<MqttGateway*>(user);
    if (level != MOSQ_LOG_ERR || !gateway.tlsCause.empty()) return;
    const std::string_view line = text;
    if (line.starts_with("OpenSSL Error")) {
        const std::size_t colon = line.find(": ");
        gateway.tlsCause = TlsCause(client, gateway, colon == std::string_view::npos ? line : line.substr(colon + 2));
    } else if (line.find("host name verification failed") != std::string_view::npos) {
        // libmosquitto checks the name itself, after OpenSSL trusted the certificate.
        gateway.tlsCause = "host name mismatch: the broker's certificate is not for " + gateway.options.host +
                           " (--mqtt-insecure skips this check)";
    } else if (line.starts_with("Error: ")) {
        gateway.tlsCause = std::string(line.substr(7));
        if (gateway.tlsCause.ends_with('.')) gateway.tlsCause.pop_back();
    }
}

// No passphrase is asked for: a service has no one to type it.
int NoPassphrase(char*, int, int, void*) {
    return 0;
}

// The TLS files loaded once as the connection will load them, so that a file that holds no
// certificate, or a key that is not the certificate's, ends the start instead of every connection.
bool CheckTlsFiles(const MqttOptions& options, std::string& error) {
    for (const std::string* file : {&options.cafile, &options.cert, &options.key}) {
        if (!file->empty() && access(file->c_str(), R_OK) != 0) {
            error = "cannot read " + *file + ": " + std::strerror(errno);
            return false;
        }
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        error = "cannot set up TLS";
        return false;
    }
    const auto fail = [&](const std::string& what) {
        const unsigned long code = ERR_get_error();
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        error = what + (reason != nullptr ? std::string(" (") + reason + ")" : std::string());
        ERR_clear_error();
        SSL_CTX_free(context);
        return false;
    };
    if (!options.cafile.empty() && SSL_CTX_load_verify_locations(context, options.cafile.c_str(), nullptr) != 1) {
        return fail(options.cafile + " holds no certificate authority in PEM");
    }
    if (!options.cert.empty()) {
        if (SSL_CTX_use_certificate_chain_file(context, options.cert.c_str()) != 1) return fail(options.cert + " holds no certificate in PEM");
        if (SSL_CTX_use_PrivateKey_file(context, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            return fail(options.key + " holds no private key in PEM without a passphrase");
        }
        if (SSL_CTX_check_private_key(context) != 1) return fail(options.key + " is not the key of " + options.cert);
    }
    SSL_CTX_free(context);
    return true;
}

// A client for one connection, with its login, TLS and last will. Nothing, with error set, when the
// library refuses a setting (a file it cannot read).
mosquitto* MakeClient(MqttGateway& gateway, std::string& error) {
    const MqttOptions& options = gateway.options;
    mosquitto* client = mosquitto_new(options.clientId.c_str(), true, &gateway);
    if (client == nullptr) {
        error = "cannot make an MQTT client";
        return nullptr;
    }
    const auto fail = [&](const std::string& what, int code) {
        error = what + ": " + (code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code));
        mosquitto_destroy(client);
        return nullptr;
    };
    mosquitto_threaded_set(client, true);  // published to from the driver's thread too
    const std::string statusTopic = options.prefix + "/status";
    mosquitto_will_set(client, statusTopic.c_str(), 7, "offline", kQos, true);
    if (!options.user.empty()) {
        const char* password = options.password ? options.password->c_str() : nullptr;
        if (const int set = mosquitto_username_pw_set(client, options.user.c_str(), password); set != MOSQ_ERR_SUCCESS) {
            return fail("cannot use the user name " + options.user, set);
        }
    }
    if (options.tls) {
        const bool store = options.cafile.empty();
        const int set = mosquitto_tls_set(client, store ? nullptr : options.cafile.c_str(), store ? kSystemCertificates : nullptr,
                                          options.cert.empty() ? nullptr : options.cert.c_str(),
                                          options.key.empty() ? nullptr : options.key.c_str(), NoPassphrase);
        if (set != MOSQ_ERR_SUCCESS) {
            return fail("cannot use the TLS files (" + (store ? std::string(kSystemCertificates) : options.cafile) +
                            (options.cert.empty() ? "" : ", " + options.cert + ", " + options.key) + ")",
                        set);
        }
        if (store) mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        mosquitto_tls_insecure_set(client, options.insecure);
    }
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_disconnect_callback_set(client, OnDisconnect);
    mosquitto_message_callback_set(client, OnMessage);
    mosquitto_publish_callback_set(client, OnPublish);
    mosquitto_log_callback_set(client, OnLog);
    return client;
}

// Why a connection that the broker never accepted ended, in words.
std::string FailureCause(const MqttGateway& gateway, int result, int error, bool timedOut) {
    if (!gateway.tlsCause.empty()) return gateway.tlsCause;
    if (gateway.refusal != 0) return RefusalCause(gateway, gateway.refusal);
    if (timedOut) return "time-out: the broker did not answer within " + std::to_string(kAnswerWait.count()) + " s";
    const std::string reset = std::string("connection reset before the broker answered") +
                              (gateway.options.tls ? "" : " (a TLS listener? mqtts:// connects with TLS)");
    if (result == MOSQ_ERR_EAI) return "name not resolved: " + gateway.options.host;
    if (result == MOSQ_ERR_CONN_LOST) return reset;
    if (result != MOSQ_ERR_ERRNO) return mosquitto_strerror(result);
    switch (error) {
        case ECONNREFUSED: return "connection refused (no broker listens there)";
        case ETIMEDOUT: return "time-out: the broker's host does not answer";
        case ECONNRESET:
        case EPIPE: return reset;
        default: return std::strerror(error);
    }
}

// One connection, from the connect to its end: the library's result and errno at the end.
struct ConnectionEnd {
    int result = MOSQ_ERR_SUCCESS;
    int error = 0;
    bool timedOut = false;
};

ConnectionEnd RunConnection(MqttGateway& gateway, mosquitto* client) {
    ConnectionEnd end;
    end.result = mosquitto_connect(client, gateway.options.host.c_str(), gateway.options.port, kKeepAliveSeconds);
    end.error = errno;
    if (end.result != MOSQ_ERR_SUCCESS) return end;
    // A stop that came during the connect: its disconnect was undone by the connect.
    if (gateway.stopping) mosquitto_disconnect(client);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (true) {
        PublishStatsWhenDue(gateway);
        end.result = mosquitto_loop(client, LoopWaitMs(gateway), 1);
        end.error = errno;
        if (end.result != MOSQ_ERR_SUCCESS) return end;
        if (!gateway.answered && gateway.refusal == 0 && std::chrono::steady_clock::now() > deadline) {
            end.timedOut = true;
            return end;
        }
    }
}

// The client's thread: a client per connection, connected, run until the connection ends, then
// thrown away with whatever it had not delivered (the journal has it). A failed connection is said
// with its cause once per change of cause; the pause grows from 1 s to 8 s until one succeeds.
void KeepConnected(MqttGateway& gateway) {
    auto pause = std::chrono::seconds(kFirstReconnectSeconds);
    std::string lastCause;
    while (!gateway.stopping) {
        std::string error;
        mosquitto* client = MakeClient(gateway, error);
        ConnectionEnd end;
        gateway.refusal = 0;
        gateway.answered = false;
        gateway.tlsCause.clear();
        if (client != nullptr) {
            {
                const std::lock_guard lock(gateway.clientMutex);
                gateway.client = client;
            }
            end = RunConnection(gateway, client);
            {
                const std::lock_guard lock(gateway.clientMutex);
                gateway.connected = false;
                gateway.client = nullptr;
            }
            {
                const std::lock_guard lock(gateway.delivery);
                gateway.inFlight.clear();
                gateway.lastHanded = 0;
            }
            mosquitto_destroy(client);
        }
        if (gateway.stopping) break;
        if (gateway.answered) {
            gateway.failedTries = 0;
            lastCause.clear();
            pause = std::chrono::seconds(kFirstReconnectSeconds);
        } else {
            const std::string cause = client == nullptr ? error : FailureCause(gateway, end.result, end.error, end.timedOut);
            ++gateway.failedTries;
            if (cause != lastCause) {
                JsonObject object = StatusLine(gateway.refusal != 0 ? "broker refused" : "broker not reached");
                object.Add("broker", BrokerText(gateway)).Add("cause", cause);
                object.Add("retryMs", static_cast<std::int64_t>(std::chrono::milliseconds(pause).count()));
                const std::string what = gateway.refusal != 0 ? "the broker " + BrokerText(gateway) + " refused the connection: "
                                                              : "cannot connect to the broker " + BrokerText(gateway) + ": ";
                Report(*gateway.parts.log, object, what + cause + "; trying again in " + std::to_string(pause.count()) +
                                                       " s, the pause growing to " + std::to_string(kLongestReconnectSeconds) + " s");
                lastCause = cause;
            }
        }
        std::unique_lock lock(gateway.published);
        gateway.statusDelivered.wait_for(lock, pause, [&] { return gateway.stopping.load(); });
        if (!gateway.answered) pause = std::min(pause * 2, std::chrono::seconds(kLongestReconnectSeconds));
    }
}

}  // namespace

bool StartMqtt(MqttGateway& gateway, std::string& error) {
    if (!OpenJournal(gateway.journal, gateway.options.journal, kJournalLimit, error)) return false;
    mosquitto_lib_init();
    if (gateway.options.clientId.empty()) {
        gateway.options.clientId = ("kesmzn-" + std::to_string(getpid()) + "-" + gateway.options.prefix).substr(0, 64);
    }
    if (gateway.options.tls && !CheckTlsFiles(gateway.options, error)) {
        CloseJournal(gateway.journal);
        mosquitto_lib_cleanup();
        return false;
    }
    mosquitto* trial = MakeClient(gateway, error);
    if (trial == nullptr) {
        CloseJournal(gateway.journal);
        mosquitto_lib_cleanup();
        return false;
    }
    mosquitto_destroy(trial);
    if (gateway.options.insecure) {
        JsonObject object = StatusLine("tls insecure");
        object.Add("broker", BrokerText(gateway));
        Report(*gateway.parts.log, object, "warning: --mqtt-insecure: the broker's certificate is not checked against its host name, "
                                           "so anyone in the way who holds a certificate of the same authority can pose as the broker");
    }
    if (const std::size_t waiting = JournalCount(gateway.journal); waiting > 0) {
        JsonObject object = StatusLine("journal waiting");
        object.Add("journal", gateway.journal.path).Add("messages", static_cast<std::int64_t>(waiting));
        Report(*gateway.parts.log, object, std::to_string(waiting) + " messages in the journal " + gateway.journal.path +
                                               " wait for the broker");
    }
    gateway.thread = std::thread([&gateway] { KeepConnected(gateway); });
    return true;
}

void PublishChanges(MqttGateway& gateway, const Snapshot& before, const Snapshot& now) {
    if (!gateway.connected) return;  // all of it goes out again on connection
    if (before.online != now.online || before.judged != now.judged) PublishStatus(gateway, now.online);
    PublishValues(gateway, before, now);
}

void PublishEvent(MqttGateway& gateway, const EventRecord& record) {
    JsonObject object;
    object.Add("time", DatedLogTime(record.time, true)).Add("code", record.code).Add("line", record.text);
    if (Deliver(gateway, gateway.options.prefix + "/event", object.Done()) && gateway.parts.statistics != nullptr) {
        CountJournaledEvent(*gateway.parts.statistics);
    }
}

void StopMqtt(MqttGateway& gateway) {
    if (!gateway.thread.joinable()) return;
    {
        std::unique_lock lock(gateway.published);
        gateway.stopping = true;
        if (gateway.connected) {
            // The final figures, before "offline": the broker takes them in that order.
            if (StatsOn(gateway)) PublishStats(gateway);
            int message = -1;
            Publish(gateway, gateway.options.prefix + "/status", "offline", true, &message);
            gateway.statusMessage = message;
            gateway.statusDelivered.wait_for(lock, kOfflineWait, [&] { return gateway.statusMessage == -1; });
        }
    }
    gateway.statusDelivered.notify_all();  // a pause between two tries ends
    {
        const std::lock_guard lock(gateway.clientMutex);
        if (gateway.client != nullptr) mosquitto_disconnect(gateway.client);
    }
    gateway.thread.join();
    {
        const std::lock_guard lock(gateway.delivery);
        SayDropped(gateway);
    }
    if (const std::size_t waiting = JournalCount(gateway.journal); waiting > 0) {
        JsonObject object = StatusLine("journal kept");
        object.Add("journal", gateway.journal.path).Add("messages", static_cast<std::int64_t>(waiting));
        Report(*gateway.parts.log, object, std::to_string(waiting) + " messages the broker has not acknowledged stay in the journal " +
                                               gateway.journal.path + " for the next start");
    }
    CloseJournal(gateway.journal);
    mosquitto_lib_cleanup();
}

}  // namespace kesmzn::tool::serve
