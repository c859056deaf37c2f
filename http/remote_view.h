// SPDX-License-Identifier: MIT
// The remote view: the live picture and the machine state, read-only, for a
// browser on the plant network (`grindhmi --http=[ADDR:]PORT`).
//
//   GET /            the page (built in)
//   GET /screen.png  the current picture, 640x480, the same pixels as --snapshot
//   GET /state.json  the machine state
//   GET /events      server-sent events: "state" with the JSON on a change (at
//                    most 5 a second), "frame" with a number when the picture changed
//   GET /health, /metrics   for monitoring (http/monitor.h)
//   GET /favicon.ico, /favicon.svg
//
// Nothing that arrives here reaches the controller, the reply byte or the
// screens: the view only reads copies that the main loop hands over.
//
//   http::RemoteView remote;
//   if (!remote.Start(config)) return 2;  // an empty config.listen starts nothing
//   ... every pass of the owner's loop: remote.Pass(frame, now);
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "http/client_guard.h"
#include "http/history_view.h"
#include "http/server.h"
#include "platform/png.h"

namespace hmi::http {

struct Config {
    std::string listen;       // "[ADDR:]PORT"; ADDR defaults to 127.0.0.1; empty: no view
    std::string user;         // with passwordFile: HTTP Basic authentication
    std::string passwordFile; // its first line is the password (read as a secret: platform/safe_file.h)
    std::string cert, key;    // both: HTTPS; the key is read as a secret
    std::string name;         // the machine's name on the page (as in the MQTT topics); empty: the host name
    std::vector<std::string> allowOrigins = {}; // may frame the view and read it cross-origin
    bool healthOpen = false;                    // /health without the password
    HistoryConfig history;    // /history (http/history_view.h); its dir empty: none
};

// The credentials a client must send: base64 of "user:password".
std::string BasicToken(const std::string& user, const std::string& password);

// Text as HTML element content or a quoted attribute's value.
std::string Html(const std::string& s);

// Whether an Authorization header value carries that token; the comparison
// takes the same time whatever the value holds.
bool BasicAuthorized(const std::string& header, const std::string& token);

// What only reading the files can tell, checked as RemoteView::Start
// checks it (for a caller that starts the view elsewhere): the password
// file and the key read as secrets, the certificate and key usable
// together. False with "--OPTION: reason" in *error.
bool CheckConfig(const Config& config, std::string* error);
// The PEM certificate chain and key of --http-cert and --http-key read into
// tls (the key as a secret) and checked to serve together. False with
// "--OPTION: reason" in *error.
bool LoadTlsFiles(const std::string& certPath, const std::string& keyPath, TlsMaterial& tls,
                  std::string* error);

// The page served at /; "{{MACHINE}}" stands for the machine's name.
extern const char kPage[];
extern const unsigned kPageSize;

class RemoteView {
  public:
    RemoteView() = default;
    ~RemoteView() { Stop(); }
    RemoteView(const RemoteView&) = delete;
    RemoteView& operator=(const RemoteView&) = delete;

    // Starts the server and its thread; with config.listen empty it does
    // nothing. False, with one line on standard error, when it cannot start.
    bool Start(const Config& config, const Limits& limits = {});
    void Stop();

    // The owner's loop (grindhmi-net's, never the display's), on every pass:
    // the newest frame (320x240 palette indices, or null while there is
    // none) and the machine state are published to the clients on this
    // thread, with no thread of the view's own between them: a frame when
    // somebody watches and it differs from the last published, at most one
    // every kPictureGap of `now` (the caller's clock); the state serialised
    // when its version moved. It only takes the view's lock to swap them in.
    void Pass(const uint8_t* frame, std::chrono::steady_clock::time_point now);

    int Port() const { return server_.Port(); }

  private:
    struct Cursor;
    void Route(const httplib::Request& req, httplib::Response& res);
    bool NextEvents(Cursor& c, std::string& out);
    std::shared_ptr<const std::vector<uint8_t>> Picture(std::chrono::milliseconds wait);
    bool SignIn(const httplib::Request& req, httplib::Response& res);
    uint64_t BeginStream(const std::string& client, int fd);
    void EndStream(uint64_t id);

    bool Allowed(const httplib::Request& req) const; // its Origin is one of the allowed origins
    void Cors(const httplib::Request& req, httplib::Response& res) const;      // the allowed origins' headers
    void Preflight(const httplib::Request& req, httplib::Response& res) const; // OPTIONS

  public:
    // Serves one connected socket on the calling thread (the fuzz target).
    void ServeConnection(int fd) { server_.ServeConnection(fd); }

  private:
    bool running_ = false;
    std::atomic<int> clients_{0}; // connections open now
    Config config_;
    std::string csp_;   // the page's Content-Security-Policy, with the origins that may frame it
    std::string page_;  // kPage with the machine's name
    HistoryView history_;
    std::string token_; // empty: no authentication
    SignInGuard signIns_;
    struct Stream {
        uint64_t id; // 1, 2, 3 ... in the order they began
        std::string client;
        int fd;       // its connection
        bool dropped; // its connection shut to make room: no longer counted
    };
    std::mutex streamsMu_;        // guards the two below
    std::vector<Stream> streams_; // event streams being served
    uint64_t streamSeq_ = 0;
    Server server_;

    // The owner's loop only (Pass):
    uint64_t passState_ = ~uint64_t(0);   // the state version serialised last
    uint64_t passUnwatched_ = 0;          // unwatched_ as the last pass saw it
    std::chrono::steady_clock::time_point publishedAt_{};
    std::shared_ptr<std::vector<uint8_t>> spare_; // the frame before last, kept when no request holds it

    std::mutex encodeMu_; // one encode at a time; taken before mu_, never while holding it
    IndexedPngEncoder encoder_; // under encodeMu_
    std::mutex mu_;       // guards everything below
    std::condition_variable changed_;
    bool stop_ = false;
    // The newest frame (320x240 palette indices) as the owner passed it; none while nobody watches.
    std::shared_ptr<std::vector<uint8_t>> frame_;
    uint64_t frameSeq_ = 0; // frames taken so far
    // The newest frame encoded, when a client asked for it (Picture), and which it is.
    std::shared_ptr<const std::vector<uint8_t>> png_;
    uint64_t pngSeq_ = 0;
    uint64_t unwatched_ = 0;                          // times the last connection closed
    std::string stateJson_;
    uint64_t stateSeq_ = 0; // state changes seen so far
};

} // namespace hmi::http
