// SPDX-License-Identifier: MIT
// The MQTT publisher: the machine state of the hub on grindhmi/NAME/state,
// each new message on grindhmi/NAME/message, and grindhmi/NAME/online. It
// runs on a thread of its own with libmosquitto, publishes only, and never
// holds anything the main loop waits for: a broker that is slow, stalled or
// away costs the display nothing, and at most one state and a bounded
// number of message events are held for it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "state/state_hub.h"

struct mosquitto;

namespace hmi {

struct MqttConfig {
    std::string host;
    int port = 1883;
    std::string name;     // the machine's name: the client id grindhmi-NAME, the default prefix
    std::string prefix;   // the topics PREFIX/online, state, message; empty: grindhmi/NAME
    std::string user;     // empty: no authentication
    std::string password; // read from the password file; never logged
    std::string cafile;   // not empty: TLS, the broker verified against it
    int keepalive = 10;   // seconds; a broker silent for longer is taken as lost
    std::string url;      // not empty: published in the state as "url" (the remote view's address)
    bool screen = false;  // the picture on grindhmi/NAME/screen as well
    std::chrono::milliseconds screenInterval{500}; // at most one picture in this
};

class MqttPublisher {
  public:
    static constexpr auto STATE_INTERVAL = std::chrono::milliseconds(200); // at most 5 states a second
    static constexpr size_t EVENT_QUEUE = 64;                              // message events held
    static constexpr int EVENTS_IN_FLIGHT = 16;                            // unacknowledged at once
    static constexpr int IDLE_WAIT_MS = 100;                               // a change seen within this
    static constexpr auto BACKOFF_FIRST = std::chrono::seconds(1);
    static constexpr auto BACKOFF_MAX = std::chrono::seconds(30);
    // A connection the broker drops within this, three times in a row, is
    // taken as another client connecting with the same client id.
    static constexpr auto SHORT_SESSION = std::chrono::seconds(5);
    static constexpr int SHORT_SESSIONS = 3;

    MqttPublisher(MqttConfig cfg, StateHub& hub);
    ~MqttPublisher(); // Stop
    void Start();
    // Publishes online = false, disconnects and ends the thread, waiting at
    // most three seconds; false when the thread had to be left running (a
    // broker name still being looked up), and then this object must live on.
    bool Stop();

    // A new picture (320x240 palette indices), copied when the screen is
    // published at all; it goes out when the interval allows, the newest only.
    void OfferScreen(const uint8_t* videobuf);

    // For the tests: message events dropped so far, and whether it is connected now.
    uint64_t Dropped() const { return dropped_.load(); }
    bool Connected() const { return connected_.load(); }

  private:
    using Clock = std::chrono::steady_clock;
    struct Event {
        MessageEvent ev;
        int mid = 0; // in flight on this connection; 0: not yet sent
    };

    void Run();
    bool Connect();                       // a new session; false when it could not start
    void Down(const std::string& reason); // the connection is gone; retry later
    void Pump();                          // states and events while connected
    void PumpScreen(Clock::time_point now);
    int WaitMs() const;                   // the network loop's sleep
    void Publish(const std::string& topic, const std::string& payload, bool retain, int* mid);
    std::string StateText(const MachineState& s) const; // its JSON, with the url when there is one
    void Say(const std::string& line);
    std::string Where() const;

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);

    const MqttConfig cfg_;
    StateHub& hub_;
    const std::string base_; // "PREFIX/"

    // The thread's own.
    mosquitto* m_ = nullptr;
    bool session_ = false; // a socket is open (connecting or connected)
    bool refused_ = false; // the broker answered the last attempt with a refusal
    Clock::time_point started_, nextTry_, lastState_;
    Clock::duration backoff_ = BACKOFF_FIRST;
    std::string lastDown_; // the reason already reported
    std::string tlsError_; // the library's last TLS complaint
    uint64_t stateSent_ = 0;
    bool stateDue_ = false;
    int stateMid_ = 0, onlineMid_ = 0;
    bool onlineAcked_ = false;
    uint64_t cursor_ = 0;
    std::deque<Event> events_;
    uint64_t droppedReported_ = 0;
    Clock::time_point connectedAt_;
    int shortSessions_ = 0;     // connections in a row the broker dropped soon after accepting them
    bool takeoverSaid_ = false; // the line about a shared client id, said once
    Clock::time_point lastDropLine_;

    // The screen: offered by another thread, taken by this one.
    std::mutex screenMu_;
    std::vector<uint8_t> offered_; // guarded by screenMu_
    std::atomic<uint64_t> screenOffers_{0};
    uint64_t screenTaken_ = 0;
    bool screenDue_ = false; // the thread's own: sent again after a connection
    int screenMid_ = 0;
    Clock::time_point lastScreen_;
    std::vector<uint8_t> frame_, png_, sentPng_;

    std::atomic<bool> stop_{false}, connected_{false};
    std::atomic<uint64_t> dropped_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace hmi
