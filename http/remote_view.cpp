// SPDX-License-Identifier: MIT
// The owner's loop (Pass) publishes each changed frame and each change of
// the machine state, and the event streams announce them; the first request
// for a frame encodes it to a 320x240 PNG, once, and shares the bytes with
// every other request for it. Each connection's thread then only copies
// shared bytes out, and an event stream waits on the changes Pass makes.
#include "http/remote_view.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <cstdio>
#include <cstring>
#include "graphics/graphics.h"
#include "http/monitor.h"
#include "http/origin.h"
#include "history/query.h"
#include "platform/cmdline.h"
#include "platform/png.h"
#include "platform/safe_file.h"
#include "state/state_hub.h"

namespace hmi::http {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStateGap = 200ms;       // state events at most 5 a second
constexpr auto kKeepAlive = 15s;        // a comment line on a quiet event stream
constexpr auto kPictureWait = 1000ms;   // a first request waits this long for the first picture
constexpr auto kPictureGap = 50ms;      // at most 20 pictures a second are encoded
constexpr auto kGoneCheck = 500ms;      // a quiet stream notices a closed client this soon
constexpr int kRetryMs = 2000;          // the browser reconnects after this long
constexpr uint64_t kPemBytes = 1 << 20; // a certificate chain or a key, at most

const char kCsp[] = "default-src 'none'; img-src 'self'; connect-src 'self'; script-src 'unsafe-inline'; "
                    "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors ";

// The icon: the display's frame with a grinding wheel, in the page's colours.
const char kFavicon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
    "<rect x=\"1\" y=\"4\" width=\"30\" height=\"24\" rx=\"3\" fill=\"#303030\" stroke=\"#6f6\" "
    "stroke-width=\"2\"/>"
    "<circle cx=\"16\" cy=\"16\" r=\"7\" fill=\"none\" stroke=\"#eee\" stroke-width=\"3\"/>"
    "<circle cx=\"16\" cy=\"16\" r=\"2\" fill=\"#eee\"/></svg>";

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
    Cursor(RemoteView& v, uint64_t s) : view(v), stream(s) {}
    ~Cursor() { view.EndStream(stream); } // the stream's place, given back when the reply is done
    RemoteView& view;
    const uint64_t stream;
    bool first = true;
    uint64_t frame = 0, state = 0;
    Clock::time_point stateAt{}, wroteAt{};
};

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

namespace {

// The files of a configuration read and checked: the password (into the
// token) and the TLS certificate and key (into memory). False with
// "--OPTION: reason" in *error.
bool LoadFiles(const Config& config, std::string& token, TlsMaterial& tls, std::string* error) {
    std::string why;
    auto fail = [&](const char* option, const std::string& reason) {
        *error = std::string(option) + ": " + reason;
        return false;
    };
    if (config.user.empty() != config.passwordFile.empty())
        return fail("--http-user", "goes together with --http-password-file");
    if (config.cert.empty() != config.key.empty()) return fail("--http-cert", "goes together with --http-key");
    if (!config.user.empty()) {
        if (config.user.find(':') != std::string::npos) return fail("--http-user", "may not contain ':'");
        std::string password;
        if (!ReadPasswordFile(config.passwordFile, password, why)) return fail("--http-password-file", why);
        token = BasicToken(config.user, password);
        Forget(password);
    }
    return config.cert.empty() || LoadTlsFiles(config.cert, config.key, tls, error);
}

} // namespace

bool LoadTlsFiles(const std::string& certPath, const std::string& keyPath, TlsMaterial& tls,
                  std::string* error) {
    // Read here, into memory: the TLS library never opens a path, and the
    // key passes the secret's checks.
    std::string why;
    std::vector<uint8_t> cert;
    if (!ReadDataFile(certPath, kPemBytes, cert, why)) return *error = "--http-cert: " + why, false;
    tls.cert.assign(cert.begin(), cert.end());
    if (!ReadSecretFile(keyPath, kPemBytes, tls.key, why)) return *error = "--http-key: " + why, false;
    if (!CheckTlsMaterial(tls, &why)) {
        Forget(tls.key);
        return *error = "--http-cert: " + why, false;
    }
    return true;
}

bool CheckConfig(const Config& config, std::string* error) {
    std::string host, token;
    int port = 0;
    if (!ParseListen(config.listen, host, port)) return *error = "--http: not [ADDR:]PORT: " + config.listen, false;
    TlsMaterial tls;
    const bool ok = LoadFiles(config, token, tls, error);
    Forget(tls.key);
    Forget(token);
    return ok;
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
    TlsMaterial tls;
    if (!LoadFiles(config, token_, tls, &error)) {
        std::fprintf(stderr, "grindhmi: %s\n", error.c_str());
        return false;
    }

    config_ = config;
    config_.allowOrigins.clear(); // each in its one spelling, as browsers send it
    for (const std::string& o : config.allowOrigins) {
        std::string origin;
        if (!SerialiseOrigin(o, &origin)) return fail("--http-allow-origin", "not an origin: " + o);
        config_.allowOrigins.push_back(origin);
    }
    csp_ = kCsp;
    if (config.allowOrigins.empty()) {
        csp_ += "'none'";
    } else {
        for (size_t i = 0; i < config_.allowOrigins.size(); ++i)
            csp_ += (i ? " " : "") + config_.allowOrigins[i];
    }
    page_ = kPage;
    const std::string name = Html(config.name.empty() ? HostName() : config.name);
    for (size_t at; (at = page_.find("{{MACHINE}}")) != std::string::npos;) page_.replace(at, 11, name);
    history_.Start(config.history);
    page_.replace(page_.find("{{HISTORY}}"), 11,
                  history_.On() ? "<p><a href=\"history\" style=\"color:#9cf\">History</a>: events, trends and "
                                  "the screen of any past moment</p>"
                                : "");

    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        Route(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server_.onConnections = [this](int open) {
        clients_.store(open);
        if (open > 0) WantMachineState(); // the main loop derives the state from now on
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (open == 0) { // stale once nobody watches: the next watcher waits for fresh ones
                frame_.reset();
                png_.reset();
                stateJson_.clear();
                ++unwatched_;
            }
        }
    };
    const bool started = server_.Start(host, port, tls, limits, &error);
    Forget(tls.key);
    if (!started) return fail("--http", error);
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
    running_ = false;
}

void RemoteView::Pass(const uint8_t* frame, Clock::time_point now) {
    if (!running_) return;
    std::string report; // failed sign-ins not yet in the log, at most a line per 10 s
    if (signIns_.Report(GuardClock::now(), report)) std::fprintf(stderr, "grindhmi: %s\n", report.c_str());
    if (clients_.load() == 0) return; // nobody connected: nothing to publish
    constexpr size_t kBytes = size_t(SCR_W) * SCR_H;
    bool fresh = false; // whether frame goes out: differs from the one published, or there is none
    uint64_t unwatched = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        unwatched = unwatched_;
        fresh = frame && now >= publishedAt_ + kPictureGap &&
                (!frame_ || std::memcmp(frame_->data(), frame, kBytes) != 0);
    }
    if (unwatched != passUnwatched_) { // the state was dropped: serialise it anew
        passUnwatched_ = unwatched;
        passState_ = ~uint64_t(0);
    }
    // Frames that change faster than kPictureGap are skipped: the next pass brings the newest.
    std::shared_ptr<std::vector<uint8_t>> next;
    if (fresh) {
        next = std::move(spare_);
        if (!next) next = std::make_shared<std::vector<uint8_t>>(kBytes);
        std::memcpy(next->data(), frame, kBytes);
        publishedAt_ = now;
    }
    // The state is serialised only when it changed (a new time alone is no change).
    std::string json;
    if (MachineStates().Version() != passState_) {
        MachineState s;
        if (MachineStates().Latest(s, passState_)) json = StateJson(s);
    }
    if (!next && json.empty()) return;
    std::shared_ptr<std::vector<uint8_t>> old;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (next) {
            old = std::move(frame_);
            frame_ = std::move(next);
            ++frameSeq_;
        }
        if (!json.empty()) {
            stateJson_ = std::move(json);
            ++stateSeq_;
        }
    }
    changed_.notify_all();
    // Kept for the next frame unless a request still encodes it (no new one can take it now).
    if (old && old.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire); // after the last reader let go of it
        spare_ = std::move(old);
    }
}

// The newest frame as a 320x240 PNG (the page doubles it), encoded once
// for all the clients that ask for it: one encodes, the others wait for it
// and take the same bytes.
std::shared_ptr<const std::vector<uint8_t>> RemoteView::Picture(std::chrono::milliseconds wait) {
    std::shared_ptr<const std::vector<uint8_t>> frame;
    uint64_t seq = 0;
    {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait_for(lock, wait, [this] { return stop_ || frame_ != nullptr; });
        if (!frame_) return nullptr;
        if (png_ && pngSeq_ == frameSeq_) return png_;
    }
    std::lock_guard<std::mutex> encoding(encodeMu_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!frame_) return nullptr;
        if (png_ && pngSeq_ == frameSeq_) return png_; // encoded while this one waited
        frame = frame_;
        seq = frameSeq_;
    }
    auto png = std::make_shared<std::vector<uint8_t>>();
    if (!encoder_.Encode(frame->data(), SCR_W, SCR_H, *png)) png.reset();
    std::lock_guard<std::mutex> lock(mu_);
    if (png && seq > pngSeq_) {
        png_ = png;
        pngSeq_ = seq;
    }
    return png ? png : png_;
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
        if (c.frame != frameSeq_ && frame_) {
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

// A place for one more event stream, or 0: within the view's bound and its
// client's. When the view's streams are all taken, the client holding the
// most gives its oldest up, as long as it keeps at least as many as the
// newcomer will have: streams are shared out evenly, so that a few clients
// with streams they never read cannot keep everyone else from one.
uint64_t RemoteView::BeginStream(const std::string& client, int fd) {
    std::lock_guard<std::mutex> lock(streamsMu_);
    const Limits& l = server_.GetLimits();
    std::map<std::string, int> held;
    int total = 0;
    for (const Stream& s : streams_) {
        if (s.dropped) continue;
        ++held[s.client];
        ++total;
    }
    const int mine = held[client];
    if (mine >= l.streamsPerClient) return 0;
    if (total >= l.streams) {
        auto top = std::max_element(held.begin(), held.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
        if (top->second < mine + 2) return 0;
        for (Stream& s : streams_) { // the oldest of that client's
            if (s.dropped || s.client != top->first) continue;
            shutdown(s.fd, SHUT_RDWR); // its thread ends the stream and gives the entry back
            s.dropped = true;
            break;
        }
    }
    streams_.push_back({++streamSeq_, client, fd, false});
    return streamSeq_;
}

void RemoteView::EndStream(uint64_t id) {
    std::lock_guard<std::mutex> lock(streamsMu_);
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
        if (it->id == id) {
            streams_.erase(it);
            return;
        }
    }
}

// Basic authentication. Wrong credentials shut their client out for a while
// (SignInGuard): its next tries are answered 429 at once, their credentials
// not looked at, so that no connection waits and no slot is held.
bool RemoteView::SignIn(const httplib::Request& req, httplib::Response& res) {
    if (token_.empty()) return true;
    const std::string client = ClientKey(req.remote_addr);
    const bool sent = req.has_header("Authorization");
    const auto now = GuardClock::now();
    if (sent) {
        const auto wait = signIns_.Blocked(client, now);
        if (wait.count() > 0) {
            res.set_header("Retry-After", std::to_string((wait.count() + 999) / 1000));
            Plain(res, 429, "Too many wrong sign-ins; try again later.\n");
            return false;
        }
        if (BasicAuthorized(req.get_header_value("Authorization"), token_)) {
            signIns_.Succeeded(client);
            return true;
        }
        signIns_.Failed(client, now);
        std::string line;
        if (signIns_.Report(now, line)) std::fprintf(stderr, "grindhmi: %s\n", line.c_str());
    }
    res.set_header("WWW-Authenticate", "Basic realm=\"grindhmi remote view\", charset=\"UTF-8\"");
    Plain(res, 401, "Authentication required.\n");
    return false;
}

void RemoteView::Route(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    const std::string& path = req.path;
    if (req.method == "OPTIONS") return Preflight(req, res); // a browser sends no credentials with it
    Cors(req, res);
    if (!(config_.healthOpen && path == "/health") && !SignIn(req, res)) return;
    const bool past = HistoryView::Handles(path);
    if (path != "/" && path != "/screen.png" && path != "/state.json" && path != "/events" &&
        path != "/health" && path != "/metrics" && path != "/favicon.ico" && path != "/favicon.svg" && !past)
        return Plain(res, 404, "Not found.\n");
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        return Plain(res, 405, "Read-only: only GET.\n");
    }
    if (past) return history_.Route(req, res);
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
        Server::GatherReply(); // head and picture in one segment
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
        const uint64_t stream = BeginStream(ClientKey(req.remote_addr), Server::CurrentSocket());
        if (!stream) {
            res.set_header("Retry-After", "5");
            return Plain(res, 503, "Too many event streams.\n");
        }
        auto cursor = std::make_shared<Cursor>(*this, stream);
        Server::LongReply();                       // bounded by what its client leaves unread
        res.set_header("X-Accel-Buffering", "no"); // a proxy passes each event on at once
        res.set_chunked_content_provider(
            "text/event-stream", [this, cursor](size_t, httplib::DataSink& sink) {
                std::string out;
                return NextEvents(*cursor, out) && sink.write(out.data(), out.size());
            });
    }
}

// Whether a request's Origin is one of the allowed origins, compared as
// origins (http/origin.h), not as text.
bool RemoteView::Allowed(const httplib::Request& req) const {
    if (config_.allowOrigins.empty() || !req.has_header("Origin")) return false;
    std::string origin;
    return SerialiseOrigin(req.get_header_value("Origin"), &origin) &&
           std::find(config_.allowOrigins.begin(), config_.allowOrigins.end(), origin) !=
               config_.allowOrigins.end();
}

// Cross-origin reads by the allowed origins only: their Origin echoed, with
// credentials, so that a page of theirs can read a view behind a password
// with the browser's own sign-in (fetch with credentials "include").
void RemoteView::Cors(const httplib::Request& req, httplib::Response& res) const {
    if (config_.allowOrigins.empty()) return;
    res.set_header("Vary", "Origin");
    if (!Allowed(req)) return;
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Access-Control-Allow-Credentials", "true");
}

// A browser's preflight (the head check lets no other OPTIONS through): the
// allowed origins may read what a page of theirs needs to read, with GET or
// HEAD and at most the headers a script sets for that (its own sign-in, an
// event stream's resumption). Everything else is refused as any method but
// GET and HEAD is, without a CORS header, so the browser does not send the
// request.
void RemoteView::Preflight(const httplib::Request& req, httplib::Response& res) const {
    static const char* const kReadable[] = {"/state.json", "/health",  "/metrics", "/screen.png",
                                            "/events",     "/history/events.json", "/history/trend.json"};
    const std::string& path = req.path;
    const bool readable = std::find_if(std::begin(kReadable), std::end(kReadable), [&](const char* p) {
                              return path == p;
                          }) != std::end(kReadable) &&
                          (history_.On() || !HistoryView::Handles(path));
    const std::string method = req.get_header_value("Access-Control-Request-Method");
    bool headers = true; // every header asked for is one of those allowed
    const std::string asked = req.get_header_value("Access-Control-Request-Headers");
    for (std::string h : history::SplitList(asked)) {
        h.erase(0, h.find_first_not_of(" \t"));
        h.erase(h.find_last_not_of(" \t") + 1);
        headers = headers && (h.empty() || strcasecmp(h.c_str(), "authorization") == 0 ||
                              strcasecmp(h.c_str(), "last-event-id") == 0);
    }
    if (!config_.allowOrigins.empty()) res.set_header("Vary", "Origin");
    if (!readable || !Allowed(req) || (method != "GET" && method != "HEAD") || !headers) {
        res.set_header("Allow", "GET, HEAD");
        return Plain(res, 405, "Read-only: only GET.\n");
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Access-Control-Allow-Methods", "GET, HEAD");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Last-Event-ID");
    res.set_header("Access-Control-Max-Age", "600");
}

} // namespace hmi::http
