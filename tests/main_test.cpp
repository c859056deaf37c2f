// grindhmi's command line, start-up failures and standard-input keys: the
// built program run in a temporary directory with standard input closed, and
// the option and key-line parsers in process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "link/link.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/stdin_keys.h"

// POSIX leaves it to the program to declare environ. It is handed to the child so that grindhmi
// runs with the test's own environment.
extern char** environ;

namespace {

const std::string kBinary = GRIND_BINARY_DIR "/bin/grindhmi";

struct Outcome {
    // It also stays -1 when the program could not be started at all, so a test that expects 0 or 1
    // fails in either case.
    int status = -1; // exit status, -1 when it did not exit normally
    std::string out, err;
    long ms = 0;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs grindhmi in dir with standard input closed; output captured in files.
Outcome RunIn(const std::string& dir, const std::vector<std::string>& args) {
    Outcome r;
    std::string out = dir + "/.stdout", err = dir + "/.stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the order they were added. Descriptor 0 is closed and nothing is put in
    // its place, so the program starts with no standard input at all, not with an empty one.
    posix_spawn_file_actions_addclose(&fa, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The shell is there only to change directory. The binary arrives as $0 and the options as $@,
    // so they need no quoting, while dir stands in single quotes and must not contain one. With
    // exec the program replaces the shell, and waitpid gets its own exit status.
    std::string cmd = "cd '" + dir + "' && exec \"$0\" \"$@\"";
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), cmd.data(),
                               const_cast<char*>(kBinary.c_str())};
    // The loop variable must stay a reference: argv keeps pointers into the strings of args, and a
    // copy would be gone after each round.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        // A run ended by a signal has no exit status and is reported as -1.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.ms = long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

std::string TempDir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/grindhmi-main-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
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
    // The size comes to 32 + 64 + 16384 = 16480 bytes, all of them 0x01.
    if (index) Put(d + "/TEXTS/INDEX.BIN", 16 * 2 + 16 * 4 + 8192 * 2);
    if (text) Put(d + "/TEXTS/TEXT.BIN", 64);
    if (logo) Put(d + "/LOGO/LOGO.BIN", logoBytes);
    return d;
}

// Standard error without the start line (what the tick thread was granted),
// which every run that gets as far as the main loop prints once.
std::string WithoutStartLine(const std::string& err) {
    // The line is cut out from the mark up to and including its newline, so "a", the start line
    // and "b" on three lines leave "a" and "b". If the mark is missing the check fails and the
    // text comes back whole.
    const std::string mark = "grindhmi: tick thread: ";
    size_t at = err.find(mark);
    EXPECT_NE(at, std::string::npos) << err;
    if (at == std::string::npos) return err;
    EXPECT_EQ(err.find(mark, at + 1), std::string::npos) << "the start line twice: " << err;
    size_t end = err.find('\n', at);
    return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
}

// Paths that cannot exist keep the runs off any real serial port of the machine and make the port
// errors the same everywhere.
const char* kNoPorts[] = {"--headless", "--port=/nonexistent/com2", "--panel-port=/nonexistent/com1"};
std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> a = extra;
    // The fixed options go at the end, so the caller's first argument stays the first on the
    // command line; the panel mode test depends on that.
    a.insert(a.end(), std::begin(kNoPorts), std::end(kNoPorts));
    return a;
}

TEST(Startup, MissingFilesAreReportedInOrder) {
    struct Case {
        bool index, text, logo;
        const char* message;
    };
    // With several files missing only the first is named, in the order index, text, logo: the row
    // with all three missing expects just INDEX.BIN.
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
        // An empty standard error shows that the program gave up before it tried the ports or
        // printed its start line.
        EXPECT_EQ(r.err, "");
    }
}

TEST(Startup, RunsWithShortLogoUntilExitAfterWithStdinClosed) {
    // One logo file is shorter than the usual 8192 bytes, one is empty and one is longer; none of
    // them may stop the start.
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
    // No --data is given here; RunIn has changed into d, so that is where the files are looked
    // for.
    Outcome r = RunIn(d, Args({}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\r\n.\\TEXTS\\INDEX.BIN not found ...\n");
    d = DataWith(true, true, true);
    r = RunIn(d, Args({"--exit-after=0.3"}));
    EXPECT_EQ(r.status, 0);
}

TEST(Startup, PanelModeOnlyFromAnExactFirstArgument) {
    struct Case {
        std::vector<std::string> first;
        bool panel;
    };
    // Either case of the letter counts, but nothing may follow it and it must come first: "-px",
    // "p" and "-p" in second place leave panel mode off. Unknown arguments are passed over and the
    // run still ends with 0.
    const Case cases[] = {
        {{"-p"}, true}, {{"-P"}, true},       {{"-px"}, false},
        {{"p"}, false}, {{"x", "-p"}, false}, {{"--bogus"}, false},
    };
    std::string d = DataWith(true, true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first[0]);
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
        const std::string err = WithoutStartLine(r.err);
        // Without the start line, the controller port leaves one line and panel mode adds one for
        // the panel port.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.panel ? 2 : 1) << r.err;
    }
}

TEST(Options, LongOptionsAndBadValues) {
    const char* argv[] = {"grindhmi",
                          "--port=/dev/ttyUSB0",
                          "--panel-port=tcp:host:4001",
                          "--data=/d",
                          "--demo",
                          "--headless",
                          "--fullscreen",
                          "--snapshot=s.png",
                          "--gap-ticks=3",
                          "--exit-after=2.5",
                          "-p",
                          "--port"};
    // The count must match the array. "-p" is not the first argument, so panel stays false, and
    // the closing "--port" without a value leaves the earlier port in force.
    hmi::Options o = hmi::ParseOptions(12, argv);
    EXPECT_FALSE(o.panel);
    EXPECT_EQ(o.port, "/dev/ttyUSB0");
    EXPECT_EQ(o.panelPort, "tcp:host:4001");
    EXPECT_EQ(o.data, "/d");
    EXPECT_TRUE(o.demo && o.headless && o.fullscreen);
    EXPECT_EQ(o.snapshot, "s.png");
    EXPECT_EQ(o.gapTicks, 3);
    EXPECT_EQ(o.exitAfterMs, 2500);

    // Each bad value leaves its option at the default. The long number does not fit a 32-bit int
    // and must be refused, not cut down to some other count.
    const char* bad[] = {"grindhmi",        "--gap-ticks=0",   "--gap-ticks=x", "--gap-ticks=99999999999",
                         "--exit-after=-1", "--exit-after=1s", "--port="};
    o = hmi::ParseOptions(7, bad);
    EXPECT_EQ(o.gapTicks, 0); // automatic
    // The later option wins: "auto" takes the 7 back to 0, the value that stands for automatic.
    const char* autoGap[] = {"grindhmi", "--gap-ticks=7", "--gap-ticks=auto"};
    EXPECT_EQ(hmi::ParseOptions(3, autoGap).gapTicks, 0);
    // Here o is still the result of the bad values, since the call above did not store its own. An
    // exit time of -1 is what remains when none was accepted.
    EXPECT_EQ(o.exitAfterMs, -1);
    EXPECT_EQ(o.port, "/dev/ttyS1");
    EXPECT_EQ(o.panelPort, "/dev/ttyS0");
}

std::vector<int> DrainKeys() {
    std::vector<int> k;
    while (hmi::KeyWaiting()) k.push_back(hmi::ReadKey());
    return k;
}

TEST(StdinKeys, LinesBecomeHookEventsAndConsoleCodes) {
    // The key queue is shared by the whole process, so codes left by an earlier test would
    // otherwise turn up in the first row.
    DrainKeys();
    struct Case {
        const char* line;
        bool ok;
        std::vector<int> codes;
        int fn1; // Fn1 afterwards
    };
    // The rows run in order and Fn1 carries over: "down F1" leaves it at 1 and "up F1" returns it
    // to 0. A press does both, so it ends at 0 with the console code queued once. A refused line
    // queues nothing, not even one '5' for "press 55".
    const Case cases[] = {
        {"down F1", true, {0, 0x3B}, 1},  {"up F1", true, {}, 0},
        {"press F1", true, {0, 0x3B}, 0}, {"  press   5  \r", true, {'5'}, 0},
        {"press F6", true, {0, 64}, 0},   {"press Esc", true, {27}, 0},
        {"PRESS esc", true, {27}, 0},     {"press F10", true, {0, 0x44}, 0},
        {"press", false, {}, 0},          {"press F1 F2", false, {}, 0},
        {"hold F1", false, {}, 0},        {"press F13", false, {}, 0},
        {"press 55", false, {}, 0},       {"", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(hmi::HandleKeyLine(c.line), c.ok);
        EXPECT_EQ(DrainKeys(), c.codes);
        EXPECT_EQ(hmi::Fn1.load(), c.fn1);
    }
}

TEST(StdinKeys, BadLinesWarnOnceEach) {
    std::string d = DataWith(true, true, true);
    std::string in = d + "/keys.txt";
    {
        std::ofstream f(in);
        // Of these six lines three are bad: "nonsense", the 5000 x's and "foo bar". The empty line
        // gives no warning, although HandleKeyLine returns false for it.
        f << "press 5\n\nnonsense\n" << std::string(5000, 'x') << "\npress 6\nfoo bar\n";
    }
    // Standard input from the file, through a shell redirect.
    std::string err = d + "/.err2";
    // RunIn closes standard input, so this run builds its own command. It leaves out -p, so the
    // panel port is not opened and adds no line to the count.
    std::string cmd = "'" + kBinary + "' --headless --port=/nonexistent/com2 --exit-after=2 --data='" + d +
                      "' <'" + in + "' >/dev/null 2>'" + err + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string e = WithoutStartLine(ReadAll(err));
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 4) << e; // the port line and three bad lines
    EXPECT_NE(e.find("\"nonsense\""), std::string::npos);
    EXPECT_NE(e.find("\"foo bar\""), std::string::npos);
    // The overlong line is quoted only in part, with dots where it was cut.
    EXPECT_NE(e.find("xxx..."), std::string::npos);
}

} // namespace
