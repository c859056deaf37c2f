// SPDX-License-Identifier: MIT
// grindhmi's command line, start-up failures and standard-input keys: the
// built program run in a temporary directory with standard input closed, and
// the option and key-line parsers in process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <algorithm>
#include <string>
#include <vector>
#include "link/link.h"
#include "app/host.h"
#include "app/options.h"
#include "app/services.h"
#include "platform/keys.h"
#include "platform/stdin_keys.h"
#include "sim/capture.h"
#include "run_program.h"

namespace {

using testing_run::Outcome;
using testing_run::ReadAll;
using testing_run::TempDir;
const std::string kBinary = testing_run::BinPath("grindhmi");

Outcome RunIn(const std::string& dir, const std::vector<std::string>& args,
              const std::string& stdinFile = "") {
    return testing_run::RunIn(dir, "grindhmi", args, stdinFile);
}

void Put(const std::string& path, size_t bytes) {
    std::ofstream f(path, std::ios::binary);
    f << std::string(bytes, '\x01');
}

// A data directory holding the named files (TEXTS/ and LOGO/ always exist).
std::string DataWith(bool index, bool text, bool logo, size_t logoBytes = 8192) {
    std::string d = TempDir();
    mkdir((d + "/TEXTS").c_str(), 0755);
    mkdir((d + "/LOGO").c_str(), 0755);
    if (index) Put(d + "/TEXTS/INDEX.BIN", 16 * 2 + 16 * 4 + 8192 * 2);
    if (text) Put(d + "/TEXTS/TEXT.BIN", 2048); // enough for every index entry: no warning
    if (logo) Put(d + "/LOGO/LOGO.BIN", logoBytes);
    return d;
}

// Standard error without the start line (what the tick thread was granted),
// which every run that gets as far as the main loop prints once.
std::string WithoutStartLine(const std::string& err) {
    const std::string mark = "grindhmi: tick thread: ";
    size_t at = err.find(mark);
    EXPECT_NE(at, std::string::npos) << err;
    if (at == std::string::npos) return err;
    EXPECT_EQ(err.find(mark, at + 1), std::string::npos) << "the start line twice: " << err;
    size_t end = err.find('\n', at);
    return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
}

const char* kNoPorts[] = {"--headless", "--port=/nonexistent/com2", "--panel-port=/nonexistent/com1"};
std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> a = extra;
    a.insert(a.end(), std::begin(kNoPorts), std::end(kNoPorts));
    return a;
}

TEST(Startup, MissingFilesAreReportedInOrder) {
    struct Case {
        bool index, text, logo;
        const char* message;
    };
    const Case cases[] = {
        {false, false, false, ".\\TEXTS\\INDEX.BIN not found ..."},
        {false, true, true, ".\\TEXTS\\INDEX.BIN not found ..."},
        {true, false, false, ".\\TEXTS\\TEXT.BIN not found ..."},
        {true, true, false, ".\\LOGO\\LOGO.BIN not found ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string d = DataWith(c.index, c.text, c.logo);
        Outcome r = RunIn(d, Args({"--data=" + d}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("\r\n") + c.message + "\n");
        // Standard error says, in one line, where the file was looked for and what to do.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(" in the data directory " + d + " given by --data: No such file"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("give --data=DIR"), std::string::npos) << r.err;
    }
}

TEST(Startup, RunsWithShortLogoUntilExitAfterWithStdinClosed) {
    for (size_t logoBytes : {size_t(100), size_t(0), size_t(20000)}) {
        SCOPED_TRACE(logoBytes);
        std::string d = DataWith(true, true, true, logoBytes);
        Outcome r = RunIn(d, Args({"--exit-after=0.8", "--data=" + d}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        // End of standard input is no Esc: the run lasts until --exit-after
        // (and ends then; the bound above it only catches a run that hangs).
        EXPECT_GE(r.ms, 700);
        EXPECT_LT(r.ms, 60000);
    }
}

TEST(Startup, DataDefaultsToTheCurrentDirectory) {
    // TEXTS/ and LOGO/ here but no index file: the current directory was used.
    std::string d = DataWith(false, true, true);
    Outcome r = RunIn(d, Args({}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\r\n.\\TEXTS\\INDEX.BIN not found ...\n");
    EXPECT_NE(r.err.find("TEXTS/INDEX.BIN in the current directory " + d + ": No such file"),
              std::string::npos)
        << r.err;
    d = DataWith(true, true, true);
    r = RunIn(d, Args({"--exit-after=0.3"}));
    EXPECT_EQ(r.status, 0);
}

TEST(Startup, PanelModeOnlyFromAnExactFirstArgument) {
    struct Case {
        std::vector<std::string> first;
        bool panel;
    };
    const Case cases[] = {
        {{"-p"}, true}, {{"-P"}, true},       {{"-px"}, false},
        {{"p"}, false}, {{"x", "-p"}, false}, {{"-", "-P"}, false},
    };
    std::string d = DataWith(true, true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.back());
        std::vector<std::string> a = c.first;
        a.push_back("--exit-after=0.3");
        a.push_back("--data=" + d);
        Outcome r = RunIn(d, Args(a));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        // Only panel mode opens the panel port; every port that fails says so once.
        EXPECT_EQ(r.err.find("panel port /nonexistent/com1: cannot open") != std::string::npos, c.panel)
            << r.err;
        EXPECT_NE(r.err.find("controller port /nonexistent/com2: cannot open: no such device"),
                  std::string::npos);
        // A -p or -P that does not count says so; a bare word stays silent.
        const bool warned = !c.panel && c.first.back()[0] == '-';
        EXPECT_EQ(r.err.find("the keys come from the keyboard") != std::string::npos, warned) << r.err;
        const std::string err = WithoutStartLine(r.err);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1 + c.panel + warned) << r.err;
    }
}

// The demo's controller speaks English unless --demo-language says
// otherwise; the language byte it sends (offset 365) is what the display
// follows. Read back from a capture of the demo's line.
TEST(Startup, DemoLanguageIsTheSimulatedControllersLanguageByte) {
    const std::string d = TempDir();
    const std::pair<const char*, int> cases[] = {{nullptr, 2}, {"cs", 0}, {"de", 1}, {"en", 2}};
    for (const auto& [name, byte] : cases) {
        SCOPED_TRACE(name ? name : "default");
        const std::string cap = d + "/demo.cap";
        std::vector<std::string> args = {"--demo", "--headless", "--exit-after=0.5", "--record=" + cap};
        if (name) args.push_back(std::string("--demo-language=") + name);
        ASSERT_EQ(RunIn(d, args).status, 0);
        hmi::sim::CaptureReader reader;
        std::string err;
        ASSERT_TRUE(reader.Open(cap, err)) << err;
        std::vector<uint8_t> rx;
        hmi::sim::CapEvent e;
        while (reader.Next(e, err))
            if (e.type == hmi::sim::CAP_RX) rx.push_back(e.b);
        ASSERT_EQ(err, "");
        // The line starts silent, so the first sync pair starts the first frame.
        size_t at = 0;
        while (at + 1 < rx.size() && !(rx[at] == 0xAA && rx[at + 1] == 0x55)) ++at;
        ASSERT_LT(at + 2 + 365, rx.size());
        EXPECT_EQ(rx[at + 2 + 365], byte);
    }
}

std::vector<hmi::KeyEvent> DrainKeys() {
    std::vector<hmi::KeyEvent> k;
    for (hmi::KeyEvent e; hmi::NextKey(e);) k.push_back(e);
    return k;
}

hmi::cli::Result Parse(const std::vector<std::string>& args, hmi::Options& o) {
    std::vector<const char*> argv = {"grindhmi"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return hmi::ParseOptions(int(argv.size()), argv.data(), o);
}

// Every option of the table, as --name=VALUE and as --name VALUE.
TEST(Options, EveryOptionInBothForms) {
    const std::vector<std::pair<std::string, std::string>> given = {
        {"--port", "/dev/ttyUSB0"},
        {"--panel-port", "tcp:host:4001"},
        {"--data", "/d"},
        {"--demo", ""},
        {"--demo-language", "de"},
        {"--scenario", "s.scn"},
        {"--record", "c.cap"},
        {"--record-max", "64K"},
        {"--headless", ""},
        {"--fullscreen", ""},
        {"--stretch", ""},
        {"--snapshot", "s.png"},
        {"--screenshot-dir", "/sh"},
        {"--gap-ticks", "3"},
        {"--exit-after", "2.5"},
        {"--kiosk", ""},
    };
    for (bool spaced : {false, true}) {
        SCOPED_TRACE(spaced ? "--opt VAL" : "--opt=VAL");
        std::vector<std::string> args = {"x"};
        for (const auto& [name, value] : given) {
            if (value.empty())
                args.push_back(name);
            else if (spaced)
                args.insert(args.end(), {name, value});
            else
                args.push_back(name + "=" + value);
        }
        hmi::Options o;
        const hmi::cli::Result r = Parse(args, o);
        EXPECT_EQ(r.exit, -1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.words, std::vector<std::string>{"x"});
        EXPECT_FALSE(o.panel);
        EXPECT_EQ(o.port, "/dev/ttyUSB0");
        EXPECT_EQ(o.panelPort, "tcp:host:4001");
        EXPECT_EQ(o.data, "/d");
        EXPECT_TRUE(o.demo && o.headless && o.fullscreen && o.stretch && o.kiosk);
        EXPECT_EQ(o.demoLanguage, 1);
        EXPECT_EQ(o.scenario, "s.scn");
        EXPECT_EQ(o.record, "c.cap");
        EXPECT_EQ(o.recordMax, 65536u);
        EXPECT_EQ(o.snapshot, "s.png");
        EXPECT_EQ(o.screenshotDir, "/sh");
        EXPECT_EQ(o.gapTicks, 3);
        EXPECT_EQ(o.exitAfterMs, 2500);
    }
}

TEST(Options, DefaultsAndValueForms) {
    hmi::Options o;
    EXPECT_EQ(Parse({}, o).exit, -1);
    EXPECT_EQ(o.port, "/dev/ttyS1");
    EXPECT_EQ(o.panelPort, "/dev/ttyS0");
    EXPECT_EQ(o.gapTicks, 0); // auto
    EXPECT_EQ(o.recordMax, 256u << 20);
    EXPECT_EQ(o.demoLanguage, 2);
    EXPECT_EQ(o.screenshotDir, ".");
    EXPECT_EQ(o.exitAfterMs, -1);

    EXPECT_EQ(Parse({"--gap-ticks=7", "--gap-ticks=auto", "--exit-after=0", "--record-max=3G",
                     "--demo-language=cs", "--port=tcp:[::1]:65535"},
                    o)
                  .exit,
              -1);
    EXPECT_EQ(o.gapTicks, 0);
    EXPECT_EQ(o.exitAfterMs, 0);
    EXPECT_EQ(o.recordMax, 3ULL << 30);
    EXPECT_EQ(o.demoLanguage, 0);
    EXPECT_EQ(o.port, "tcp:[::1]:65535");
    EXPECT_EQ(Parse({"--exit-after=.25", "--gap-ticks", "1000", "--record-max", "65536"}, o).exit, -1);
    EXPECT_EQ(o.exitAfterMs, 250);
    EXPECT_EQ(o.gapTicks, 1000);
    EXPECT_EQ(o.recordMax, 65536u);
    // Words after -- are words, even when they look like options.
    const hmi::cli::Result r = Parse({"--demo", "--", "--frobnicate", "-p"}, o);
    EXPECT_EQ(r.exit, -1);
    EXPECT_EQ(r.words, (std::vector<std::string>{"--frobnicate", "-p"}));
}

// Refused before anything starts: status 2, nothing on standard output, one
// line on standard error that names the option.
TEST(Options, RefusedWithTheOptionNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* named; // in the one line on standard error
    };
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--frobnicate=1"}, "unknown option --frobnicate "},
        {{"-x"}, "unknown option -x"},
        {{"-hx"}, "unknown option -hx"},
        {{"--p=x"}, "ambiguous option --p: --port, --panel-port"},
        {{"--gap-ticks=abc"},
         "--gap-ticks does not take 'abc': it takes auto or a number of ticks from 1 to 1000"},
        {{"--gap-ticks=0"}, "--gap-ticks does not take '0'"},
        {{"--gap-ticks=1001"}, "--gap-ticks does not take '1001'"},
        {{"--gap-ticks=99999999999999999999"}, "--gap-ticks does not take"},
        {{"--exit-after=-1"}, "--exit-after does not take '-1': it takes decimal seconds"},
        {{"--exit-after=1s"}, "--exit-after does not take '1s'"},
        {{"--exit-after=."}, "--exit-after does not take '.'"},
        {{"--exit-after=1.2.3"}, "--exit-after does not take '1.2.3'"},
        {{"--port="}, "--port does not take '': it takes a serial device"},
        {{"--port=tcp:host:0"}, "--port does not take 'tcp:host:0'"},
        {{"--port=tcp:host:65536"}, "--port does not take 'tcp:host:65536'"},
        {{"--port=tcp::4001"}, "--port does not take 'tcp::4001'"},
        {{"--panel-port", "-p"}, "--panel-port does not take '-p'"},
        {{"--record-max=0"}, "--record-max does not take '0'"},
        {{"--record-max=63K"}, "--record-max does not take '63K'"},
        {{"--record-max=2T"}, "--record-max does not take '2T'"},
        {{"--record-max=2048G"}, "--record-max does not take '2048G'"},
        {{"--demo-language=fr"}, "--demo-language does not take 'fr': it takes cs, de or en"},
        {{"--data="}, "--data does not take ''"},
        {{"--demo=yes"}, "--demo takes no value"},
        {{"--kiosk=1"}, "--kiosk takes no value"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "--demo"}, "--port needs a value"},
        {{"--data", "/d", "--snapshot"}, "--snapshot needs a value"},
        {{"--scenario=s.scn"}, "--scenario plays on the built-in controller; give --demo with it"},
        {{"--demo", "--bogus", "--help"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        hmi::Options o;
        const hmi::cli::Result r = Parse(c.args, o);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("grindhmi: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(Options, HelpAndVersionAnswerOnStandardOutput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-p", "--port=x", "--help", "--bogus"}, {"--hel"}}) {
        SCOPED_TRACE(args[0]);
        hmi::Options o;
        const hmi::cli::Result r = Parse(args, o);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: grindhmi [-p|-P] [OPTION]...\n", 0), 0u) << r.out;
        // Every option of the table is in the usage, and the lines fit a terminal.
        for (const char* name :
             {"--port=DEV", "--panel-port=DEV", "--data=DIR", "--demo ", "--demo-language=LANG",
              "--scenario=FILE", "--record=FILE", "--record-max=SIZE", "--headless", "--fullscreen",
              "--stretch", "--snapshot=FILE", "--screenshot-dir=DIR", "--gap-ticks=auto|N",
              "--exit-after=SECONDS", "--kiosk", "--version", "-p, -P"})
            EXPECT_NE(r.out.find(name), std::string::npos) << name;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    }
    hmi::Options o;
    const hmi::cli::Result r = Parse({"--version"}, o);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, std::string("grindhmi ") + GRIND_VERSION + "\n");
}

TEST(Options, KioskKeepsEscF6AndTheWindowCloseAwayFromTheLoop) {
    DrainKeys();
    using hmi::Key;
    using hmi::KeyEvent;
    const KeyEvent esc{Key::Esc, true, 0}, f6{Key::F6, true, 0}, five{Key::Char, true, '5'}, f1{Key::F1, true, 0},
        f5{Key::F5, true, 0};
    hmi::SetKiosk(true);
    const bool quitBefore = hmi::QuitRequested();
    hmi::PostKey(esc);
    hmi::PostKey(f6);
    hmi::PostKey({Key::Esc, false, 0});
    hmi::WindowClosed();
    EXPECT_FALSE(hmi::KeyWaiting());
    EXPECT_EQ(hmi::QuitRequested(), quitBefore);
    hmi::PostKey(five);
    hmi::PostKey(f1); // F1 and F5 still arrive
    hmi::PostKey(f5);
    EXPECT_EQ(DrainKeys(), (std::vector<KeyEvent>{five, f1, f5}));
    hmi::SetKiosk(false);
    hmi::PostKey(esc);
    hmi::PostKey(f6);
    EXPECT_EQ(DrainKeys(), (std::vector<KeyEvent>{esc, f6}));
}

// With --kiosk, Esc on standard input leaves the display running; SIGTERM
// still ends it, with status 0. Without it, Esc ends it.
TEST(Startup, KioskEndsOnlyOnASignal) {
    const std::string d = DataWith(true, true, true);
    const std::string keys = d + "/keys.txt";
    {
        std::ofstream f(keys);
        f << "press F6\npress Esc\n";
    }
    Outcome plain = RunIn(d, Args({"--data=" + d, "--exit-after=60"}), keys);
    EXPECT_EQ(plain.status, 0);
    EXPECT_LT(plain.ms, 50000) << "Esc did not end the run";

    const std::string cmd = "exec '" + kBinary + "' --kiosk --headless --port=/nonexistent/com2 --data='" +
                            d + "' <'" + keys + "' >/dev/null 2>/dev/null";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    // Long enough for the keys to have been read and handled.
    usleep(1500 * 1000);
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "the kiosk display ended on Esc";
    kill(pid, SIGTERM);
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {
        done = waitpid(pid, &st, WNOHANG);
        if (done == 0) usleep(50 * 1000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    ASSERT_EQ(done, pid) << "SIGTERM did not end the kiosk display";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(StdinKeys, LinesBecomeKeyEvents) {
    using hmi::Key;
    using hmi::KeyEvent;
    DrainKeys();
    struct Case {
        const char* line;
        bool ok;
        std::vector<KeyEvent> events;
    };
    const KeyEvent f1{Key::F1, true, 0}, f1Up{Key::F1, false, 0};
    const Case cases[] = {
        {"down F1", true, {f1}},
        {"up F1", true, {f1Up}},
        {"press F1", true, {f1, f1Up}},
        {"  press   5  \r", true, {{Key::Char, true, '5'}, {Key::Char, false, '5'}}},
        {"press F6", true, {{Key::F6, true, 0}, {Key::F6, false, 0}}},
        {"press Esc", true, {{Key::Esc, true, 0}, {Key::Esc, false, 0}}},
        {"PRESS esc", true, {{Key::Esc, true, 0}, {Key::Esc, false, 0}}},
        {"press F10", true, {{Key::F10, true, 0}, {Key::F10, false, 0}}},
        {"down pgdn", true, {{Key::PgDn, true, 0}}},
        {"press", false, {}},
        {"press F1 F2", false, {}},
        {"hold F1", false, {}},
        {"press F13", false, {}},
        {"press 55", false, {}},
        {"", false, {}},
        {"press Print", true, {{Key::Print, true, 0}, {Key::Print, false, 0}}},
        {"down print", true, {{Key::Print, true, 0}}},
        {"up Print", true, {{Key::Print, false, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(hmi::HandleKeyLine(c.line), c.ok);
        EXPECT_EQ(DrainKeys(), c.events);
    }
}

// A bad line is noted at most once a second, with the number of those ignored
// in between: a flood of garbage gives a few lines, not one for each.
TEST(StdinKeys, BadLinesAreNotedAtMostOnceASecond) {
    std::string garbage;
    uint32_t x = 1;
    for (int i = 0; i < (1 << 20); ++i) {
        x = x * 1103515245u + 12345u;
        garbage += char(x >> 24);
    }
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"three bad lines",
         "press 5\n\nnonsense\n" + std::string(5000, 'x') + "\npress 6\nfoo bar\n",
         {"ignored \"nonsense\" (not a key event)\n",
          "standard input: 2 more lines ignored (not key events)"}},
        {"a megabyte of garbage", garbage, {"(not a key event)", "more lines ignored (not key events)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = DataWith(true, true, true);
        std::string in = d + "/keys.txt";
        std::ofstream(in, std::ios::binary) << c.input;
        // Standard input from the file, through a shell redirect.
        std::string err = d + "/.err2";
        std::string cmd = "'" + kBinary + "' --headless --port=/nonexistent/com2 --exit-after=2 --data='" +
                          d + "' <'" + in + "' >/dev/null 2>'" + err + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::string e = WithoutStartLine(ReadAll(err));
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 3) << e; // the port line, one note, the count
        for (const std::string& s : c.said) EXPECT_NE(e.find(s), std::string::npos) << e;
    }
}

// Data files that are there but are not regular files are refused at start
// with the reason on standard error, without blocking on a FIFO.
TEST(Startup, DataFilesThatAreNotRegularFilesAreRefused) {
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"TEXTS/INDEX.BIN", ".\\TEXTS\\INDEX.BIN not found ..."},
        {"TEXTS/TEXT.BIN", ".\\TEXTS\\TEXT.BIN not found ..."},
        {"LOGO/LOGO.BIN", ".\\LOGO\\LOGO.BIN not found ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string d = DataWith(true, true, true);
        const std::string f = d + "/" + c.file;
        unlink(f.c_str());
        ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
        Outcome r = RunIn(d, Args({"--data=" + d}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("\r\n") + c.message + "\n");
        // The reason first, then where the data directory was looked for.
        EXPECT_EQ(r.err.rfind("grindhmi: " + f + ": a FIFO, not a regular file\ngrindhmi: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("the data directory " + d), std::string::npos) << r.err;
    }
}

// The case: a symlink where the snapshot's temporary used to be
// written never leads the snapshot elsewhere, and a snapshot that cannot be
// written says so and ends the run with status 1.
TEST(Snapshot, WrittenSafelyOrReportedAtExit) {
    std::string d = DataWith(true, true, true);
    const std::string victim = d + "/victim", snap = d + "/s.png";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(symlink(victim.c_str(), (snap + ".tmp").c_str()), 0);
    Outcome r = RunIn(d, Args({"--data=" + d, "--demo", "--exit-after=0.5", "--snapshot=" + snap}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_EQ(ReadAll(snap).substr(1, 3), "PNG");

    r = RunIn(d, Args({"--data=" + d, "--demo", "--exit-after=0.5", "--snapshot=" + d + "/no/s.png"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("grindhmi: " + d +
                         "/no/s.png: cannot create a file beside it: No such file or directory\n"),
              std::string::npos)
        << r.err;
}

} // namespace

// The owner stops what it started newest first, each once, also when it
// goes out of scope without StopAll.
TEST(Services, StopInTheReverseOrderOfStartOnce) {
    std::string log;
    struct Probe : hmi::Service {
        Probe(std::string* l, char n) : log(l), name(n) {}
        void Start() override { *log += '+', *log += name; }
        void Stop() override { *log += '-', *log += name; }
        std::string* log;
        char name;
    };
    {
        hmi::Services s;
        for (char n : {'a', 'b', 'c'}) s.Start(std::make_unique<Probe>(&log, n));
        EXPECT_EQ(log, "+a+b+c");
        s.StopAll();
        s.StopAll();
        EXPECT_EQ(log, "+a+b+c-c-b-a");
        s.Start(std::make_unique<Probe>(&log, 'd'));
    }
    EXPECT_EQ(log, "+a+b+c-c-b-a+d-d");
}
