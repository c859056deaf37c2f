// SPDX-License-Identifier: MIT
#include "board/subscriber.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <cstdio>

namespace hmi::board {

// Only stores its arguments and readies the library; nothing connects before Start. The board is
// held by reference and has to outlive this object.
Subscriber::Subscriber(MqttConfig cfg, std::string prefix, size_t maxPacket, Board& board)
    : cfg_(std::move(cfg)), prefix_(std::move(prefix)), maxPacket_(maxPacket), board_(board) {
    mosquitto_lib_init();
}

// The order is fixed: the network thread ends first, as it uses m_ and this object, then the
// client is freed, then the library. After a failed Start, Stop does nothing but m_ may exist and
// is still destroyed.
Subscriber::~Subscriber() {
    Stop();
    if (m_) mosquitto_destroy(m_);
    mosquitto_lib_cleanup();
}

// A colon in the host means an IPv6 address, which gets brackets to keep its colons apart from the
// port's. Host "broker" with port 1883 gives "broker:1883".
std::string Subscriber::Where() const {
    const bool v6 = cfg_.host.find(':') != std::string::npos;
    return (v6 ? "[" + cfg_.host + "]" : cfg_.host) + ":" + std::to_string(cfg_.port);
}

bool Subscriber::Start(std::string* error) {
    // A clean session with an id of its own: several boards may watch one broker.
    m_ = mosquitto_new(nullptr, true, this);
    if (!m_) return *error = "out of memory", false;
    // The packet size property added below exists only in MQTT 5, so the version is set before
    // connecting.
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (const int rc = MqttSetUp(m_, cfg_); rc != MOSQ_ERR_SUCCESS)
        return *error = "TLS with " + cfg_.cafile + ": " + mosquitto_strerror(rc), false;
    // Set before the network thread runs, so that no connection result or message can arrive
    // without a handler.
    mosquitto_connect_v5_callback_set(m_, OnConnect);
    mosquitto_disconnect_v5_callback_set(m_, OnDisconnect);
    mosquitto_message_v5_callback_set(m_, OnMessage);
    mosquitto_reconnect_delay_set(m_, 1, 30, true);
    mosquitto_property* props = nullptr;
    mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, uint32_t(maxPacket_));
    const int rc = mosquitto_connect_bind_v5(m_, cfg_.host.c_str(), cfg_.port, cfg_.keepalive, nullptr, props);
    // The list belongs to this function and is freed whether or not the connect worked.
    mosquitto_property_free_all(&props);
    // A system error or a failed name lookup may pass with time and is left to the network thread;
    // any other code ends the start.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_EAI) // those: retried by the loop
        return *error = std::string("cannot connect to ") + Where() + ": " + mosquitto_strerror(rc), false;
    if (rc != MOSQ_ERR_SUCCESS) {
        lastLine_ = "cannot connect";
        std::fprintf(stderr, "grindboard: cannot connect to %s: %s; retrying, every 1 s doubling to 30 s\n",
                     Where().c_str(), mosquitto_strerror(rc));
    }
    // Has to come before the thread starts: afterwards OnConnect may already have reported true,
    // and this would overwrite it.
    board_.SetBroker(false, Where());
    if (mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS) return *error = "cannot start the network thread", false;
    started_ = true;
    return true;
}

// Calling it again, or without a successful Start, does nothing. The disconnect lets the loop
// finish, and loop_stop without force waits for the thread, so no callback runs once this returns.
void Subscriber::Stop() {
    if (!started_) return;
    started_ = false;
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, false);
}

void Subscriber::OnConnect(mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
    auto* s = static_cast<Subscriber*>(self);
    if (rc != 0) {
        const std::string line = std::string("refused: ") + mosquitto_reason_string(rc);
        // Retries repeat the same refusal; it is printed only when it differs from the last line.
        if (line != s->lastLine_)
            std::fprintf(stderr, "grindboard: %s refused the connection: %s\n", s->Where().c_str(),
                         mosquitto_reason_string(rc));
        s->lastLine_ = line;
        return;
    }
    // The "+" stands for exactly one level, the machine's name: prefix "grindhmi" gives
    // "grindhmi/+/online" and so on. Subscribing here rather than in Start renews the topics after
    // each reconnect, since a clean session keeps none.
    const std::string base = s->prefix_ + "/+/";
    const char* topics[] = {"online", "state", "message", "screen"};
    // Everything at QoS 0. The session is a clean one: what the broker had not
    // delivered when a connection ends is dropped with it either way, and the
    // retained online, state and screen come again with the new subscription;
    // over the one TCP connection QoS 1 would add only an acknowledgement the
    // board writes back for every state and event.
    for (const char* t : topics) mosquitto_subscribe_v5(m, nullptr, (base + t).c_str(), 0, 0, nullptr);
    s->connected_.store(true);
    s->board_.SetBroker(true, s->Where());
    std::fprintf(stderr, "grindboard: connected to %s, watching %s{online,state,message,screen}\n", s->Where().c_str(), base.c_str());
    // Forgotten on success, so the same trouble is reported again if it returns later.
    s->lastLine_.clear();
}

void Subscriber::OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto* s = static_cast<Subscriber*>(self);
    // The old value tells a connection that was lost from an attempt that never succeeded; the
    // first is always printed, the second only when its reason changes.
    const bool was = s->connected_.exchange(false);
    s->board_.SetBroker(false, s->Where());
    if (rc == 0) return; // asked for
    const std::string line = std::string("lost: ") + mosquitto_strerror(rc);
    if (was)
        std::fprintf(stderr, "grindboard: connection to %s lost: %s; retrying, every 1 s doubling to 30 s\n",
                     s->Where().c_str(), mosquitto_strerror(rc));
    else if (line != s->lastLine_)
        std::fprintf(stderr, "grindboard: cannot connect to %s: %s; retrying, every 1 s doubling to 30 s\n",
                     s->Where().c_str(), mosquitto_strerror(rc));
    s->lastLine_ = line;
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* msg, const mosquitto_property*) {
    auto* s = static_cast<Subscriber*>(self);
    // The length is a signed int; a negative one would turn into a huge size in the cast below.
    if (!msg || !msg->topic || msg->payloadlen < 0) return;
    // An empty payload is passed on as well, because it clears its topic. The library frees the
    // message after the callback, so the bytes are valid only during this call.
    s->board_.Receive(msg->topic, msg->payload, size_t(msg->payloadlen), msg->retain);
}

} // namespace hmi::board
