// SPDX-License-Identifier: MIT
// The command lines of all six programs, run as built: what each accepts,
// what each refuses (status 2, nothing started, one line naming the option),
// --help and --version, and that the manual pages know every option.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "run_program.h"

namespace {

using testing_run::Outcome;

// Three tests run the built programs through testing_run::RunIn and compare the exit status and
// the two output streams it returns in an Outcome. The first and last walk this list, so a name
// added here is at once held to the help, version and manual page rules; refusals are rows of a
// separate table and have to be added there. Within a test the runs share one temporary directory.
// Checks on a run are mostly EXPECTs under a SCOPED_TRACE, so one failing program does not hide
// the results of the others.
const char* const kPrograms[] = {"grindhmi", "grindrender", "grindsim", "mktexts", "mklogo", "fontsheet", "grindboard"};

TEST(CommandLine, HelpAndVersionForEveryProgram) {
    const std::string d = testing_run::TempDir();
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        for (const char* help : {"--help", "-h"}) {
            Outcome r = testing_run::RunIn(d, prog, {help});
            EXPECT_EQ(r.status, 0);
            // rfind with position 0 can match only at the very start, so this is a prefix test:
            // for mktexts the output has to begin with "usage: mktexts ", and the space after the
            // name keeps a longer name from passing.
            EXPECT_EQ(r.out.rfind(std::string("usage: ") + prog + " ", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
        Outcome r = testing_run::RunIn(d, prog, {"--version"});
        EXPECT_EQ(r.status, 0);
        // Compared whole, so a second line, a missing newline or a version other than the one
        // built in fails.
        EXPECT_EQ(r.out, std::string(prog) + " " + GRIND_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// One command line and what comes of it.
struct Case {
    const char* program;
    // Owned strings, because some rows build paths from the temporary directory at run time.
    std::vector<std::string> args;
    // The exact exit status. In the table 2 goes with a refused command line, and 1 with a command
    // line that was accepted but whose device or file could not be opened.
    int status;
    const char* err; // standard error holds this; for status 2 in its one line
};

TEST(CommandLine, EveryProgramRefusesWhatItDoesNotTake) {
    // Both the output paths in the rows and the two stat calls after the loop use this directory,
    // so it has to stay the same one throughout.
    const std::string d = testing_run::TempDir();
    const std::string data = GRIND_DATA_BUILD_DIR;
    const Case cases[] = {
        // grindhmi: the space form reaches the same options; bad ones start nothing.
        {"grindhmi",
         {"--exit-after", "0", "--headless", "--data", data, "--port", "/nonexistent/com2"},
         0,
         "controller port /nonexistent/com2: cannot open"},
        {"grindhmi", {"--frobnicate", "--headless"}, 2, "grindhmi: unknown option --frobnicate"},
        {"grindhmi", {"--headless", "--data"}, 2, "grindhmi: --data needs a value"},
        {"grindhmi", {"--headless", "--gap-ticks=abc"}, 2, "grindhmi: --gap-ticks does not take 'abc'"},
        {"grindhmi", {"--headless", "--exit-after", "-1"}, 2, "grindhmi: --exit-after does not take '-1'"},
        {"grindhmi",
         {"--headless", "--port", "tcp:host:0"},
         2,
         "grindhmi: --port does not take 'tcp:host:0'"},
        // --mqtt-url: the remote view's address, checked before anything starts.
        {"grindhmi",
         {"--headless", "--mqtt=127.0.0.1", "--mqtt-url=http://10.0.0.7:8080/"},
         2,
         "grindhmi: --mqtt-url is the address of this display's remote view: give --http too"},
        {"grindhmi",
         {"--headless", "--mqtt=127.0.0.1", "--http=0", "--mqtt-url=javascript:alert(1)"},
         2,
         "grindhmi: --mqtt-url does not take 'javascript:alert(1)'"},
        {"grindhmi",
         {"--headless", "--mqtt=127.0.0.1", "--http=0", "--mqtt-url=http://x/\"><script>"},
         2,
         "grindhmi: --mqtt-url does not take"},
        {"grindhmi", {"--headless", "--http=0", "--mqtt-url=http://10.0.0.7/"}, 2,
         "grindhmi: the --mqtt-... options go with --mqtt=HOST"},
        // grindrender
        {"grindrender", {"--frames", "2", "--set", "256=3", "-", d + "/r.png"}, 0, ""},
        {"grindrender", {"--frobnicate", "-", d + "/r.png"}, 2, "grindrender: unknown option --frobnicate"},
        {"grindrender", {"-", d + "/r.png", "--set"}, 2, "grindrender: --set needs a value"},
        {"grindrender",
         {"--buttons", "16", "-", d + "/r.png"},
         2,
         "grindrender: --buttons does not take '16'"},
        {"grindrender", {"-", d + "/r.png", "extra"}, 2, "grindrender: too many arguments"},
        // grindboard: the broker is needed, and its password file is checked by the display's rules.
        {"grindboard", {"--http=127.0.0.1:0"}, 2, "grindboard: --mqtt=HOST is needed"},
        {"grindboard",
         {"--mqtt=127.0.0.1", "--mqtt-user=u", "--mqtt-password-file", "/nonexistent/pw"},
         2,
         "grindboard: --mqtt-password-file: /nonexistent/pw: No such file or directory"},
        {"grindboard", {"--mqtt=127.0.0.1", "--mqtt-prefix=a/#"}, 2, "grindboard: --mqtt-prefix does not take 'a/#'"},
        // grindsim: the port given in the space form is the one it tries.
        {"grindsim", {"--port", "/nonexistent/line"}, 1, "grindsim: cannot open /nonexistent/line"},
        {"grindsim", {"--pty", "--frobnicate"}, 2, "grindsim: unknown option --frobnicate"},
        {"grindsim", {"--pty", "--scenario"}, 2, "grindsim: --scenario needs a value"},
        {"grindsim", {"--pty", "--language", "fr"}, 2, "grindsim: --language does not take 'fr'"},
        {"grindsim", {"--pty", "--port=/dev/null"}, 2, "grindsim: give either --port=DEV or --pty"},
        // mktexts, mklogo: words only
        {"mktexts", {"--dump", d + "/I.BIN", d + "/T.BIN"}, 1, "I.BIN"},
        {"mktexts", {"--frobnicate", "a", "b"}, 2, "mktexts: unknown option --frobnicate"},
        {"mktexts", {"--dump=yes", "a", "b"}, 2, "mktexts: --dump takes no value"},
        {"mktexts", {"a"}, 2, "mktexts: LIST and OUTDIR are needed"},
        {"mklogo", {"3", d + "/none.pbm", d + "/LOGO.BIN"}, 1, "none.pbm: error: No such file or directory"},
        {"mklogo", {"-x", "3", "a", "b"}, 2, "mklogo: unknown option -x"},
        {"mklogo", {"300", "a", "b"}, 2, "mklogo: colour \"300\" is not a palette index 0 to 255"},
        // fontsheet
        {"fontsheet", {"small", d + "/f.png", "--scale", "1", "--rows", "4-5", "--text", "-A-"}, 0, ""},
        {"fontsheet", {"small", d + "/f.png", "--frobnicate"}, 2, "fontsheet: unknown option --frobnicate"},
        {"fontsheet", {"small", d + "/f.png", "--scale"}, 2, "fontsheet: --scale needs a value"},
        {"fontsheet", {"small", d + "/f.png", "--scale=0"}, 2, "fontsheet: --scale does not take '0'"},
        {"fontsheet", {"small", d + "/f.png", "--rows=5-4"}, 2, "fontsheet: --rows does not take '5-4'"},
        {"fontsheet", {"tiny", d + "/f.png"}, 2, "fontsheet: no font 'tiny'"},
    };
    for (const Case& c : cases) {
        // All rows fail at the same source lines; the joined command line in the trace tells which
        // row it was.
        std::string line = c.program;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const Outcome r = testing_run::RunIn(d, c.program, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Found anywhere in the output, since a message may carry a path in front (the row for
        // I.BIN gives only the end of one) or stand among other lines.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 2) {
            // A refusal must also begin with the expected text. What follows is left open, so a
            // row may give just the start, as the one ending in "--mqtt-url does not take" does.
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            // Exactly one newline: a message without its line end counts 0 and fails, as does one
            // of two lines.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    struct stat st;
    // Exit status 0 does not show that a file was written, so the outputs of the two drawing rows
    // are looked for here. Only their existence is checked, not their content.
    EXPECT_EQ(stat((d + "/r.png").c_str(), &st), 0) << "grindrender wrote no picture";
    EXPECT_EQ(stat((d + "/f.png").c_str(), &st), 0) << "fontsheet wrote no sheet";
}

// Every option a program's --help lists is in its manual page.
TEST(CommandLine, ManualPagesNameEveryOption) {
    const std::string d = testing_run::TempDir();
    // Matches long options only: "--port=DEV" yields "--port", as the match stops at the equals
    // sign, and "-h" yields nothing.
    const std::regex option("--[a-z0-9][a-z0-9-]*");
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        const std::string page = testing_run::ReadAll(std::string(GRIND_BINARY_DIR) + "/man/" + prog + ".1");
        // An ASSERT, unlike the checks below: an empty page ends the test here, leaving the
        // remaining programs unchecked.
        ASSERT_FALSE(page.empty()) << "no man page for " << prog;
        const Outcome r = testing_run::RunIn(d, prog, {"--help"});
        // A set, so an option that the help mentions several times is looked up and reported once.
        std::set<std::string> names;
        // The iterator refers to r.out and option without copying them; both are named objects
        // that outlive the loop.
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), option); it != std::sregex_iterator();
             ++it)
            names.insert(it->str());
        // With no names the loop below would pass without checking anything.
        EXPECT_FALSE(names.empty());
        for (const std::string& name : names) {
            std::string roff;
            // Manual page source writes a literal dash as a backslash and a dash, so
            // "--exit-after" is searched for as "\-\-exit\-after"; the plain spelling would not be
            // found in a page written that way.
            for (char ch : name) roff += ch == '-' ? "\\-" : std::string(1, ch);
            EXPECT_NE(page.find(roff), std::string::npos) << name << " is not in man/" << prog << ".1.in";
        }
    }
}

} // namespace
