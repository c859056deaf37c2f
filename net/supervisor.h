// SPDX-License-Identifier: MIT
// The display's side of its network process. With --mqtt or --http the
// display starts grindhmi-net (found beside its own executable) once its
// screen and the controller link are up, and hands it frames, the machine
// state and the message events through the one-way channel (channel.h).
// Nothing comes back that the display acts on: the display never waits for
// it, and all it reads is a heartbeat byte it throws away (liveness.h). A
// thread of the display's watches the child: one that ends, that stays
// stopped (SIGSTOP, a tracer) or that gives no sign of life while it could
// run (hung, spinning) is ended and started again after 1 s, doubling to
// 30 s, with one line on standard error for each change of what happened
// to it.
//
//   if (!net::CheckConfig(cfg)) return 2;    // before anything starts
//   net::NetSide side;  side.Start(cfg);     // after the screen and the link
//   ... after each frame: side.Offer(VIDEOBUF, figures);
//   side.Stop();
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>
#include "net/cgroup.h"
#include "net/channel.h"
#include "net/liveness.h"
#include "http/remote_view.h"
#include "mqtt/mqtt.h"

namespace hmi::net {

// The network side's part of the command line: the publisher's and the
// remote view's (whose name is the publisher's --mqtt-name).
struct Config {
    MqttOptions mqtt;
    http::Config http;
    std::string history; // with the view: its /history reads this directory ...
    std::string data;    // ... and draws its screens from this data; empty: found as the display finds it
};

// Whether the command line asks for a network side.
bool Wanted(const Config& c);

// The network options checked as the network side will use them (a broker
// address, a name, the password files, the listen address, the TLS files):
// false with one line on standard error, so that the display refuses a
// command line it could never serve.
bool CheckConfig(const Config& c);

// The network side's command line for these options (without the program).
std::vector<std::string> ChildArgs(const Config& c);

class NetSide {
  public:
    static constexpr int BACKOFF_FIRST_S = 1, BACKOFF_MAX_S = 30;
    static constexpr int STEADY_S = 60; // a child that ran this long starts the back-off afresh

    NetSide() = default;
    ~NetSide() { Stop(); }
    NetSide(const NetSide&) = delete;
    NetSide& operator=(const NetSide&) = delete;

    // Nothing without --mqtt or --http. program: the network side's
    // executable, by default grindhmi-net beside this one.
    void Start(const Config& c, std::string program = "");
    // Main loop, after each frame: never blocks.
    void Offer(const uint8_t* videobuf, const LinkFigures& figures = {});
    // The child asked to end (SIGTERM, then SIGKILL after 4 s), the thread ended.
    void Stop();

    pid_t Child() const { return pid_.load(); } // for the tests: the running child, or -1
    void SetWatch(const WatchLimits& w) { watch_ = w; } // before Start: other bounds (the tests)

  private:
    void Run();
    pid_t Spawn(std::string* why);
    // Until the child pid ends: *status; what was wrong with it when the
    // watch ended it, else empty.
    std::string Watch(pid_t pid, int* status);

    bool running_ = false;
    ChannelWriter channel_;
    ChildCgroup cgroup_;
    Heartbeat heartbeat_;
    WatchLimits watch_;
    std::string program_;
    std::vector<std::string> args_;
    int errFd_ = -1; // the child's standard error
    uint64_t cursor_ = 0;
    uint64_t stateVersion_ = 0; // the hub's version handed over last
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false, exited_ = true;
    std::atomic<pid_t> pid_{-1};
};

} // namespace hmi::net
