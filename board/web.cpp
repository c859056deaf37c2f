// SPDX-License-Identifier: MIT
#include "board/web.h"

#include <thread>
#include "http/remote_view.h"
#include "platform/cmdline.h"
#include "platform/safe_file.h"

namespace hmi::board {

namespace {

using namespace std::chrono_literals;
constexpr auto kKeepAlive = 15s; // a comment line on a quiet stream
constexpr int kRetryMs = 2000;   // the browser reconnects after this long

// The page carries its script and style inline and may load images and data only from this server;
// every other source is refused, and so is showing it in a frame.
const char kCsp[] = "default-src 'none'; img-src 'self'; connect-src 'self'; script-src 'unsafe-inline'; "
                    "style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

void Plain(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

// "/machine/NAME/screen.png" -> NAME (already percent-decoded by the parser).
bool ScreenPath(const std::string& path, std::string& name) {
    static const std::string head = "/machine/", tail = "/screen.png";
    // The length test demands at least one byte of name and keeps head (9 bytes) and tail (11)
    // from overlapping in a path such as "/machine/screen.png". "/machine/mill/screen.png" has 24
    // bytes, which leaves the 4 of "mill".
    if (path.size() <= head.size() + tail.size() || path.rfind(head, 0) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    name = path.substr(head.size(), path.size() - head.size() - tail.size());
    return true;
}

} // namespace

// Prepares token_, page_ and the handler before the server starts, because its threads then read
// them without a lock.
bool Web::Start(const WebConfig& cfg, const http::Limits& limits, std::string* error) {
    int port = 0;
    if (!ParseListen(cfg.listen, host_, port)) return *error = "--http: not [ADDR:]PORT: " + cfg.listen, false;
    // Without a user token_ stays empty, and Route then asks for no login.
    if (!cfg.user.empty()) {
        std::string password, why;
        if (!ReadPasswordFile(cfg.passwordFile, password, why))
            return *error = "--http-password-file: " + why, false;
        token_ = http::BasicToken(cfg.user, password);
    }
    page_ = kBoardPage;
    // The title is free text from the command line, so it is escaped before it goes into the HTML.
    const std::string title = http::Html(cfg.title);
    for (size_t at; (at = page_.find("{{TITLE}}")) != std::string::npos;) page_.replace(at, 9, title);
    // Answers every request itself and reports it as handled, so the library's own routing is not
    // used.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        Route(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // The certificate and key go to the server in memory, never as paths.
    http::TlsMaterial tls;
    if (!cfg.cert.empty() && !http::LoadTlsFiles(cfg.cert, cfg.key, tls, error)) return false;
    std::string why;
    const bool started = server_.Start(host_, port, tls, limits, &why);
    // Stands before the check of started so that a failed start passes through it too.
    Forget(tls.key);
    if (!started) return *error = "--http: " + why, false;
    return true;
}

void Web::Stop() {
    // Set first, so that event streams see it on their next pass, after a wait of about half a
    // second at most, while the server is stopping.
    stopping_.store(true);
    server_.Stop();
}

void Web::Route(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    // Comes before the path is looked at, so a caller without the login gets 401 for known and
    // unknown paths alike.
    if (!token_.empty() && !http::BasicAuthorized(req.get_header_value("Authorization"), token_)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"grindboard\", charset=\"UTF-8\"");
        return Plain(res, 401, "Authentication required.\n");
    }
    const std::string& path = req.path;
    std::string name;
    const bool screen = ScreenPath(path, name);
    // An unknown path gets 404 whatever the method; only a known one can get the 405 below.
    if (path != "/" && path != "/machines.json" && path != "/events" && !screen)
        return Plain(res, 404, "Not found.\n");
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        return Plain(res, 405, "Read-only: only GET.\n");
    }
    if (path == "/") {
        res.set_header("Content-Security-Policy", kCsp);
        res.set_header("X-Frame-Options", "DENY");
        res.set_content(page_, "text/html; charset=utf-8");
    } else if (path == "/machines.json") {
        res.set_content(board_.MachinesJson(), "application/json");
    } else if (screen) {
        auto png = board_.Screen(name);
        if (!png) return Plain(res, 404, "No screen of that machine.\n");
        // The lambda holds its own share of the picture, so the bytes outlive a newer screen that
        // replaces it on the board during a slow download.
        res.set_content_provider(png->size(), "image/png",
                                 [png](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return sink.write(reinterpret_cast<const char*>(png->data()) + offset, length);
                                 });
    } else {
        // Asks a reverse proxy that knows this header to pass events on at once instead of
        // collecting them.
        res.set_header("X-Accel-Buffering", "no");
        struct Cursor {
            uint64_t seq = 0;
            bool first = true;
            std::chrono::steady_clock::time_point sentAt{};
        };
        // One per stream and shared with the provider, which the server calls again for each
        // batch: it remembers what this client has already been sent.
        auto c = std::make_shared<Cursor>();
        res.set_chunked_content_provider("text/event-stream", [this, c](size_t, httplib::DataSink& sink) {
            std::string out;
            for (;;) {
                // Tested on each pass, since a quiet stream may stay in this loop for many
                // seconds; returning false ends the stream.
                if (stopping_.load() || http::Server::ClientGone()) return false;
                // Changes that come faster than a batch go out together, the newest of each machine.
                const auto now = std::chrono::steady_clock::now();
                // Keeps batches at least batch_ apart: 20 ms after the last one it sleeps the
                // other 30 of 50 ms. The first batch goes out without delay.
                if (!c->first && now < c->sentAt + batch_) std::this_thread::sleep_for(c->sentAt + batch_ - now);
                // Waits at most 500 ms and moves the cursor on; an empty out means nothing
                // changed.
                if (!board_.Changes(c->seq, out, 500ms)) return false;
                // The retry line makes the first batch non-empty, so the loop ends on that pass
                // and the line is sent once per stream.
                if (c->first) out = "retry: " + std::to_string(kRetryMs) + "\n\n" + out;
                // The clock is read again because Changes may have waited. A line starting with a
                // colon is a comment that browsers skip, and writing it keeps a quiet connection
                // in use.
                if (out.empty() && std::chrono::steady_clock::now() >= c->sentAt + kKeepAlive) out = ":\n\n";
                if (!out.empty()) break;
            }
            c->first = false;
            // Taken for keep-alives too, so both the batch gap and the next 15 s count from here.
            c->sentAt = std::chrono::steady_clock::now();
            return sink.write(out.data(), out.size());
        });
    }
}

} // namespace hmi::board
