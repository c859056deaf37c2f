// SPDX-License-Identifier: MIT
// grindboard: the plant's machine board. One client at the broker keeps the
// newest of every machine (board/board.h); the page and its event stream
// are served on the remote view's server. Before it talks to the network it
// gives up what the display's network side gives up (net/sandbox.h).
#include <malloc.h>
#include <signal.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include "board/options.h"
#include "board/subscriber.h"
#include "board/web.h"
#include "mqtt/mqtt.h"
#include "net/sandbox.h"

using namespace hmi;
using Clock = std::chrono::steady_clock;

extern "C" const char* __asan_default_options() {
    return "detect_leaks=0"; // the leak check stops the threads with ptrace, which the filter refuses
}

namespace {

std::atomic<bool> g_stop{false};
void OnStop(int) {
    g_stop.store(true);
}

// The largest packet taken from the broker: a screen and its topic, with room.
size_t MaxPacket(const board::Limits& l) {
    return std::max(l.screenBytes, l.stateBytes) + 1024;
}

} // namespace

int main(int argc, char** argv) {
    board::Options opt;
    if (const int status = cli::Report(board::ParseOptions(argc, argv, opt)); status >= 0) return status;
    MqttConfig mq;
    std::string error;
    if (!BrokerConfigFrom(opt.mqtt, opt.mqttUser, opt.mqttPasswordFile, opt.mqttCafile, mq, error)) {
        std::fprintf(stderr, "grindboard: %s\n", error.c_str());
        return 2;
    }
    struct sigaction sa{};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    net::CloseFrom(2);
    // The board is no display: it keeps its normal priority, and only the
    // rest of the network side's hardening applies.
    const std::string missing = net::Confine(net::kDataLimit, false);
    if (!missing.empty()) std::fprintf(stderr, "grindboard: not granted: %s\n", missing.c_str());
    mallopt(M_ARENA_MAX, 4);

    board::Board b({opt.prefix, opt.limits, opt.links});
    board::Web web(b);
    const board::WebConfig wc{opt.http, opt.httpUser, opt.httpPasswordFile, opt.httpCert, opt.httpKey, opt.title};
    if (!web.Start(wc, {}, &error)) {
        std::fprintf(stderr, "grindboard: %s\n", error.c_str());
        return 2;
    }
    const std::string host = web.Host().find(':') != std::string::npos ? "[" + web.Host() + "]" : web.Host();
    std::fprintf(stderr, "grindboard: the board at %s://%s:%d/\n", web.Tls() ? "https" : "http", host.c_str(),
                 web.Port());
    if (!net::Restrict({opt.mqttPasswordFile, opt.mqttCafile, opt.httpPasswordFile, opt.httpCert, opt.httpKey},
                       &error))
        std::fprintf(stderr, "grindboard: %s; files are not restricted beyond the filter\n", error.c_str());
    if (!net::Seal(&error)) std::fprintf(stderr, "grindboard: %s; running without the filter\n", error.c_str());

    board::Subscriber sub(mq, opt.prefix, MaxPacket(opt.limits), b);
    if (!sub.Start(&error)) {
        std::fprintf(stderr, "grindboard: --mqtt: %s\n", error.c_str());
        return 2;
    }
    const auto end = opt.exitAfterMs >= 0 ? Clock::now() + std::chrono::milliseconds(opt.exitAfterMs)
                                          : Clock::time_point::max();
    while (!g_stop.load() && Clock::now() < end) {
        b.Sweep();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    b.Stop();
    web.Stop();
    sub.Stop();
    return 0;
}
