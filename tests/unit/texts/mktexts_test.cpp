// SPDX-License-Identifier: MIT
// mktexts: PO files -> TEXTS/INDEX.BIN and TEXT.BIN -> ldtx -> mktexts --dump,
// and the refusals of bad sources.
#include "graphics/font.h"
#include "texts/lang.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include "scratch_fixture.h"

using namespace hmi;
namespace fs = std::filesystem;

namespace {

// Runs the mktexts program as a child process on small list and PO files in a scratch directory,
// then checks its exit status, its two output streams and the files it leaves. All runs go through
// Mk, which works inside dir, so the paths in arguments and expected messages are relative to it.
// The round trip also loads the built pair with InitLang, SetLang and ldtx and dumps it again, so
// that writer, reader and dumper are held to the same format. Exit status 0 stands for success, 1
// for a refused source and 2 for wrong usage.
const std::string MKTEXTS = std::string(GRIND_BINARY_DIR) + "/bin/mktexts";

// What one run left behind: status is the exit code, or -1 when the shell did not exit normally;
// out and err hold the two streams in full.
struct Result {
    int status;
    std::string out, err;
};

class Mktexts : public scratch_test::ScratchTest {
  protected:
    Mktexts() : ScratchTest("mktexts") {}
    // The data directory is state of the whole process and RoundTrip points it into the scratch
    // directory, so it is set back before the next test loads texts.
    void TearDown() override {
        SetDataDir(".");
        ScratchTest::TearDown();
    }
    // Goes through the shell, which splits args at blanks into separate arguments; dir and the
    // program path are quoted because they may hold blanks themselves. Both streams are caught in
    // files that are removed after reading, so the directory keeps just what the test and mktexts
    // put there.
    Result Mk(const std::string& args) {
        std::string cmd = "cd '" + dir.string() + "' && '" + MKTEXTS + "' " + args + " >out.txt 2>err.txt";
        int rc = std::system(cmd.c_str());
        Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Read(dir / "out.txt"), Read(dir / "err.txt")};
        fs::remove(dir / "out.txt");
        fs::remove(dir / "err.txt");
        return r;
    }
};

// Languages 0 and 2 are listed and the others are not, so one build shows defined texts, numbers
// without a text and languages without a block.
TEST_F(Mktexts, RoundTrip) {
    Put("languages.txt", "# number, identifier, PO file\n"
                         "0 CZ po/cs.po\n"
                         "\n"
                         "2 EN po/en.po\n");
    fs::create_directories(dir / "po");
    // One entry for each rule: a header without a number is accepted, a fuzzy translation gives
    // way to its msgid, strings on following lines are joined, and "#~" lines define nothing.
    // Numbers 0 and 511 are the two ends of the range and share one text.
    Put("po/cs.po", "# Czech\n"
                    "msgid \"\"\n"
                    "msgstr \"\"\n"
                    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                    "\n"
                    "msgctxt \"0\"\n"
                    "msgid \"Ready\"\n"
                    "msgstr \"Připraven\"\n"
                    "\n"
                    "#, fuzzy\n"
                    "msgctxt \"7\"\n"
                    "msgid \"Wheel speed\"\n"
                    "msgstr \"Stará verze\"\n"
                    "\n"
                    "msgctxt \"98\"\n"
                    "msgid \"Link down\"\n"
                    "msgstr \"Spojení \"\n"
                    "\"přerušeno\\n\"\n"
                    "\"Kód %w, 50%%\"\n"
                    "\n"
                    "msgctxt \"511\"\n"
                    "msgid \"Ready\"\n"
                    "msgstr \"Připraven\"\n"
                    "#~ msgctxt \"3\"\n"
                    "#~ msgid \"old\"\n"
                    "#~ msgstr \"staré\"\n");
    // CRLF line ends, no header entry and no text 0. Both translations are empty, so the msgid is
    // what gets stored, with its escapes resolved.
    Put("po/en.po", "msgctxt \"1\"\r\n"
                    "msgid \"Tab\\there \\\"q\\\" back\\\\slash\"\r\n"
                    "msgstr \"\"\r\n"
                    "msgctxt \"2\"\r\n"
                    "msgid \"Empty translation\"\r\n"
                    "msgstr \"\"\r\n");
    Result r = Mk("languages.txt out");
    ASSERT_EQ(r.status, 0) << r.err;

    std::string index = Read(dir / "out/TEXTS/INDEX.BIN"), text = Read(dir / "out/TEXTS/TEXT.BIN");
    ASSERT_EQ(index.size(), 16384u);
    // Index entries are 16 bits, low byte first. The casts keep bytes from 0x80 up from being
    // sign-extended: FF FF gives 0xFF | 0xFF00 = 0xFFFF.
    auto entry = [&](int i) { return uint8_t(index[2 * i]) | (uint8_t(index[2 * i + 1]) << 8); };
    // Identical texts stored once; undefined numbers marked 0xFFFF.
    EXPECT_EQ(entry(0), entry(511));
    // Number 3 occurs in the "#~" lines alone, so this also proves that they were skipped.
    EXPECT_EQ(entry(3), 0xFFFF);
    // Block starts are stored in units of 4 bytes, so a block can begin only at a multiple of 4;
    // the total shows that the last block is padded too.
    EXPECT_EQ(text.size() % 4, 0u);

    SetDataDir((dir / "out").c_str());
    ASSERT_EQ(InitLang(), 0);
    EXPECT_STREQ(Tables().LangID[0], "CZ");
    EXPECT_STREQ(Tables().LangID[2], "EN");
    char buf[256];
    SetLang(0);
    EXPECT_STREQ(ldtx(buf, 0, 255), "P\xA9ipraven");
    EXPECT_STREQ(ldtx(buf, 7, 255), "Wheel speed"); // fuzzy: the msgid
    // A line break in the PO file is stored as \r. The literal is cut after some hex escapes
    // because a following hex digit would be taken into them: "\xA9" and "e" must not become one
    // escape.
    EXPECT_STREQ(ldtx(buf, 98, 255), "Spojen\xA1 p\xA9"
                                     "eru\xA8"
                                     "eno\rK\xA2"
                                     "d %w, 50%%");
    EXPECT_STREQ(ldtx(buf, 3, 255), "P\xA9ipraven"); // no text: text 0
    SetLang(2);
    EXPECT_STREQ(ldtx(buf, 1, 255), "Tab\there \"q\" back\\slash");
    EXPECT_STREQ(ldtx(buf, 2, 255), "Empty translation");
    EXPECT_STREQ(ldtx(buf, 9, 255), ""); // no text 0 in en.po: an empty one
    SetLang(5);                          // not listed: empty texts
    for (int n : {0, 1, 98, 511}) EXPECT_STREQ(ldtx(buf, n, 255), "") << n;

    // The dump goes back to UTF-8 and leaves out numbers without a text and languages without a
    // block. A stored \r shows as \n, and tabs and backslashes are escaped while quotes are not.
    // Language 2 lists an empty text 0 that en.po never defined: the build added it.
    r = Mk("--dump out/TEXTS/INDEX.BIN out/TEXTS/TEXT.BIN");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "language 0 CZ\n"
                     "0\tPřipraven\n"
                     "7\tWheel speed\n"
                     "98\tSpojení přerušeno\\nKód %w, 50%%\n"
                     "511\tPřipraven\n"
                     "language 2 EN\n"
                     "0\t\n"
                     "1\tTab\\there \"q\" back\\\\slash\n"
                     "2\tEmpty translation\n");
}

// The files are made by hand because a build would refuse such bytes. Just text 0 of language 0 is
// defined; its block start of 0 stands for offset 128, right after the header. The text has no
// closing zero, so the dump must also stop at the end of the file.
TEST_F(Mktexts, DumpShowsBytesWithoutACharacter) {
    std::string index(16384, '\xFF'), text(128, '\0');
    index[0] = 0, index[1] = 0;
    text[64] = 'X';
    text += std::string("a\x01\xFF\xE1\xE6\xE9", 6);
    Put("I.BIN", index);
    Put("T.BIN", text);
    Result r = Mk("--dump I.BIN T.BIN");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "language 0 X\n0\ta\\x01\\xFFßµè\n");
}

// Each case holds one fault. A fault in a line is reported at that line, while an entry lacking
// its msgstr is reported where the entry began, even if the file ends first.
TEST_F(Mktexts, Refusals) {
    // The number at the end makes each text different, so storing equal texts once cannot shrink
    // the block. Texts 0 to 9 take 992 bytes with their closing zero and the later ones 993: after
    // text 65 the block has 9920 + 56 * 993 = 65528 bytes, and text 66 would take it past 65536.
    std::string big;
    for (int i = 0; i < 70; i++) {
        big += "msgctxt \"" + std::to_string(i) + "\"\nmsgid \"" + std::string(990, 'a') + std::to_string(i) +
               "\"\nmsgstr \"\"\n";
    }
    // list becomes languages.txt and po becomes a.po; message need only occur somewhere in the
    // error stream.
    struct Case {
        const char* what;
        std::string list, po, message;
    } cases[] = {
        {"character", "0 CZ a.po\n", "msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"ok\"\n\"s\xC3\xB8n\"\n",
         "a.po:4: error: character '\xC3\xB8' (U+00F8) cannot be shown"},
        {"number range", "0 CZ a.po\n", "msgctxt \"512\"\nmsgid \"x\"\nmsgstr \"\"\n",
         "a.po:1: error: text number 512 outside 0 to 511"},
        {"number form", "0 CZ a.po\n", "msgctxt \"-1\"\nmsgid \"x\"\nmsgstr \"\"\n",
         "a.po:1: error: text number \"-1\" is not a number"},
        {"duplicate", "0 CZ a.po\n",
         "msgctxt \"5\"\nmsgid \"x\"\nmsgstr \"\"\n\nmsgctxt \"5\"\nmsgid \"y\"\nmsgstr \"\"\n",
         "a.po:5: error: text number 5 already defined at line 1"},
        {"no number", "0 CZ a.po\n", "msgid \"x\"\nmsgstr \"\"\n",
         "a.po:1: error: entry without a text number (msgctxt)"},
        {"block size", "0 CZ a.po\n", big, "error: language block over 64 KiB at text 66"},
        {"same language", "0 CZ a.po\n2 EN a.po\n0 DE a.po\n", "msgctxt \"0\"\nmsgid \"x\"\nmsgstr \"\"\n",
         "languages.txt:3: error: language 0 already listed at line 1"},
        {"unclosed", "0 CZ a.po\n", "msgctxt \"1\"\nmsgid \"x\nmsgstr \"\"\n",
         "a.po:2: error: string without its closing quote"},
        {"no msgstr", "0 CZ a.po\n", "msgctxt \"1\"\nmsgid \"x\"\nmsgctxt \"2\"\n",
         "a.po:1: error: entry without msgstr"},
        {"two numbers", "0 CZ a.po\n", "msgctxt \"1\"\nmsgctxt \"2\"\n",
         "a.po:2: error: msgctxt twice in one entry"},
        {"keyword", "0 CZ a.po\n", "msgctxt \"1\"\nmsgidd \"x\"\n",
         "a.po:2: error: unknown keyword \"msgidd\""},
        {"escape", "0 CZ a.po\n", "msgctxt \"1\"\nmsgid \"x\\q\"\nmsgstr \"\"\n",
         "a.po:2: error: unknown escape \\q"},
        {"utf-8", "0 CZ a.po\n", "msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"\xC3(\"\n",
         "a.po:3: error: text is not valid UTF-8"},
        {"plural", "0 CZ a.po\n", "msgctxt \"1\"\nmsgid \"x\"\nmsgid_plural \"xs\"\n",
         "a.po:3: error: plural forms are not used"},
        {"trailing", "0 CZ a.po\n", "msgctxt \"1\"\nmsgid \"x\" y\nmsgstr \"\"\n",
         "a.po:2: error: text after the closing quote"},
        {"end of file", "0 CZ a.po\n", "msgctxt \"1\"\nmsgid \"x\"\n", "a.po:1: error: entry without msgstr"},
        {"list number", "# x\n16 XX a.po\n", "",
         "languages.txt:2: error: language number \"16\" outside 0 to 15"},
        {"list id", "3 ABCDE a.po\n", "",
         "languages.txt:1: error: identifier \"ABCDE\" longer than 4 characters"},
        {"list form", "3 AB\n", "", "languages.txt:1: error: expected: number identifier PO-file"},
        {"missing po", "0 CZ none.po\n", "", "none.po: error: cannot read the file"},
    };
    for (const auto& c : cases) {
        // Without this, output from an earlier case could be mistaken for output of a refused
        // build.
        fs::remove_all(dir / "out");
        Put("languages.txt", c.list);
        Put("a.po", c.po);
        Result r = Mk("languages.txt out");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "out/TEXTS/INDEX.BIN")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "out/TEXTS/TEXT.BIN")) << c.what;
    }
}

// The two outputs belong together: when one cannot be replaced, neither is,
// and the real reason is said. Inputs that are no regular files or far too
// large are refused before they are read.
TEST_F(Mktexts, BothOutputsOrNeitherAndBoundedInputs) {
    Put("languages.txt", "0 EN a.po\n");
    Put("a.po", "msgctxt \"0\"\nmsgid \"old\"\nmsgstr \"\"\n");
    ASSERT_EQ(Mk("languages.txt out").status, 0);
    const std::string oldText = Read(dir / "out/TEXTS/TEXT.BIN");
    // The source now differs from what was built, so a TEXT.BIN replaced by mistake would no
    // longer equal oldText.
    Put("a.po", "msgctxt \"0\"\nmsgid \"new\"\nmsgstr \"\"\n");
    // spoil sets up the obstacle before the run and mend takes it away again, so the cases do not
    // build on each other's damage.
    struct Case {
        const char* what;
        std::function<void()> spoil, mend;
        std::string message;
    };
    const Case cases[] = {
        {"INDEX.BIN cannot be replaced",
         [this] {
             // A directory that is not empty cannot be replaced by renaming a file onto it, so
             // this output fails while TEXT.BIN alone could have been written.
             fs::remove(dir / "out/TEXTS/INDEX.BIN");
             fs::create_directories(dir / "out/TEXTS/INDEX.BIN/in-the-way");
         },
         [this] { fs::remove_all(dir / "out/TEXTS/INDEX.BIN"); },
         "out/TEXTS/INDEX.BIN: error: cannot replace: Is a directory; neither file was replaced"},
        {"a PO file that is a FIFO",
         [this] {
             fs::rename(dir / "a.po", dir / "a.keep");
             // Opening a FIFO for reading waits for a writer, and there is none here: a plain open
             // would hang the test instead of failing it.
             ASSERT_EQ(mkfifo((dir / "a.po").c_str(), 0644), 0);
         },
         [this] {
             fs::remove(dir / "a.po");
             fs::rename(dir / "a.keep", dir / "a.po");
         },
         "a.po: error: cannot read the file: a FIFO, not a regular file"},
        {"a PO file of 5 MiB",
         [this] {
             fs::rename(dir / "a.po", dir / "a.keep");
             // The size in the message is 5 * 1048576 = 5242880 letters plus 31 bytes for the
             // keywords, quotes and line ends around them.
             Put("a.po", "msgctxt \"0\"\nmsgid \"\"\nmsgstr \"" + std::string(5 << 20, 'a') + "\"\n");
         },
         [this] { fs::rename(dir / "a.keep", dir / "a.po"); },
         "a.po: error: cannot read the file: 5242911 bytes, more than the 4 MiB"},
    };
    for (const Case& c : cases) {
        c.spoil();
        Result r = Mk("languages.txt out");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(Read(dir / "out/TEXTS/TEXT.BIN"), oldText) << c.what;
        // A failed run must also clear away its temporary files.
        for (const auto& e : fs::directory_iterator(dir / "out/TEXTS"))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        c.mend();
    }
    // With the obstacles gone the same source builds and gives other bytes, which proves that the
    // comparison in the loop could have failed.
    ASSERT_EQ(Mk("languages.txt out").status, 0);
    EXPECT_NE(Read(dir / "out/TEXTS/TEXT.BIN"), oldText);
}

TEST_F(Mktexts, MoreThanSixteenLanguages) {
    std::string list;
    for (int i = 0; i < 16; i++) list += std::to_string(i) + " L" + std::to_string(i) + " a.po\n";
    Put("a.po", "msgctxt \"0\"\nmsgid \"x\"\nmsgstr \"\"\n");
    Put("languages.txt", list);
    ASSERT_EQ(Mk("languages.txt out").status, 0);
    // Sixteen is the most; a refused build leaves the earlier output alone.
    std::string before = Read(dir / "out/TEXTS/TEXT.BIN");
    Put("languages.txt", list + "7 L7 a.po\n");
    Result r = Mk("languages.txt out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("languages.txt:17: error: more than 16 languages"), std::string::npos) << r.err;
    EXPECT_EQ(Read(dir / "out/TEXTS/TEXT.BIN"), before);
    for (const auto& e : fs::directory_iterator(dir / "out/TEXTS"))
        EXPECT_TRUE(e.path().filename() == "INDEX.BIN" || e.path().filename() == "TEXT.BIN") << e.path();
}

TEST_F(Mktexts, LetterWithoutAGlyphIsRefused) {
    // A letter of the character set whose glyph the SMALL font lacks.
    struct Letter {
        // utf8 is what goes into the PO file, code is the same letter's place in the font table.
        const char* utf8;
        uint8_t code;
    } letters[] = {{"\xC4\xB9", 0x8A}, {"\xC4\xBE", 0x8C}, {"\xC4\xBA", 0x8D}, {"\xC3\xB4", 0x93},
                   {"\xC3\x96", 0x99}, {"\xC4\xBD", 0x9C}, {"\xC3\x94", 0xA7}};
    // A table in which no character has a width cannot single out a missing letter, so the test is
    // skipped then, as it is when all the candidates have glyphs.
    bool anyGlyph = false;
    for (int c = 0; c < 256; c++) anyGlyph = anyGlyph || SMALL[c].w != 0;
    const Letter* missing = nullptr;
    for (const auto& l : letters)
        if (SMALL[l.code].w == 0) missing = &l;
    if (!anyGlyph || !missing) GTEST_SKIP() << "every candidate letter has a glyph";
    Put("languages.txt", "1 DE a.po\n");
    Put("a.po", std::string("msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"a") + missing->utf8 + "\"\n");
    Result r = Mk("languages.txt out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("a.po:3: error: character '") + missing->utf8 + "'"), std::string::npos)
        << r.err;
}

TEST_F(Mktexts, Usage) {
    // Too few arguments, too many, and an unknown option with the right number of arguments.
    for (const char* args : {"", "one", "--dump a", "a b c", "--dumb a b"}) {
        Result r = Mk(args);
        EXPECT_EQ(r.status, 2) << args;
        // rfind with position 0 matches at the very start only; together with the count of line
        // ends this demands exactly one line that begins with the program's name.
        EXPECT_EQ(r.err.rfind("mktexts: ", 0), 0u) << args << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << r.err;
    }
    // Two arguments would also fit LIST OUTDIR, so the option has to be recognised first. Help
    // that was asked for goes to standard output, with status 0.
    Result r = Mk("--help x");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: mktexts LIST OUTDIR"), std::string::npos) << r.out;
}

} // namespace
