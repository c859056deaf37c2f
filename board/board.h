// SPDX-License-Identifier: MIT
// The plant's machine board: the newest of every machine that publishes on
// the broker (PREFIX/NAME/online, state, message and screen), kept in
// memory with hard bounds, as JSON for the page and its event stream.
//
//   board::Board b({"grindhmi", limits, links});
//   subscriber thread:  b.Receive(topic, payload, size, retained);
//   once a second:      b.Sweep();           // machines turn stale, or are forgotten
//   a page's stream:    while (b.Changes(cursor, out, 1s)) send(out);
//
// Nothing that arrives is trusted: a payload that is not what its topic
// carries marks the machine's tile broken (the last good value stays), a
// topic of odd bytes or a machine beyond the bound is counted and dropped,
// and a screen is served only after it decoded as a PNG of at most 640x480.
// An empty payload (how MQTT clears a retained message) clears what its
// topic held; a machine left holding nothing leaves the board, and so does
// one offline or silent for longer than the forget bound.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hmi::board {

using SysClock = std::chrono::system_clock;

struct Limits {
    size_t machines = 500;         // tiles at most; further names are dropped
    size_t stateBytes = 16 << 10;  // a state payload larger than this is refused
    size_t messageBytes = 4 << 10; // a message event
    size_t screenBytes = 128 << 10;
    size_t recent = 5;                    // message events kept per machine
    size_t active = 16;                   // entries of a state's active list taken
    std::chrono::seconds stale{300};      // no news for this long: the tile is grey
    std::chrono::seconds forget{7 * 86400}; // offline or silent for this long: off the board; 0 never
};

struct Config {
    std::string prefix = "grindhmi"; // topics PREFIX/NAME/...
    Limits limits;
    std::map<std::string, std::string> links; // --link=NAME=URL: the machine's own view
};

// A machine name as it may stand on the board: UTF-8 of 1 to 64 bytes
// without control characters.
bool UsableName(const std::string& name);

// An address a tile may open: ValidViewUrl (mqtt/mqtt.h).
bool UsableUrl(const std::string& url);

class Board {
  public:
    explicit Board(Config config);
    ~Board();

    // One message as the broker delivered it (any thread).
    void Receive(const std::string& topic, const void* payload, size_t size, bool retained);
    // The connection to the broker: shown on the page.
    void SetBroker(bool connected, const std::string& where);
    // Machines whose news got older than the bound turn stale (and are sent
    // again); those offline or silent for longer than the forget bound leave.
    void Sweep(SysClock::time_point now = SysClock::now());
    void Stop(); // every waiting stream returns

    // Every machine, one JSON object each, in name order.
    std::string MachinesJson();

    // For an event stream: waits up to `wait` for changes after *cursor and
    // puts them in out as server-sent events ("machine", "removed" with the
    // name of one that left, and "board" when the board's own status
    // changed); the first call (cursor 0) gets every machine, then "synced".
    // False once the board stops.
    bool Changes(uint64_t& cursor, std::string& out, std::chrono::milliseconds wait);

    // The newest valid screen of a machine, or null.
    std::shared_ptr<const std::vector<uint8_t>> Screen(const std::string& name);

    size_t Machines();
    uint64_t Ignored(); // messages dropped: odd topic, or a machine beyond the bound

  private:
    struct Machine;
    Machine* Find(const std::string& name); // created when there is room; under mu_
    void Changed(Machine& m);               // under mu_
    void Render(Machine& m);                // its JSON, under mu_
    void Remove(const std::string& name);   // under mu_
    std::string StatusLocked();

    const Config cfg_;
    const std::string head_; // "PREFIX/"
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::unique_ptr<Machine>> machines_;
    // Machines that left, by the seq of their leaving, for the streams to
    // tell; kept for a minute (a stream asks at least every second).
    std::map<std::string, std::pair<uint64_t, SysClock::time_point>> removed_;
    uint64_t seq_ = 0;       // changes so far
    uint64_t statusSeq_ = 0; // the seq of the board's last own change
    uint64_t ignored_ = 0, ignoredShown_ = 0;
    bool connected_ = false;
    std::string broker_;
    bool stop_ = false;
};

} // namespace hmi::board
