// SPDX-License-Identifier: MIT
// The board's page and its data over HTTP(S), on the remote view's server
// (http/server.h) and with its authentication:
//
//   GET /                          the wall of tiles (built in)
//   GET /machines.json             every machine: name, online, stale, state, last, messages, screen, url, problems
//   GET /events                    server-sent events: "board" (the broker connection, counts, now) and
//                                  "machine" (one machine's object) for each change, coalesced
//   GET /machine/NAME/screen.png   the machine's newest screen as it published it
#pragma once
#include <atomic>
#include <string>
#include "board/board.h"
#include "http/server.h"

namespace hmi::board {

extern const char kBoardPage[];
extern const unsigned kBoardPageSize;

struct WebConfig {
    std::string listen;       // [ADDR:]PORT
    std::string user;         // with passwordFile: HTTP Basic authentication
    std::string passwordFile;
    std::string cert, key;    // both: HTTPS
    std::string title = "Machines";
};

class Web {
  public:
    explicit Web(Board& board) : board_(board) {}
    ~Web() { Stop(); }
    // False with the reason; the server runs on threads of its own.
    bool Start(const WebConfig& cfg, const http::Limits& limits, std::string* error);
    void Stop();
    int Port() const { return server_.Port(); }
    bool Tls() const { return server_.Tls(); }
    std::string Host() const { return host_; }

  private:
    void Route(const httplib::Request& req, httplib::Response& res);

    Board& board_;
    http::Server server_;
    std::string page_, token_, host_;
    std::chrono::milliseconds batch_{50};
    std::atomic<bool> stopping_{false};
};

} // namespace hmi::board
