// SPDX-License-Identifier: MIT
#include "board/options.h"

#include "mqtt/mqtt.h"
#include "platform/cmdline.h"

namespace hmi::board {

namespace {

using cli::NonEmpty;

// Topic levels joined by "/", none empty and none a wildcard.
bool Prefix(const std::string& v, std::string& out) {
    // An empty prefix or one over 128 bytes is refused before any level is looked at.
    if (v.empty() || v.size() > 128) return false;
    // The loop runs while at equals the size too, so the empty level after a trailing slash is
    // still tested. With "a/b" it tests "a" at 0 and "b" at 2, then at becomes 4 and it ends; with
    // "a/" the second pass tests an empty level at 2.
    for (size_t at = 0; at <= v.size();) {
        const size_t end = std::min(v.find('/', at), v.size());
        if (!TopicLevelName(v.substr(at, end - at))) return false;
        at = end + 1;
    }
    // Written only after every level passed, so a refused prefix leaves the caller's value as it
    // was.
    out = v;
    return true;
}

// DURATION: a whole number with s, m, h or d (seconds without one), 5 s to
// 366 days; 0 or "never" for no bound.
bool Duration(const std::string& v, std::chrono::seconds& out) {
    // Zero is taken here because the number parsed below starts at 1. It must be the bare "0" or
    // "never": "0s" goes on and is refused.
    if (v == "0" || v == "never") return out = std::chrono::seconds(0), true;
    if (v.empty()) return false;
    long unit = 1;
    std::string digits = v;
    // The last character picks the unit and is cut off; without one the whole text is digits and
    // counts seconds. "90m" gives unit 60 and digits "90", so 5400 s.
    if (const char c = v.back(); c == 's' || c == 'm' || c == 'h' || c == 'd') {
        unit = c == 's' ? 1 : c == 'm' ? 60 : c == 'h' ? 3600 : 86400;
        digits.pop_back();
    }
    constexpr long kMax = 366L * 86400;
    long n;
    // The order matters: n is unset until ParseLong succeeds, and the division test comes before
    // the product so that n * unit cannot overflow. "400d" fails as 400 is above kMax / 86400 =
    // 366, and "4s" fails the lower bound of 5 s.
    if (!cli::ParseLong(digits, 1, kMax, &n) || n > kMax / unit || n * unit < 5) return false;
    out = std::chrono::seconds(n * unit);
    return true;
}

const char INTRO[] = "The plant's machine board: every display that publishes on the MQTT broker\n"
                     "(grindhmi --mqtt) as one tile of a page, live: its online state, mode and\n"
                     "program, messages, screen and the time of its last news.\n";

const char EPILOGUE[] = "SIGTERM and SIGINT end the board.\n"
                        "Exit status: 0 after a signal or --exit-after; 2 a bad command line, or the\n"
                        "page cannot be served.\n";

} // namespace

// Builds the option table, whose handlers write straight into o, lets cli::Parse run it over argv,
// then checks what no single option can see. An option that is not given keeps the default already
// in o, and a handler that returns false has left its field alone.
cli::Result ParseOptions(int argc, const char* const* argv, Options& o) {
    using S = const std::string&;
    auto seconds = [](S v, long lo, long hi, long& out) { return cli::ParseLong(v, lo, hi, &out); };
    const cli::WebOptionValues web{o.http, o.httpUser, o.httpPasswordFile, o.httpCert, o.httpKey};
    cli::Program p{
        "grindboard",
        "grindboard --mqtt=HOST[:PORT] [OPTION]...",
        INTRO,
        cli::Join({
            {
                cli::BrokerOption(
                    "the broker the displays publish to, port 1883 by default (8883 with --mqtt-cafile)",
                    o.mqtt),
            },
            cli::BrokerLoginOptions(o.mqttUser, o.mqttPasswordFile, o.mqttCafile),
            {
                {"mqtt-prefix", "PREFIX",
                 "the topics' first levels, default grindhmi: PREFIX/NAME/state and the like",
                 [&](S v) { return Prefix(v, o.prefix); },
                 "topic levels joined by /, without spaces, + or #"},
            },
            cli::WebOptions(
                "the page",
                "the page on PORT (0: a free one) of ADDR, a numeric address; default 127.0.0.1:8090 "
                "(0.0.0.0: every network)",
                web),
            {
                {"link", "NAME=URL",
                 "a click on NAME's tile opens URL (http:// or https://), its own remote view; again for "
                 "each "
                 "machine. A machine may also publish a url field in its state",
                 [&](S v) {
                     // The first "=" is the split, so a URL may hold more of them: "A=B=C" links
                     // name A to "B=C". A machine whose name contains "=" therefore cannot be
                     // given a link here.
                     const size_t eq = v.find('=');
                     if (eq == std::string::npos || !UsableName(v.substr(0, eq)) ||
                         !UsableUrl(v.substr(eq + 1)))
                         return false;
                     // Reached only with both halves checked. A repeated NAME replaces its earlier
                     // address.
                     o.links[v.substr(0, eq)] = v.substr(eq + 1);
                     return true;
                 },
                 "NAME=URL with a machine name and an http:// or https:// address"},
                {"title", "TEXT", "the page's title, default Machines",
                 [&](S v) { return NonEmpty(v, o.title); }, "a text"},
                {"stale", "SECONDS",
                 "a machine that sent nothing for this long turns grey as stale, 5 to 86400, default 300",
                 [&](S v) {
                     long n;
                     // Both ends are allowed; n is read only after the parse succeeded.
                     if (!seconds(v, 5, 86400, n)) return false;
                     o.limits.stale = std::chrono::seconds(n);
                     return true;
                 },
                 "seconds from 5 to 86400"},
                {"forget", "DURATION",
                 "a machine offline, or without an online state, that sent nothing for this long leaves the "
                 "board: a number with s, m, h or d, 5s to 366d, default 7d; 0 or never keeps every machine",
                 [&](S v) { return Duration(v, o.limits.forget); },
                 "a duration such as 90m, 12h or 7d (5 s to 366 days), or never"},
                {"max-machines", "N", "tiles at most, 1 to 5000, default 500; further machines are ignored",
                 [&](S v) {
                     long n;
                     if (!cli::ParseLong(v, 1, 5000, &n)) return false;
                     // The lower bound of 1 makes the cast to an unsigned size harmless.
                     o.limits.machines = size_t(n);
                     return true;
                 },
                 "a number from 1 to 5000"},
                {"max-screen", "SIZE",
                 "the largest screen PNG taken, with an optional K or M, 4K to 1M, default 128K; a larger "
                 "one "
                 "shows as broken",
                 [&](S v) {
                     unsigned long long n;
                     // The bounds in bytes are 4096 and 1048576, both allowed.
                     if (!cli::ParseSize(v, &n) || n < (4u << 10) || n > (1u << 20)) return false;
                     o.limits.screenBytes = size_t(n);
                     return true;
                 },
                 "a size from 4K to 1M"},
                cli::ExitAfterOption(o.exitAfterMs),
            },
        }),
        EPILOGUE,
        nullptr,
    };
    cli::Result r = cli::Parse(p, argc, argv);
    // The table has no place for plain words, so the first one is refused by name. This and the
    // next check run only while r.exit is negative: a result that already carries an exit status
    // stays as it is.
    if (r.exit < 0 && !r.words.empty()) r.Refuse("\"" + r.words[0] + "\" is not an option (they begin with --)");
    if (r.exit < 0 && o.mqtt.empty()) r.Refuse("--mqtt=HOST is needed: the broker the displays publish to");
    // Comes after the parse because related web options may stand in any order on the command
    // line.
    cli::RefuseWebHalves(r, web);
    return r;
}

} // namespace hmi::board
