// SPDX-License-Identifier: MIT
// The board's one client at the broker: libmosquitto on a thread of its own,
// subscribed to PREFIX/+/online, state, message and screen, every message
// handed to the Board. It connects with MQTT 5 and announces the largest
// packet it takes, so the broker never sends it a larger one; a broker that
// is missing or goes away is tried again after 1 s, doubling to 30 s, with
// one line on standard error for each change of the connection.
#pragma once
#include <mosquitto.h>
#include <atomic>
#include <string>
#include "board/board.h"
#include "mqtt/mqtt.h"

namespace hmi::board {

class Subscriber {
  public:
    Subscriber(MqttConfig cfg, std::string prefix, size_t maxPacket, Board& board);
    ~Subscriber(); // Stop
    bool Start(std::string* error); // false when the library cannot begin
    void Stop();
    bool Connected() const { return connected_.load(); }

  private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* msg, const mosquitto_property*);
    std::string Where() const;

    const MqttConfig cfg_;
    const std::string prefix_;
    const size_t maxPacket_;
    Board& board_;
    mosquitto* m_ = nullptr;
    bool started_ = false;
    std::atomic<bool> connected_{false};
    std::string lastLine_; // the thread's own: the change last reported
};

} // namespace hmi::board
