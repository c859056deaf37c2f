// The publisher thread takes each changed frame from the feed, encodes it
// to PNG once and shares the bytes with every request; it also watches the
// machine state for changes. Each connection's thread then only copies
// shared bytes out, and an event stream waits on the publisher's changes.
#include "http/remote_view.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include "http/monitor.h"
#include "platform/options.h"
#include "platform/png.h"
#include "state/state_hub.h"

namespace hmi::http {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStateGap = 200ms;     // state events at most 5 a second
constexpr auto kKeepAlive = 15s;      // a comment line on a quiet event stream
constexpr auto kPictureWait = 1000ms; // a first request waits this long for the first picture
constexpr auto kPictureGap = 50ms;    // at most 20 pictures a second are encoded
constexpr auto kPublishPoll = 40ms;   // the state is looked at this often while watched
constexpr auto kGoneCheck = 500ms;    // a quiet stream notices a closed client this soon
constexpr int kRetryMs = 2000;        // the browser reconnects after this long

const char kCsp[] = "default-src 'none'; img-src 'self'; connect-src 'self'; script-src 'unsafe-inline'; "
                    "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors ";

// The icon: the display's frame with a grinding wheel, in the page's colours.
const char kFavicon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
    "<rect x=\"1\" y=\"4\" width=\"30\" height=\"24\" rx=\"3\" fill=\"#303030\" stroke=\"#6f6\" stroke-width=\"2\"/>"
    "<circle cx=\"16\" cy=\"16\" r=\"7\" fill=\"none\" stroke=\"#eee\" stroke-width=\"3\"/>"
    "<circle cx=\"16\" cy=\"16\" r=\"2\" fill=\"#eee\"/></svg>";

// Text as HTML element content.
std::string Html(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string HostName() {
    char h[256] = "";
    if (gethostname(h, sizeof h - 1) != 0) return "";
    return h;
}

void Plain(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

} // namespace

struct RemoteView::Cursor {
    bool first = true;
    uint64_t frame = 0, state = 0;
    Clock::time_point stateAt{}, wroteAt{};
};

std::string BasicToken(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    out.resize(size_t(n));
    return out;
}

bool BasicAuthorized(const std::string& header, const std::string& token) {
    // "Basic" in any case, blanks, the token; both sides hashed so that the
    // comparison does not depend on where, or whether, their lengths differ.
    size_t i = 0;
    while (i < header.size() && header[i] == ' ') ++i;
    const bool basic = header.size() >= i + 6 && strncasecmp(header.c_str() + i, "basic ", 6) == 0;
    i = basic ? i + 6 : header.size();
    while (i < header.size() && header[i] == ' ') ++i;
    size_t end = header.size();
    while (end > i && header[end - 1] == ' ') --end;
    unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(header.data() + i), end - i, a);
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), b);
    const bool same = CRYPTO_memcmp(a, b, sizeof a) == 0; // both hashes compared whole
    return basic && !token.empty() && same;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return *error = "cannot read the password file " + path, false;
    std::string line;
    std::getline(f, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty())
        return *error = "the password file " + path + " holds no password on its first line", false;
    password = std::move(line);
    return true;
}

bool RemoteView::Start(const Config& config, const Limits& limits) {
    if (config.listen.empty()) return true;
    std::string host, error;
    int port = 0;
    // The command line has checked the forms; what is left is what only starting can tell.
    auto fail = [](const char* option, const std::string& why) {
        std::fprintf(stderr, "grindhmi: %s: %s\n", option, why.c_str());
        return false;
    };
    if (!ParseListen(config.listen, host, port)) return fail("--http", "not [ADDR:]PORT: " + config.listen);
    if (config.user.empty() != config.passwordFile.empty())
        return fail("--http-user", "goes together with --http-password-file");
    if (config.cert.empty() != config.key.empty())
        return fail("--http-cert", "goes together with --http-key");
    if (!config.user.empty()) {
        if (config.user.find(':') != std::string::npos) return fail("--http-user", "may not contain ':'");
        std::string password;
        if (!ReadPasswordFile(config.passwordFile, password, &error))
            return fail("--http-password-file", error);
        token_ = BasicToken(config.user, password);
    }

    config_ = config;
    csp_ = kCsp;
    if (config.allowOrigins.empty()) {
        csp_ += "'none'";
    } else {
        for (size_t i = 0; i < config.allowOrigins.size(); ++i) csp_ += (i ? " " : "") + config.allowOrigins[i];
    }
    page_ = kPage;
    const std::string name = Html(config.name.empty() ? HostName() : config.name);
    for (size_t at; (at = page_.find("{{MACHINE}}")) != std::string::npos;) page_.replace(at, 11, name);

    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        Route(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server_.onConnections = [this](int open) {
        clients_.store(open);
        if (open > 0) WantMachineState(); // the main loop derives the state from now on
        feed_.SetWatched(open > 0);
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (open == 0) { // stale once nobody watches: the next watcher waits for fresh ones
                png_.reset();
                stateJson_.clear();
                ++unwatched_;
            }
        }
        changed_.notify_all(); // the publisher wakes when somebody does
    };
    if (!server_.Start(host, port, {config.cert, config.key}, limits, &error)) return fail("--http", error);
    publisher_ = SmallThread([this] { Publish(); });
    running_ = true;
    std::fprintf(stderr, "grindhmi: remote view at %s://%s:%d/\n", server_.Tls() ? "https" : "http",
                 host.find(':') != std::string::npos ? ("[" + host + "]").c_str() : host.c_str(), Port());
    return true;
}

void RemoteView::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    changed_.notify_all(); // event streams end
    server_.Stop();
    publisher_.Join();
    running_ = false;
}

void RemoteView::Publish() {
    std::vector<uint8_t> frame(FrameFeed::kBytes);
    uint64_t stateVersion = ~uint64_t(0), unwatched = 0;
    Clock::time_point encodedAt{};
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mu_);
            // Frames that change faster than this are skipped: the feed keeps only the newest.
            changed_.wait_until(lock, encodedAt + kPictureGap, [this] { return stop_; });
            if (stop_) return;
            if (unwatched != unwatched_) { // the state was dropped: serialise it anew
                unwatched = unwatched_;
                stateVersion = ~uint64_t(0);
            }
            if (!feed_.Watched()) {
                // Nobody connected: sleep until somebody is (or a second passed).
                changed_.wait_for(lock, 1s, [this] { return stop_ || feed_.Watched(); });
                continue;
            }
        }
        std::shared_ptr<std::vector<uint8_t>> png;
        if (feed_.Take(frame.data(), kPublishPoll)) {
            encodedAt = Clock::now();
            png = std::make_shared<std::vector<uint8_t>>();
            if (!EncodeDoubledPng(frame.data(), *png)) png.reset();
        }
        // The state is serialised only when it changed (a new time alone is no change).
        std::string json;
        if (MachineStates().Version() != stateVersion) {
            MachineState s;
            if (MachineStates().Latest(s, stateVersion)) json = StateJson(s);
        }
        std::lock_guard<std::mutex> lock(mu_);
        bool changed = false;
        if (png) {
            png_ = std::move(png);
            ++frameSeq_;
            changed = true;
        }
        if (!json.empty()) {
            stateJson_ = std::move(json);
            ++stateSeq_;
            changed = true;
        }
        if (changed) changed_.notify_all();
    }
}

std::shared_ptr<const std::vector<uint8_t>> RemoteView::Picture(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, wait, [this] { return stop_ || png_ != nullptr; });
    return png_;
}

// The events due on one stream, waiting until there are some: false once the view stops.
bool RemoteView::NextEvents(Cursor& c, std::string& out) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (stop_) return false;
        const auto now = Clock::now();
        out.clear();
        if (c.first) out = "retry: " + std::to_string(kRetryMs) + "\n\n";
        if (c.state != stateSeq_ && !stateJson_.empty() && (c.first || now >= c.stateAt + kStateGap)) {
            out += "event: state\ndata: " + stateJson_ + "\n\n";
            c.state = stateSeq_;
            c.stateAt = now;
        }
        if (c.frame != frameSeq_ && png_) {
            out += "event: frame\ndata: " + std::to_string(frameSeq_) + "\n\n";
            c.frame = frameSeq_;
        }
        if (out.empty() && now >= c.wroteAt + kKeepAlive) out = ":\n\n";
        if (!out.empty()) {
            c.first = false;
            c.wroteAt = now;
            return true;
        }
        if (Server::ClientGone()) return false;
        auto until = std::min(c.wroteAt + kKeepAlive, now + kGoneCheck);
        if (c.state != stateSeq_) until = std::min(until, c.stateAt + kStateGap);
        changed_.wait_until(lock, until);
    }
}

void RemoteView::Route(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    const std::string& path = req.path;
    if (Cors(req, res)) return;
    if (!token_.empty() && !(config_.healthOpen && path == "/health") &&
        !BasicAuthorized(req.get_header_value("Authorization"), token_)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"grindhmi remote view\", charset=\"UTF-8\"");
        return Plain(res, 401, "Authentication required.\n");
    }
    if (path != "/" && path != "/screen.png" && path != "/state.json" && path != "/events" && path != "/health" &&
        path != "/metrics" && path != "/favicon.ico" && path != "/favicon.svg")
        return Plain(res, 404, "Not found.\n");
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        return Plain(res, 405, "Read-only: only GET.\n");
    }
    if (path == "/") {
        res.set_header("Content-Security-Policy", csp_);
        // Older browsers know only this one, which cannot name origins: closed unless some are allowed.
        if (config_.allowOrigins.empty()) res.set_header("X-Frame-Options", "DENY");
        res.set_content(page_, "text/html; charset=utf-8");
    } else if (path == "/health" || path == "/metrics") {
        LinkFigures f{};
        const bool have = LatestLinkFigures(f);
        if (path == "/health") {
            int status = 503;
            const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            res.set_content(HealthJson(have ? &f : nullptr, now, &status), "application/json");
            res.status = status;
        } else {
            uint64_t pictures = 0;
            {
                std::lock_guard<std::mutex> lock(mu_);
                pictures = frameSeq_;
            }
            res.set_content(MetricsText(have ? &f : nullptr, ViewFigures{clients_.load(), pictures}),
                            "text/plain; version=0.0.4; charset=utf-8");
        }
    } else if (path == "/favicon.ico" || path == "/favicon.svg") {
        res.set_header("Cache-Control", "max-age=86400");
        res.set_content(kFavicon, "image/svg+xml");
    } else if (path == "/screen.png") {
        std::shared_ptr<const std::vector<uint8_t>> png = Picture(kPictureWait);
        if (!png) return Plain(res, 503, "No picture yet.\n");
        res.set_content_provider(
            png->size(), "image/png", [png](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(reinterpret_cast<const char*>(png->data()) + offset, length);
            });
    } else if (path == "/state.json") {
        // The newest state with its own time, as the MQTT state carries it.
        {
            std::unique_lock<std::mutex> lock(mu_);
            changed_.wait_for(lock, kPictureWait, [this] { return stop_ || !stateJson_.empty(); });
        }
        MachineState s;
        uint64_t version = 0;
        if (!MachineStates().Latest(s, version)) return Plain(res, 503, "No state yet.\n");
        res.set_content(StateJson(s), "application/json");
    } else {
        res.set_header("X-Accel-Buffering", "no"); // a proxy passes each event on at once
        auto cursor = std::make_shared<Cursor>();
        res.set_chunked_content_provider(
            "text/event-stream", [this, cursor](size_t, httplib::DataSink& sink) {
                std::string out;
                return NextEvents(*cursor, out) && sink.write(out.data(), out.size());
            });
    }
}

// Cross-origin reads by the allowed origins only: their Origin echoed (with
// credentials, for a view behind a password); a preflight is answered here,
// before the password is asked for, as browsers send it without one.
bool RemoteView::Cors(const httplib::Request& req, httplib::Response& res) const {
    if (config_.allowOrigins.empty()) return false;
    res.set_header("Vary", "Origin");
    const std::string origin = req.get_header_value("Origin");
    bool allowed = false;
    for (const std::string& o : config_.allowOrigins) allowed = allowed || o == origin;
    if (!allowed) return false;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Credentials", "true");
    if (req.method != "OPTIONS" || !req.has_header("Access-Control-Request-Method")) return false;
    res.set_header("Access-Control-Allow-Methods", "GET, HEAD");
    res.set_header("Access-Control-Allow-Headers", "Authorization");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
    return true;
}

} // namespace hmi::http
