// Whole screens against the reviewed pictures of tests/golden/, drawn by the
// built grindrender from the arguments in tests/golden/cases.txt; and
// grindrender's own command line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "core/status_block.h"
#include "graphics/graphics.h"
#include "platform/png.h"

// Runs the built grindrender as a child process and judges it by its exit status, its standard
// error and the files it leaves behind. Render starts the program and waits for it; the tests
// differ in what they hold its output against. The golden test turns the lines of cases.txt into
// argument lists and compares the pictures drawn with the reviewed ones, pixel by pixel. The
// others set the program's own outputs against each other, or check that bad input is refused with
// the right status and message. Output goes to a Scratch directory, which must outlive the runs
// and the reading of their files.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kRender = fs::path(GRIND_BINARY_DIR) / "bin" / "grindrender";
const fs::path kGolden = fs::path(GRIND_SOURCE_DIR) / "tests" / "golden";

// A child that cannot be started or is killed by a signal also leaves status at -1, so a crash
// fails a test whether it expects 0, 1 or 2.
struct Result {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string err; // what it wrote on standard error
};

// A directory for one test, removed with its contents at the end of the scope. The process id
// keeps test processes running at the same time apart. Within one process the name is the same
// each time, so two live objects would share the directory and the first to go would delete the
// other's files.
class Scratch {
  public:
    Scratch() : dir_(fs::temp_directory_path() / ("golden_test." + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
    }
    ~Scratch() { fs::remove_all(dir_); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    fs::path dir_;
};

// The arguments leave out the program's name, which is put in front here. The child is waited for
// without a time limit, so a grindrender that hangs also hangs the test.
Result Render(const std::vector<std::string>& args, const fs::path& errFile) {
    std::vector<std::string> all = {kRender.string()};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which therefore must not change or go away
    // before the spawn; the closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // A file instead of a pipe lets the parent wait first and read afterwards, however much the
    // child writes. Tests pass the same file for several runs: without O_TRUNC a short message
    // would keep the tail of a longer one before it.
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    Result r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
}

// Splits at runs of white space and knows no quotes, so an argument in cases.txt cannot contain a
// blank. A blank line gives an empty list.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// The name is also the stem of both the reviewed picture and the one drawn.
struct Case {
    std::string name;
    std::vector<std::string> args;
};

std::vector<Case> ReadCases() {
    std::vector<Case> cases;
    std::ifstream in(kGolden / "cases.txt");
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = Words(line);
        // The empty test must come first, as w[0] does not exist for a blank line. A # starts a
        // comment only at the line's first word; further on it is part of an argument.
        if (w.empty() || w[0][0] == '#') continue;
        cases.push_back({w[0], std::vector<std::string>(w.begin() + 1, w.end())});
    }
    return cases;
}

// "" when the pictures are equal, else how they differ.
std::string Compare(const hmi::PngImage& got, const hmi::PngImage& want) {
    // The loop below indexes both pictures by got's width and height, so unequal sizes must return
    // before it.
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " instead of " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    long differ = 0;
    std::string first;
    for (int i = 0; i < got.width * got.height; i++)
        if (got.rgb[3 * i] != want.rgb[3 * i] || got.rgb[3 * i + 1] != want.rgb[3 * i + 1] ||
            got.rgb[3 * i + 2] != want.rgb[3 * i + 2]) {
            // The count goes on over the whole picture, but the place is noted for the first pixel
            // alone. In a picture 640 wide, i = 641 is reported as (1, 1).
            if (differ++ == 0)
                first = " first at (" + std::to_string(i % got.width) + ", " + std::to_string(i / got.width) +
                        ")";
        }
    return differ ? std::to_string(differ) + " pixels differ," + first : "";
}

TEST(Golden, ScreensAsReviewed) {
    ASSERT_TRUE(fs::exists(kRender)) << kRender;
    const std::vector<Case> cases = ReadCases();
    // Without this an unreadable or empty cases.txt would pass with nothing compared.
    ASSERT_FALSE(cases.empty());
    Scratch tmp;
    // Outside the Scratch directory, so that the pictures are still there to look at after the
    // test.
    const fs::path keep = fs::path(GRIND_BINARY_DIR) / "golden-diff";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path golden = kGolden / (c.name + ".png");
        const fs::path out = tmp / (c.name + ".png");
        std::vector<std::string> args = c.args;
        args.push_back("-");
        args.push_back(out.string());
        const Result r = Render(args, tmp / "err");
        // A case that cannot be drawn or read ends the test, while a picture that differs is only
        // noted, so one run shows the differences of all the cases.
        ASSERT_EQ(r.status, 0) << r.err;
        hmi::PngImage got, want;
        ASSERT_TRUE(hmi::ReadPng(out.string(), got));
        ASSERT_TRUE(hmi::ReadPng(golden.string(), want))
            << golden << " is missing: draw it with scripts/update-goldens.sh and look at it";
        const std::string diff = Compare(got, want);
        if (!diff.empty()) {
            fs::create_directories(keep);
            // A picture kept from an earlier run may have the same name; without the option
            // copy_file would throw.
            fs::copy_file(out, keep / (c.name + ".png"), fs::copy_options::overwrite_existing);
        }
        EXPECT_EQ(diff, "") << "the picture drawn now is in " << keep;
    }
}

// The 320x240 palette indices of --indices are the frame the PNG doubles.
TEST(GrindRender, IndicesMatchThePicture) {
    Scratch tmp;
    const Result r =
        Render({"--set", "256=7", "--indices=" + (tmp / "idx").string(), "-", (tmp / "o.png").string()},
               tmp / "err");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(tmp / "idx", std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> idx((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One byte for each of 320 x 240 pixels. It has to hold before the loop, which indexes up to
    // the last of them.
    ASSERT_EQ(idx.size(), 76800u);
    hmi::PngImage png;
    ASSERT_TRUE(hmi::ReadPng((tmp / "o.png").string(), png));
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            // Each index covers a square of 2 x 2 pixels: (5, 3) looks up idx[1 * 320 + 2].
            const hmi::RGB c = hmi::PALETTE[idx[(y / 2) * 320 + x / 2]];
            const uint8_t* p = &png.rgb[3 * (y * 640 + x)];
            // Scales 0..63 to 0..255, rounded to the nearest: 63 gives 255, and 32 gives 8191 / 63
            // = 130, where plain division would give 129.
            ASSERT_EQ(p[0], (c.r * 255 + 31) / 63) << x << "," << y;
            ASSERT_EQ(p[1], (c.g * 255 + 31) / 63) << x << "," << y;
            ASSERT_EQ(p[2], (c.b * 255 + 31) / 63) << x << "," << y;
        }
}

// A block file and the same bytes through --set and --set24 draw the same.
TEST(GrindRender, BlockFileAndSetsAgree) {
    Scratch tmp;
    std::vector<uint8_t> block(hmi::DBUF_SIZE, 0);
    block[256] = 7;
    block[235] = 16;
    block[257] = 0x80, block[258] = 0x00, block[259] = 0x01; // -8388607, big-endian
    block[601] = 0xFF, block[602] = 0xFF, block[603] = 0xFE; // -2
    block[260] = 0x12;
    block[261] = 10;   // given as 010: a leading zero is not octal
    // Read as octal, 0113 would be 75, and this byte would stay 0 in the second run.
    block[113] = 0x34; // at offset 0113, which is 113
    {
        // The inner scope closes the file, so its bytes are written out before grindrender reads
        // it.
        std::ofstream f(tmp / "block", std::ios::binary);
        f.write(reinterpret_cast<const char*>(block.data()), hmi::DBUF_SIZE);
    }
    // The debug line shows offsets 113, 257 to 261 and 603.
    const Result a = Render(
        {"--lcd", "--indices=" + (tmp / "a").string(), (tmp / "block").string(), (tmp / "a.png").string()},
        tmp / "err");
    ASSERT_EQ(a.status, 0) << a.err;
    const Result b = Render({"--lcd", "--set", "256=7", "--set=235=16", "--set24", "257=-8388607",
                             "--set24=601=-2", "--set", "260=0x12", "--set", "261=010", "--set=0113=0x34",
                             "--indices=" + (tmp / "b").string(), "-", (tmp / "b.png").string()},
                            tmp / "err");
    ASSERT_EQ(b.status, 0) << b.err;
    // The control: the same screen without the extra fields. If it matched the first frame, the
    // agreement of the other two would say nothing about those fields.
    const Result z = Render({"--lcd", "--set", "256=7", "--set=235=16", "--indices=" + (tmp / "z").string(),
                             "-", (tmp / "z.png").string()},
                            tmp / "err");
    ASSERT_EQ(z.status, 0) << z.err;
    std::ifstream fa(tmp / "a", std::ios::binary), fb(tmp / "b", std::ios::binary),
        fz(tmp / "z", std::ios::binary);
    std::stringstream sa, sb, sz;
    sa << fa.rdbuf();
    sb << fb.rdbuf();
    sz << fz.rdbuf();
    EXPECT_EQ(sa.str().size(), 76800u);
    // Compared inside EXPECT_TRUE, so that a failure does not print whole frames of binary data.
    EXPECT_TRUE(sa.str() != sz.str()) << "the fields do not show";
    EXPECT_TRUE(sa.str() == sb.str()) << "the two frames differ";
}

// Fields by name are written where and as wide as the field map says: each
// pair of command lines draws the same frame.
TEST(GrindRender, NamesAndOffsetsDrawTheSame) {
    Scratch tmp;
    std::vector<std::string> lcd = {"--set", "256=7",  "--set", "235=199",
                                    "--set", "286=72", "--set", "287=73"};
    for (int off = 288; off < 302; off++) lcd.insert(lcd.end(), {"--set", std::to_string(off) + "=32"});
    // Names on the left, offsets on the right. 0x123456 is 1193046, -1 in a byte is 255, and
    // 1000.5mm is 1000500 thousandths.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
        // A text without quotes, filled up with blanks; one character by index.
        {{"--set", "Mode=7", "--set", "MsgNo=199", "--set", "LcdLine1=HI"}, lcd},
        {{"--set", "Mode=7", "--set", "MsgNo=199", "--set", "LcdLine1[0]=72", "--set", "LcdLine1[1]=73"},
         {"--set", "256=7", "--set", "235=199", "--set", "286=72", "--set", "287=73"}},
        // The debug line: case does not matter, a byte's signed spelling, a
        // 24-bit value, hexadecimal; a later setting wins.
        {{"--lcd", "--set", "mode=7", "--set", "PROGRAM=-1", "--set", "Zero0=0x123456", "--set",
          "DebugLast=5", "--set", "603=0x7f"},
         {"--lcd", "--set", "256=7", "--set", "257=255", "--set24", "113=1193046", "--set", "603=127"}},
        // Millimetres; a word; the older name of a state byte.
        {{"--lcd", "--set", "Mode=7", "--set", "Zero0=1000.5mm", "--set", "AutStav=3", "--set", "DiaList=9"},
         {"--lcd", "--set", "256=7", "--set24", "113=1000500", "--set", "259=3", "--set", "367=9"}},
    };
    for (const auto& [named, offsets] : pairs) {
        std::string line;
        for (const auto& a : named) line += a + " ";
        SCOPED_TRACE(line);
        std::string frames[2];
        for (int i = 0; i < 2; i++) {
            std::vector<std::string> args = i ? offsets : named;
            // A file for each run, so the second cannot be compared with what the first left
            // behind.
            const fs::path idx = tmp / ("idx" + std::to_string(i));
            args.insert(args.end(), {"--indices=" + idx.string(), "-", (tmp / "o.png").string()});
            const Result r = Render(args, tmp / "err");
            ASSERT_EQ(r.status, 0) << r.err;
            std::ifstream in(idx, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            frames[i] = ss.str();
        }
        // Two empty frames would be equal too.
        EXPECT_EQ(frames[0].size(), 76800u);
        EXPECT_TRUE(frames[0] == frames[1]) << "the two frames differ";
    }
}

TEST(GrindRender, RefusesWrongArguments) {
    Scratch tmp;
    const std::string out = (tmp / "o.png").string();
    // Several cases lie just past a limit: offset 1024 in a block whose last is 1023, a 24-bit
    // value at 1022 that would need byte 1024, 256 for a byte, 8388608 where the largest signed
    // 24-bit value is 8388607, and 17 characters for a text of 16.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"-"},
        {"-", out, "extra"},
        {"--frames=0", "-", out},
        {"--frames=x", "-", out},
        {"--buttons=16", "-", out},
        {"--bflag=2", "-", out},
        {"--set", "1024=1", "-", out},
        {"--set", "5=256", "-", out},
        {"--set", "-1=0", "-", out},
        {"--set", "5", "-", out},
        {"--set24", "1022=0", "-", out},
        {"--set24", "0=8388608", "-", out},
        {"--set", "Nonsense=1", "-", out},
        {"--set", "Mode=256", "-", out},
        {"--set", "XPos=8388608", "-", out},
        {"--set", "Mode=", "-", out},
        {"--set", "GroupSlots=1", "-", out},
        {"--set", "LcdLine1=SEVENTEEN CHARS..", "-", out},
        {"--set24", "XPos=1", "-", out},
        {"--set"},
        {"--frobnicate", "-", out},
    };
    for (const auto& args : wrong) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        const Result r = Render(args, tmp / "err");
        // Status 2 stands for a wrong command line; a file that cannot be used gives 1, as the
        // tests below expect.
        EXPECT_EQ(r.status, 2) << line;
        // One line that says what is wrong.
        EXPECT_EQ(r.err.rfind("grindrender: ", 0), 0u) << line << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << r.err;
        // All the cases name the same output, so a file left by one of them fails the later ones
        // as well.
        EXPECT_FALSE(fs::exists(out)) << line;
    }
}

TEST(GrindRender, RefusesABlockOfAnotherSize) {
    Scratch tmp;
    // Empty, one byte short and one byte over.
    for (size_t size : {0u, 1023u, 1025u}) {
        const fs::path block = tmp / "block";
        {
            std::ofstream f(block, std::ios::binary);
            f << std::string(size, '\0');
        }
        const Result r = Render({block.string(), (tmp / "o.png").string()}, tmp / "err");
        EXPECT_EQ(r.status, 1) << size;
        // The blank in front keeps size 0 from matching the end of a larger number, such as 10
        // bytes.
        EXPECT_NE(r.err.find(" " + std::to_string(size) + " bytes"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tmp / "o.png"));
    }
    const Result r = Render({(tmp / "none").string(), (tmp / "o.png").string()}, tmp / "err");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

// The logo file as at start: an empty one draws no logo, one that is not a
// regular file is refused without blocking.
TEST(GrindRender, AnEmptyLogoFileOrOneThatIsNoFile) {
    Scratch tmp;
    // The texts are the real ones, so the logo is what the two runs differ in.
    fs::copy(fs::path(GRIND_DATA_BUILD_DIR) / "TEXTS", tmp / "TEXTS", fs::copy_options::recursive);
    fs::create_directories(tmp / "LOGO");
    std::ofstream(tmp / "LOGO/LOGO.BIN").close();
    // Appending an empty name leaves the path with a slash at its end.
    const std::string data = "--data=" + (tmp / "").string(), out = (tmp / "o.png").string();
    Result r = Render({data, "-", out}, tmp / "err");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out));
    // mkfifo fails when the name is already taken.
    fs::remove(tmp / "LOGO/LOGO.BIN");
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would wait without
    // end, and Render with it.
    ASSERT_EQ(mkfifo((tmp / "LOGO/LOGO.BIN").c_str(), 0644), 0);
    // Another output name, because o.png already exists from the run before.
    r = Render({data, "-", (tmp / "p.png").string()}, tmp / "err");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("LOGO/LOGO.BIN: a FIFO, not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp / "p.png"));
}

} // namespace
