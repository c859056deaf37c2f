// SPDX-License-Identifier: MIT
#include "app/options.h"
#include "mqtt/mqtt.h"
#include <cctype>
#include "http/origin.h"
#include "platform/termios_uart.h"

namespace hmi {

namespace {

// A device path, or tcp:HOST:PORT with a port from 1 to 65535; a value that
// looks like an option is none.
bool PortValue(const std::string& v, std::string& out) {
    // The leading dash is refused first, so a forgotten value does not swallow the next option as
    // a device name. Since out is written only after the checks, a refused value leaves the
    // default port in place.
    if (v.empty() || v[0] == '-' || !ValidPortSpec(v, nullptr)) return false;
    out = v;
    return true;
}

using cli::NonEmpty;

// Shared by the port and panel-port rows, which both check with PortValue; the wording has to
// change together with what that function takes.
const char PORT_ACCEPTS[] =
    "a serial device such as /dev/ttyUSB0, or tcp:HOST:PORT with a port from 1 to 65535";

const char USAGE[] = "grindhmi [-p|-P] [OPTION]...";

// The -p and -P switches are described here by hand because they have no row in the option table:
// the word handler at the end of ParseOptions reads them.
const char INTRO[] = "The operator display of the grinding-machine controller: it shows the status\n"
                     "blocks that arrive on the controller line and sends the soft keys and the\n"
                     "selector switch back.\n"
                     "\n"
                     "  -p, -P                only as the first argument: the soft keys and the\n"
                     "                        switch come from the serial button panel\n";

// The keys named here are those OperatorInputs acts on: Step takes Esc, F6 and the digits, and
// Apply takes the soft keys as they go down and up. A change there needs one here.
const char EPILOGUE[] = "Other words are ignored. Keys: Esc ends, F6 toggles the debug display, 1 to 8\n"
                        "set the selector switch, F1 to F4 are the soft keys. SIGTERM and SIGINT end the\n"
                        "program like Esc, SIGUSR1 writes the --snapshot.\n"
                        "Exit status: 0 after Esc or a signal; 1 a data file is missing, or a scenario\n"
                        "or capture file cannot be used; 2 a bad command line, or no display.\n";

} // namespace

// Used by the mqtt-topic row. An empty prefix is refused because an empty mqttTopic already means
// that the option was not given and the default grindhmi/NAME applies.
bool ValidTopicPrefix(const std::string& v) {
    // The three slash tests together rule out empty topic levels: "/a", "a/" and "a//b" all fail,
    // while "plant/hall2/grinder" passes. The limit of 200 counts bytes, not characters.
    if (v.empty() || v.size() > 200 || v.front() == '/' || v.back() == '/' ||
        v.find("//") != std::string::npos)
        return false;
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, are meant to pass, but as
    // a signed char they would be negative and fail the test against 0x21. That test refuses the
    // space (0x20) and the control characters.
    for (unsigned char c : v)
        if (c < 0x21 || c == 0x7F || c == '+' || c == '#') return false;
    return true;
}

// Works in two stages. The table's functions check one value each and store it in o, where false
// refuses the value; the rules between options follow once the whole line is read, since options
// may come in any order. Those rules look at r.exit first, so a result that already ends the
// program gets no further complaint from them.
cli::Result ParseOptions(int argc, const char* const* argv, Options& o) {
    using S = const std::string&;
    // The same five fields serve the web rows in the table and, after the parse, the check on
    // their pairs.
    const cli::WebOptionValues web{o.http, o.httpUser, o.httpPasswordFile, o.httpCert, o.httpKey};
    // Join makes one table of this program's own rows and the groups that cli supplies for the
    // broker login and the web options. The functions capture by reference, so p must not outlive
    // this call or o.
    cli::Program p{
        "grindhmi",
        USAGE,
        INTRO,
        cli::Join({
            {
                {"port", "DEV",
                 "the controller line, default /dev/ttyS1 (COM2); tcp:HOST:PORT reaches a serial line behind "
                 "a "
                 "network serial server",
                 [&](S v) { return PortValue(v, o.port); }, PORT_ACCEPTS},
                {"panel-port", "DEV",
                 "the button panel's line with -p, default /dev/ttyS0 (COM1), or tcp:HOST:PORT",
                 [&](S v) { return PortValue(v, o.panelPort); }, PORT_ACCEPTS},
                {"data", "DIR",
                 "where TEXTS/ and LOGO/ are; default: the current directory when it holds them, else the "
                 "installed data directory",
                 [&](S v) { return NonEmpty(v, o.data); }, "a directory"},
                {"demo", nullptr, "the built-in simulated controller instead of a serial line",
                 [&](S) { return o.demo = true; }},
                {"demo-language", "LANG", "the simulated controller's language: cs, de or en (the default)",
                 [&](S v) { return (o.demoLanguage = DemoLanguage(v)) >= 0; }, "cs, de or en"},
                {"scenario", "FILE", "with --demo: play the scenario FILE instead",
                 [&](S v) { return NonEmpty(v, o.scenario); }, "a scenario file"},
                {"record", "FILE", "capture the controller line into FILE",
                 [&](S v) { return NonEmpty(v, o.record); }, "a file name"},
                {"record-max", "SIZE",
                 "bytes of capture before the file rotates, with an optional K, M or G; default 256M",
                 [&](S v) {
                     unsigned long long n;
                     // The floor is 65536 bytes, so 65535 is refused. Only the lower bound is
                     // tested here; recordMax keeps its default unless both tests pass.
                     if (!cli::ParseSize(v, &n) || n < (64ULL << 10)) return false;
                     o.recordMax = n;
                     return true;
                 },
                 "a size in bytes from 64K to 1T, with an optional K, M or G"},
                {"history", "DIR",
                 "record the controller line and the event journal into DIR (grindhistory(1) reads them)",
                 [&](S v) { return NonEmpty(v, o.history); }, "a directory"},
                {"history-max", "SIZE",
                 "the most the history may take on disk, with an optional K, M or G; default 1G; the oldest "
                 "goes "
                 "first",
                 [&](S v) {
                     unsigned long long n;
                     // The floor is 1048576 bytes, higher than that of record-max. As there, the
                     // field is written only after the value has passed.
                     if (!cli::ParseSize(v, &n) || n < (1ULL << 20)) return false;
                     o.historyMax = n;
                     return true;
                 },
                 "a size in bytes from 1M to 1T, with an optional K, M or G"},
                {"history-days", "N", "the days the history keeps, 1 to 3650; default 30",
                 [&](S v) {
                     long n;
                     // The range also makes the cast below harmless: 3650 fits an int on every
                     // platform.
                     if (!cli::ParseLong(v, 1, 3650, &n)) return false;
                     o.historyDays = int(n);
                     return true;
                 },
                 "a number of days from 1 to 3650"},
                {"headless", nullptr,
                 "draw into memory, no window; keys come from standard input, one a line: down F1, up F1, "
                 "press "
                 "5, press F6, press Esc",
                 [&](S) { return o.headless = true; }},
                {"fullscreen", nullptr, "the whole screen, the picture at the largest whole scale",
                 [&](S) { return o.fullscreen = true; }},
                {"stretch", nullptr, "with --fullscreen: the picture fills the screen",
                 [&](S) { return o.stretch = true; }},
                {"snapshot", "FILE", "write the picture to FILE (PNG) on SIGUSR1 and at exit",
                 [&](S v) { return NonEmpty(v, o.snapshot); }, "a file name"},
                {"screenshot-dir", "DIR", "where Print Screen saves its pictures, default .",
                 [&](S v) { return NonEmpty(v, o.screenshotDir); }, "a directory"},
                {"gap-ticks", "auto|N",
                 "silent ticks (of 0.86 ms) that end a frame, 1 to 1000, or auto (the default): learnt from "
                 "the "
                 "line",
                 [&](S v) {
                     // Must start at 0: "auto" skips ParseLong, and the 0 left in n is what
                     // gapTicks uses for auto. A typed 0 is refused by the range, so only the word
                     // can select it.
                     long n = 0;
                     if (v != "auto" && !cli::ParseLong(v, 1, 1000, &n)) return false;
                     o.gapTicks = int(n);
                     return true;
                 },
                 "auto or a number of ticks from 1 to 1000"},
                cli::ExitAfterOption(o.exitAfterMs),
                {"kiosk", nullptr,
                 "Esc, F6 and closing the window do nothing: only a signal (SIGTERM from the service) ends "
                 "the "
                 "display",
                 [&](S) { return o.kiosk = true; }},
                cli::BrokerOption(
                    "publish the machine state to the MQTT broker at HOST, port 1883 by default (8883 "
                    "with --mqtt-cafile); topics grindhmi/NAME/online, state and message",
                    o.mqtt),
                {"mqtt-name", "NAME", "the NAME in the topics, default the host name",
                 [&](S v) { return NonEmpty(v, o.mqttName); }, "a name without spaces, /, + or #"},
                {"mqtt-topic", "PREFIX",
                 "the topics' prefix: PREFIX/online, PREFIX/state, PREFIX/message; default grindhmi/NAME",
                 [&](S v) { return ValidTopicPrefix(v) && NonEmpty(v, o.mqttTopic); },
                 "topic levels separated by /, without spaces, + or #, not starting or ending with /"},
            },
            cli::BrokerLoginOptions(o.mqttUser, o.mqttPasswordFile, o.mqttCafile),
            {
                {"mqtt-screen", nullptr,
                 "with --mqtt: the picture too, as a 320x240 PNG on grindhmi/NAME/screen (retained) when it "
                 "changes, at most 2 a second",
                 [&](S) { return o.mqttScreen = true; }},
                {"mqtt-screen-rate", "N",
                 "with --mqtt-screen: at most N pictures a second (decimal, 0.1 to 10), default 2",
                 [&](S v) {
                     // The rate is compared in thousandths, 0.1 being 100 and 10 being 10000. The
                     // number serves the check alone: the text as typed is stored, and an empty
                     // text goes on meaning that no rate was given, which the check after the
                     // parse relies on.
                     long milli;
                     return cli::ParseDecimalMs(v, &milli) && milli >= 100 && milli <= 10000 &&
                            NonEmpty(v, o.mqttScreenRate);
                 },
                 "a number from 0.1 to 10"},
                {"mqtt-url", "URL",
                 "with --mqtt and --http: the address (http:// or https://) by which the plant reaches this "
                 "remote view, published in the state so that a board opens it",
                 [&](S v) { return ValidViewUrl(v) && NonEmpty(v, o.mqttUrl); },
                 "an http:// or https:// address of at most 512 bytes, without spaces, quotes, <, > or \\"},
            },
            cli::WebOptions(
                "the remote view",
                "the read-only remote view in a browser on PORT (0: a free one) of ADDR, a numeric "
                "address, default 127.0.0.1 (0.0.0.0: every network)",
                web),
            {
                {"http-allow-origin", "ORIGIN",
                 "this origin (scheme://host[:port]) may show the remote view in a frame and read it from "
                 "its "
                 "own "
                 "pages; repeatable; by default none may",
                 [&](S v) {
                     // The list gets the serialised form rather than the typed text. push_back
                     // returns nothing, so the comma expression supplies the true that accepts the
                     // value, and each further use of the option adds another origin.
                     std::string origin; // in the one spelling a browser sends it
                     return http::SerialiseOrigin(v, &origin) && (o.httpAllowOrigins.push_back(origin), true);
                 },
                 "an origin such as https://scada.example:8443, without a path"},
                {"http-health-open", nullptr, "/health answers without the remote view's password",
                 [&](S) { return o.httpHealthOpen = true; }},
            },
        }),
        EPILOGUE,
        // -p and -P: the button panel, as the first argument only.
        [&](int index, S w, cli::Result& r) {
            // The second character decides: "--port" has a dash there and is not taken, while
            // "-port" is claimed here and ends in the second warning below.
            if (w[1] != 'p' && w[1] != 'P') return false;
            // Index 1 is the word right after the program name, so "grindhmi -p --demo" turns the
            // panel on and "grindhmi --demo -p" only gets a warning.
            if (index == 1 && w.size() == 2) {
                o.panel = true;
                return true;
            }
            // With "-p -P" the first word has already set the panel, so the second warning must
            // not say that the keys come from the keyboard.
            const std::string keys = o.panel ? "" : "; the keys come from the keyboard";
            if (w.size() == 2)
                r.Warn(w + " counts only as the first argument and is ignored here" + keys);
            else
                r.Warn(w + " is not -p and is ignored" + keys);
            // True marks the word as dealt with: a misplaced or misspelt -p costs a warning, and
            // the display still starts.
            return true;
        },
    };
    cli::Result r = cli::Parse(p, argc, argv);
    // Both fields are known only now: --scenario may stand before --demo on the line.
    if (r.exit < 0 && !o.scenario.empty() && !o.demo)
        r.Refuse("--scenario plays on the built-in controller; give --demo with it");
    // Each option in the list shows by a non-empty text or a set flag that it was given. A new
    // --mqtt-... option needs its field added here, or it would be accepted without a broker and
    // do nothing.
    if (r.exit < 0 && o.mqtt.empty() &&
        !(o.mqttName.empty() && o.mqttTopic.empty() && o.mqttUser.empty() && o.mqttPasswordFile.empty() &&
          o.mqttCafile.empty() && !o.mqttScreen && o.mqttScreenRate.empty() && o.mqttUrl.empty()))
        r.Refuse("the --mqtt-... options go with --mqtt=HOST");
    // The URL also needs --mqtt, which the check above covers; here only the remote view it points
    // to can be missing.
    if (r.exit < 0 && !o.mqttUrl.empty() && o.http.empty())
        r.Refuse("--mqtt-url is the address of this display's remote view: give --http too");
    if (r.exit < 0 && !o.mqttScreenRate.empty() && !o.mqttScreen)
        r.Refuse("--mqtt-screen-rate goes with --mqtt-screen");
    // The joined string is empty only when all four parts are, so one test covers them. The
    // origins and the health flag are no strings and are tested separately.
    if (r.exit < 0 && o.http.empty() &&
        (!(o.httpUser + o.httpPasswordFile + o.httpCert + o.httpKey).empty() || !o.httpAllowOrigins.empty() ||
         o.httpHealthOpen))
        r.Refuse("the --http-... options need --http");
    // Runs whatever r.exit says, unlike the checks above, and gets r itself to add to.
    cli::RefuseWebHalves(r, web);
    return r;
}

} // namespace hmi
