// SPDX-License-Identifier: MIT
// The services grindhmi runs beside its main loop, each one object that
// starts and stops, and their one owner: it starts them in the order they
// are given and stops them in the reverse order, so that each stops while
// what it stands on still runs.
//
//   Services s;
//   s.Start(std::make_unique<LinkPortsService>(opt.LinkPorts()));
//   s.Start(std::make_unique<TickService>(hook));
//   ... the main loop ...
//   s.StopAll(); // the tick first, then the ports
#pragma once
#include <memory>
#include <vector>
#include "app/host.h"
#include "history/history.h"
#include "net/supervisor.h"

namespace hmi {

class Service {
  public:
    virtual ~Service() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

class Services {
  public:
    Services() = default;
    ~Services() { StopAll(); }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // Starts s at once; it stops before every service started earlier.
    template <class S> S& Start(std::unique_ptr<S> s) {
        S& started = *s;
        Add(std::move(s));
        return started;
    }
    void StopAll(); // newest first; a second call does nothing

  private:
    void Add(std::unique_ptr<Service> s);
    std::vector<std::unique_ptr<Service>> started_;
};

// The link's ports: the controller line (or the demo's), the panel line and
// the tone, the --record recorder and the --history tap, then InitInt.
// Stopped: CloseInt, the ports closed.
class LinkPortsService : public Service {
  public:
    explicit LinkPortsService(LinkPortsConfig c) : c_(std::move(c)) {}
    void Start() override;
    void Stop() override;

  private:
    LinkPortsConfig c_;
};

// --history: the recorder's thread (after InitInt; stopped after the ticks).
class HistoryService : public Service {
  public:
    void Start() override { history::Start(); }
    void Stop() override { history::Stop(); }
};

// The tick: the demo's tick thread or the usual one, with onFrame called on
// the tick for every frame taken in. Stopped: no tick runs, the demo ended.
class TickService : public Service {
  public:
    explicit TickService(void (*onFrame)()) : onFrame_(onFrame) {}
    void Start() override;
    void Stop() override;

  private:
    void (*onFrame_)();
};

// --headless: the key events read from standard input.
class StdinKeysService : public Service {
  public:
    void Start() override;
    void Stop() override;
};

// --mqtt, --http: the network side, in its own process.
class NetworkService : public Service {
  public:
    explicit NetworkService(net::Config c) : c_(std::move(c)) {}
    void Start() override { side_.Start(c_); }
    void Stop() override { side_.Stop(); }
    void Offer(const uint8_t* videobuf, const LinkFigures& figures) { side_.Offer(videobuf, figures); }

  private:
    net::Config c_;
    net::NetSide side_;
};

} // namespace hmi
