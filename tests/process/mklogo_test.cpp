// SPDX-License-Identifier: MIT
// mklogo: PBM and PNG pictures into the logo file, and its refusals.
#include "platform/png.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "scratch_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the built mklogo through the shell in a scratch directory and checks its exit status, its
// standard error and the bytes it writes. A test puts a picture there, runs the tool on it by
// relative name and reads the result back. The expected output is three header bytes (row width in
// bytes, height, colour) and then the rows, one bit a pixel, leftmost pixel in the high bit. The
// last test runs nothing and checks a logo file from the data build directory against the same
// layout.
const std::string MKLOGO = std::string(GRIND_BINARY_DIR) + "/bin/mklogo";

class Mklogo : public scratch_test::ScratchTest {
  protected:
    Mklogo() : ScratchTest("mklogo") {}
    // Exit status and standard error of one run.
    std::pair<int, std::string> Mk(const std::string& args) {
        // The redirection belongs to mklogo alone and comes after the cd, so err.txt lands in the
        // scratch directory and is emptied for each run. The arguments stay unquoted for the shell
        // to split into words.
        std::string cmd = "cd '" + dir.string() + "' && '" + MKLOGO + "' " + args + " 2>err.txt";
        int rc = std::system(cmd.c_str());
        // A shell that did not exit normally gives -1, which no test expects.
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Read(dir / "err.txt")};
    }
};

// A 10 by 2 picture: row 0 has pixels 0, 7, 8 and 9 set, row 1 pixel 1.
const std::string EXPECTED = std::string("\x02\x02\x09\x81\xC0\x40\x00", 7);

TEST_F(Mklogo, PlainAndRawPbm) {
    Put("a.pbm", "P1\n# comment\n10 2\n1000000111\n0 1 0 0 0 0 0 0 0 0\n");
    auto [rc, err] = Mk("9 a.pbm out/LOGO/LOGO.BIN");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(Read(dir / "out/LOGO/LOGO.BIN"), EXPECTED);

    // The length is given because the last data byte is zero: 8 header bytes and 2 rows of 2 bytes
    // make 12.
    Put("b.pbm", std::string("P4 10 2\n\x81\xC0\x40\x00", 12));
    std::tie(rc, err) = Mk("9 b.pbm b.bin");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(Read(dir / "b.bin"), EXPECTED);
}

TEST_F(Mklogo, PngBackgroundIsTheTopLeftColour) {
    // Background 14 at the top left; pixels of any other colour are set.
    std::vector<uint8_t> px(10 * 2, 14);
    px[0 * 10 + 0] = 14;
    // Colour 0 at pixel 7 counts as set too, since only a difference from 14 matters; row 0 packs
    // to 01 C0.
    px[0 * 10 + 7] = 0, px[0 * 10 + 8] = 3, px[0 * 10 + 9] = 15;
    px[1 * 10 + 1] = 9;
    ASSERT_TRUE(hmi::WritePng((dir / "p.png").string(), px.data(), 10, 2));
    auto [rc, err] = Mk("9 p.png p.bin");
    ASSERT_EQ(rc, 0) << err;
    // Pixel 0 is background by definition here: only 7, 8, 9 and row 1 pixel 1.
    EXPECT_EQ(Read(dir / "p.bin"), std::string("\x02\x02\x09\x01\xC0\x40\x00", 7));
}

TEST_F(Mklogo, LargestPictureAndRefusals) {
    // Rows are padded to whole bytes, so 257 pixels take 33; the data is complete and only the
    // size can be refused.
    auto pbm = [](int w, int h) {
        return "P4 " + std::to_string(w) + " " + std::to_string(h) + "\n" +
               std::string(((w + 7) / 8) * h, '\xFF');
    };
    Put("max.pbm", pbm(256, 190));
    auto [rc, err] = Mk("3 max.pbm max.bin");
    ASSERT_EQ(rc, 0) << err;
    std::string out = Read(dir / "max.bin");
    ASSERT_EQ(out.size(), 3u + 32 * 190);
    // 256 pixels are 32 bytes, hex 20, and 190 rows are hex BE.
    EXPECT_EQ(out.substr(0, 3), std::string("\x20\xBE\x03", 3));

    // A bad picture ends with status 1, a bad command line with 2; the rows with 2 use a valid 1
    // by 1 picture, so only the arguments can be at fault.
    struct Case {
        std::string picture, args, message;
        int status;
    } cases[] = {
        {pbm(257, 1), "3 x out.bin", "257 by 1 pixels; the logo holds at most 256 by 190", 1},
        {pbm(8, 191), "3 x out.bin", "8 by 191 pixels; the logo holds at most 256 by 190", 1},
        {"P1 0 0\n", "3 x out.bin", "the picture is empty", 1},
        {"P1 3 1\n10", "3 x out.bin", "PBM data ends after 2 of 3 pixels", 1},
        {"P1 3 1\n102", "3 x out.bin", "unexpected character '2'", 1},
        {"P4 16 2\n\xFF\xFF", "3 x out.bin", "PBM data is shorter", 1},
        {"P3 1 1\n", "3 x out.bin", "not a PBM picture", 1},
        {"P1 x 1\n", "3 x out.bin", "bad width", 1},
        {"P1 1 1\n1", "256 x out.bin", "not a palette index", 2},
        {"P1 1 1\n1", "3 x", "mklogo: COLOUR, PICTURE and OUTPUT are needed", 2},
        {"P1 1 1\n1", "3 x out.bin --colour=2", "mklogo: unknown option --colour", 2},
    };
    for (const auto& c : cases) {
        Put("x", c.picture);
        auto [rc2, err2] = Mk(c.args);
        EXPECT_EQ(rc2, c.status) << c.message;
        EXPECT_NE(err2.find(c.message), std::string::npos) << err2;
        EXPECT_FALSE(fs::exists(dir / "out.bin")) << c.message;
    }
}

// A picture that is not a regular file, or far too large, is refused before
// it is read.
TEST_F(Mklogo, PicturesThatAreNoFilesOrTooLarge) {
    // Nothing writes to this FIFO, so a plain open for reading would block and hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directories(dir / "folder");
    // A valid 1 by 1 picture but for its long comment: 4 + 5242880 + 7 = 5242891 bytes.
    Put("huge.pbm", "P1\n#" + std::string(5 << 20, 'c') + "\n1 1\n1\n");
    struct Case {
        const char* picture;
        const char* message;
    } cases[] = {
        {"fifo", "fifo: error: a FIFO, not a regular file"},
        {"folder", "folder: error: a directory, not a file"},
        {"/dev/zero", "/dev/zero: error: a device, not a regular file"},
        {"huge.pbm", "huge.pbm: error: 5242891 bytes, more than the 4 MiB such a file may have"},
    };
    for (const auto& c : cases) {
        auto [rc, err] = Mk(std::string("3 ") + c.picture + " out.bin");
        EXPECT_EQ(rc, 1) << c.picture;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
}

TEST(InstalledLogo, FitsTheLogoWindow) {
    std::ifstream in(std::string(GRIND_DATA_BUILD_DIR) + "/LOGO/LOGO.BIN", std::ios::binary);
    ASSERT_TRUE(in);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stops the test here, as the three header bytes are indexed below.
    ASSERT_GE(d.size(), 3u);
    // Without the casts a signed char would turn a height of 190 into -66.
    int b = uint8_t(d[0]), h = uint8_t(d[1]);
    EXPECT_LE(b, 32);
    EXPECT_LE(h, 190);
    EXPECT_EQ(d.size(), size_t(3 + b * h));
    EXPECT_EQ(uint8_t(d[2]), 3);
}

} // namespace
