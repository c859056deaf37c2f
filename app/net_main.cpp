// SPDX-License-Identifier: MIT
// grindhmi-net: the display's network side (MQTT and the remote view) in a
// process of its own. The display starts it with the network options of its
// own command line, the channel as descriptor 3 and its heartbeat pipe as
// descriptor 4 (net/liveness.h); it maps the channel read-only, gives up
// what it does not need (net/sandbox.h) and then runs the publisher and the
// view, fed by a pump that copies the channel's frame, state and events into
// the view and a local StateHub.
// It ends when the display ends (or asks it to), and the display starts it
// again when it ends otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include "http/remote_view.h"
#include "mqtt/mqtt.h"
#include "net/channel.h"
#include "net/line_limiter.h"
#include "net/liveness.h"
#include "net/sandbox.h"
#include "app/options.h"
#include "state/figures.h"
#include "state/state_hub.h"
#include "graphics/graphics.h"
#include "platform/png.h"
#include "tools/history_screen.h"
#include "tools/render.h"

#ifndef GRIND_DATA_INSTALL_DIR
#define GRIND_DATA_INSTALL_DIR "/usr/local/share/grindhmi"
#endif

using namespace hmi;
using Clock = std::chrono::steady_clock;

// The shortest time between two looks at the channel: the view sends at most
// 20 pictures a second and MQTT at most 5 states, so a frame or a state
// waits at most this long for either (the view's goal is 200 ms).
constexpr std::chrono::milliseconds kPassGap{50};

// Under AddressSanitizer: its leak check stops the threads with ptrace,
// which the filter refuses.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

std::atomic<bool> g_stop{false};
void OnStop(int) {
    g_stop.store(true);
}

// Whether the view's address can be bound now; the reason once per change when not.
bool CanListen(const std::string& spec, std::string& reported) {
    std::string host;
    int port = 0;
    if (!ParseListen(spec, host, port) || port == 0) return true;
    sockaddr_storage ss{};
    socklen_t len = 0;
    const bool v6 = host.find(':') != std::string::npos;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(port));
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    const std::string why = ok ? "" : std::strerror(errno);
    if (fd >= 0) close(fd);
    if (!ok && why != reported)
        std::fprintf(stderr, "grindhmi: --http: cannot listen on %s: %s; retrying, every 1 s doubling to 30 s\n",
                     spec.c_str(), why.c_str());
    reported = why;
    return ok;
}

// A feature waiting for its files: tried again every 1 s doubling to 30 s,
// one line for each new reason and one when it starts after all.
struct Retry {
    explicit Retry(const char* what) : feature(what) {}
    const char* feature;
    std::string reported;
    int backoff = 1;
    Clock::time_point next{};
    void Failed(Clock::time_point now, const std::string& why) {
        if (why != reported)
            std::fprintf(stderr, "grindhmi: %s; %s waits for it, tried again every 1 s doubling to 30 s\n",
                         why.c_str(), feature);
        reported = why;
        next = now + std::chrono::seconds(backoff);
        backoff = std::min(backoff * 2, 30);
    }
    void Started() {
        if (!reported.empty())
            std::fprintf(stderr, "grindhmi: %s starts: its files can be read now\n", feature);
        reported.clear();
        backoff = 1;
    }
};

// The named files that do not exist: the confinement can let this process
// read only files that were there when it began.
std::vector<std::string> Absent(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    struct stat st;
    for (const std::string& f : files)
        if (!f.empty() && stat(f.c_str(), &st) != 0 && errno == ENOENT) out.push_back(f);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // the display's end is this one's
    net::CloseFrom(4); // the channel and the heartbeat
    net::ChannelReader channel;
    std::string why;
    if (!channel.Map(3, &why)) {
        std::fprintf(stderr, "grindhmi-net: %s; it is started by grindhmi --mqtt or --http\n", why.c_str());
        return 2;
    }
    close(3);
    if (getppid() != channel.DisplayPid()) return 0; // the display ended before the line above
    net::LineLimiter::Start();

    Options opt;
    if (const int status = cli::Report(ParseOptions(argc, argv, opt)); status >= 0) return status;
    struct sigaction sa{};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    net::HeartbeatSender beat(4); // once a second from the loop below: this process still runs

    const std::string missing = net::Confine();
    if (!missing.empty()) std::fprintf(stderr, "grindhmi-net: not granted: %s\n", missing.c_str());
    mallopt(M_ARENA_MAX, 4); // few arenas: the memory limit counts what is used
    const net::Config netConfig = opt.Net();
    // /history: the screens run here, on this process's own state (never the
    // display's), from the texts and logo loaded now, before the files close.
    // The message texts are read from the data as they are shown: it stays readable.
    http::HistoryConfig past;
    std::string data;
    if (!netConfig.history.empty() && !netConfig.http.listen.empty()) {
        std::string err, note;
        past.dir = netConfig.history;
        data = sim::ToolDataDir(netConfig.data, GRIND_DATA_INSTALL_DIR);
        if (sim::LoadDisplayData(data, err, note)) {
            past.screen = [dir = past.dir](uint64_t ms, std::vector<uint8_t>& png, std::string& e) {
                return sim::HistoryScreenAt(dir, ms, e) && EncodeFramePng(VIDEORAM, png);
            };
            past.trend = [dir = past.dir](uint64_t from, uint64_t to, std::vector<history::TrendRow>& rows,
                                          std::string& e) { return sim::HistoryTrend(dir, from, to, rows, e); };
        } else
            std::fprintf(stderr, "grindhmi-net: /history shows no screens: %s\n", err.c_str());
    }
    const std::vector<std::string> files = {netConfig.mqtt.passwordFile, netConfig.mqtt.cafile,
                                            netConfig.http.passwordFile, netConfig.http.cert, netConfig.http.key};
    Retry mqttRetry("MQTT"), viewRetry("the remote view");
    bool mqttOn = netConfig.mqtt.broker.empty();
    if (!mqttOn) { // read before the confinement
        if (PrepareMqtt(netConfig.mqtt, &why))
            mqttOn = true;
        else
            mqttRetry.Failed(Clock::now(), why);
    }
    const std::vector<std::string> absent = Absent(files);
    std::vector<std::string> readable = files; // and what /history reads, beneath them
    readable.push_back(past.dir);
    readable.push_back(data);
    if (!net::Restrict(readable, &why))
        std::fprintf(stderr, "grindhmi-net: %s; files are not restricted beyond the filter\n", why.c_str());
    if (!net::Seal(&why)) std::fprintf(stderr, "grindhmi-net: %s; running without the filter\n", why.c_str());
    StartMqtt();

    http::Config view = netConfig.http;
    view.history = past;
    std::unique_ptr<http::RemoteView> remote;
    std::string listenReported;
    int backoff = 1;
    Clock::time_point nextTry = Clock::now();

    std::vector<uint8_t> frame(net::kFrameBytes);
    uint64_t frameGen = 0, stateGen = 0, version = 0, cursor = 0, lost = 0, localSeq = 0;
    channel.EventsAfter(cursor, lost); // events from before this start went with an earlier one
    std::optional<MachineState> state;
    Clock::time_point relayedAt{};
    StateHub& hub = MachineStates();
    while (!g_stop.load() && !channel.Closing() && getppid() == channel.DisplayPid()) {
        const uint32_t news = channel.News(); // before the parts: what comes after it wakes the wait below
        const Clock::time_point now = Clock::now();
        if (!mqttOn && now >= mqttRetry.next) {
            if (PrepareMqtt(netConfig.mqtt, &why)) {
                mqttOn = true;
                mqttRetry.Started();
                StartMqtt();
            } else {
                mqttRetry.Failed(now, why);
            }
        }
        // A file that was missing at the start cannot be read in this
        // confinement even once it is there: a fresh start can.
        for (const std::string& f : absent) {
            struct stat st;
            if (stat(f.c_str(), &st) == 0) {
                std::fprintf(stderr, "grindhmi: %s is there now; the network side starts afresh to read it\n",
                             f.c_str());
                remote.reset();
                StopMqtt();
                return 75;
            }
        }
        if (!view.listen.empty() && !remote && now >= viewRetry.next) {
            if (!http::CheckConfig(view, &why)) {
                viewRetry.Failed(now, why);
                nextTry = viewRetry.next;
            } else if (viewRetry.reported.size()) {
                viewRetry.Started();
            }
        }
        if (!view.listen.empty() && !remote && now >= nextTry && viewRetry.reported.empty()) {
            auto v = std::make_unique<http::RemoteView>();
            if (CanListen(view.listen, listenReported) && v->Start(view)) {
                remote = std::move(v);
                backoff = 1;
            } else {
                nextTry = now + std::chrono::seconds(backoff);
                backoff = std::min(backoff * 2, 30);
            }
        }
        const bool newFrame = channel.Frame(frame.data(), &frameGen);
        const bool haveFrame = newFrame || frameGen != 0;
        if (newFrame) OfferMqttScreen(frame.data());
        MachineState s;
        const bool fresh = channel.State(s, &stateGen, &version);
        if (fresh) state = std::move(s);
        if (LinkFigures f; channel.Figures(f)) PutLinkFigures(f);
        std::vector<MessageEvent> events = channel.EventsAfter(cursor, lost);
        localSeq += lost; // a gap the publisher counts
        for (MessageEvent& e : events) e.seq = ++localSeq;
        // Again now and then: a post that met a reader's lock goes in with the next.
        if (state && (fresh || !events.empty() || now - relayedAt >= std::chrono::milliseconds(100))) {
            hub.Relay(*state, std::move(events));
            relayedAt = now;
        }
        // Passed on every pass, published from here to the event streams: the
        // view takes the frame only while watched and when it differs from the
        // last, and a new watcher gets it at once; and the state once relayed.
        if (remote) remote->Pass(haveFrame ? frame.data() : nullptr, now);
        beat.Tick(); // at least every 100 ms a pass: a beat about once a second
        // Until the display hands over something new; the figures, the
        // retries and the look at the files above at least every 100 ms.
        // Not again before kPassGap: news that comes sooner waits for it,
        // so that a picture changing every refresh wakes this loop once per
        // picture the view sends, not once per frame.
        std::this_thread::sleep_until(now + kPassGap);
        channel.WaitForNews(news, std::chrono::milliseconds(100) - kPassGap);
    }
    remote.reset();
    StopMqtt();
    return 0;
}
