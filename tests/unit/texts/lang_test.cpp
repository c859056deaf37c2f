// SPDX-License-Identifier: MIT
// The language text store: loading, language changes and ldtx.
#include "texts/lang.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "scratch_fixture.h"

using namespace hmi;
namespace fs = std::filesystem;

namespace {

// A text database written by hand: index entries, block starts, identifiers
// and blocks placed at chosen offsets.
struct Db {
    std::vector<uint16_t> idx = std::vector<uint16_t>(8192, 0xFFFF);
    std::vector<uint8_t> text = std::vector<uint8_t>(128, 0);

    void ptr(int l, uint16_t v) {
        text[2 * l] = uint8_t(v);
        text[2 * l + 1] = uint8_t(v >> 8);
    }
    void id(int l, const char* s) { std::memcpy(&text[64 + 4 * l], s, std::strlen(s)); }
    // Puts bytes at a file offset, growing the file as needed.
    void at(size_t off, const std::string& bytes) {
        if (text.size() < off + bytes.size()) text.resize(off + bytes.size(), 0);
        std::memcpy(&text[off], bytes.data(), bytes.size());
    }
};

void WriteFile(const fs::path& p, const void* data, size_t n) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

class Lang : public scratch_test::ScratchTest {
  protected:
    Lang() : ScratchTest("lang") {}
    void SetUp() override {
        ScratchTest::SetUp();
        fs::create_directories(dir / "TEXTS");
        SetDataDir(dir.c_str());
        // The state at program start.
        std::memset(LiveTexts().txt, 0, sizeof LiveTexts().txt);
        LiveTexts().lang = 0;
    }
    void TearDown() override {
        SetDataDir(".");
        ScratchTest::TearDown();
    }
    void Write(const Db& db) {
        std::vector<uint8_t> raw(16384);
        for (int i = 0; i < 8192; i++)
            raw[2 * i] = uint8_t(db.idx[i]), raw[2 * i + 1] = uint8_t(db.idx[i] >> 8);
        WriteFile(dir / "TEXTS/INDEX.BIN", raw.data(), raw.size());
        WriteFile(dir / "TEXTS/TEXT.BIN", db.text.data(), db.text.size());
    }
    std::string Get(int n, int maxlen = 255) {
        static char buf[70000];
        std::memset(buf, 'x', sizeof buf);
        return ldtx(buf, n, maxlen);
    }
};

TEST_F(Lang, MissingFiles) {
    EXPECT_EQ(InitLang(), 1);
    WriteFile(dir / "TEXTS/INDEX.BIN", "", 0);
    EXPECT_EQ(InitLang(), 2);
    WriteFile(dir / "TEXTS/TEXT.BIN", "", 0);
    EXPECT_EQ(InitLang(), 0);
    // A directory name too long for a path opens nothing rather than a cut path.
    SetDataDir(std::string(5000, 'a').c_str());
    EXPECT_EQ(InitLang(), 1);
}

TEST_F(Lang, LoadsAndSwitchesLanguages) {
    Db db;
    // Language 0: block start 0, read from offset 128. Language 1 at 256 (64 * 4).
    db.at(128, std::string("Null\0Eins\0", 10));
    db.idx[0] = 0, db.idx[5] = 5;
    db.ptr(1, 64);
    db.at(256, std::string("Zero\0One\0Five chars\0", 20));
    db.idx[512 + 0] = 0, db.idx[512 + 1] = 5, db.idx[512 + 5] = 9;
    db.id(0, "CZ");
    db.id(1, "DE");
    Write(db);

    ASSERT_EQ(InitLang(), 0);
    EXPECT_STREQ(Tables().LangID[1], "DE");
    EXPECT_EQ(Tables().PTR[1], 64);
    EXPECT_EQ(Get(5), ""); // nothing loaded yet

    SetLang(0);
    EXPECT_EQ(LiveTexts().lang, 0);
    EXPECT_EQ(Get(0), "Null");
    EXPECT_EQ(Get(5), "Eins");
    EXPECT_EQ(Get(3), "Null"); // no entry: text 0

    SetLang(17); // low 4 bits: language 1
    EXPECT_EQ(LiveTexts().lang, 512);
    EXPECT_EQ(Get(1), "One");
    EXPECT_EQ(Get(5), "Five chars");
    EXPECT_EQ(Get(5, 3), "Fiv");
    EXPECT_EQ(Get(5, 0), "");
    EXPECT_EQ(Get(5, -4), "");
    EXPECT_EQ(Get(-1), "");
    EXPECT_EQ(Get(512), "");
    EXPECT_EQ(Get(100000), "");
    EXPECT_EQ(ldtx(nullptr, 1, 10), nullptr);
}

TEST_F(Lang, FallbackToTextZeroWithoutCheckingItAgain) {
    Db db;
    db.ptr(2, 32); // offset 128 too
    db.at(128, std::string(40, 'z') + std::string("Text null\0", 10));
    db.idx[1024 + 0] = 40;
    db.idx[1024 + 7] = 0xFFFF;
    db.idx[1024 + 8] = 0;
    Write(db);
    ASSERT_EQ(InitLang(), 0);
    SetLang(2);
    EXPECT_EQ(Get(7), "Text null");
    // Text 0 itself missing: position 0xFFFF is used as it is, then wraps.
    db.idx[1024 + 0] = 0xFFFF;
    db.at(128 + 65535, "Q");
    Write(db);
    ASSERT_EQ(InitLang(), 0);
    SetLang(2);
    EXPECT_EQ(Get(7, 3), "Qzz");
}

TEST_F(Lang, PositionsWrapAndLongTextsAreCut) {
    Db db;
    std::string block(65536, 'b');
    block[65534] = 'X', block[65535] = 'Y';
    block[0] = 'Z', block[1] = 0;
    block[100 + 3000] = 0; // a 3000-byte text at 100
    db.at(128, block);
    db.at(128 + 65536, "beyond the block");
    db.idx[1] = 65534;
    db.idx[2] = 100;
    db.idx[3] = 65535;
    Write(db);
    ASSERT_EQ(InitLang(), 0);
    SetLang(0);
    EXPECT_EQ(Get(1), "XYZ");
    EXPECT_EQ(Get(3), "YZ");
    EXPECT_EQ(Get(2, 4000).size(), 3000u);
    std::string cut = Get(2, 2047);
    EXPECT_EQ(cut, std::string(2047, 'b'));
}

TEST_F(Lang, ShortLastBlockLeavesThePreviousBytes) {
    Db db;
    db.at(128, std::string(200, 'a') + std::string("long one\0", 9));
    db.idx[1] = 200;
    db.ptr(1, 128); // offset 512: 100 bytes to the end of the file
    db.at(512, std::string("short\0", 6) + std::string(94, 's'));
    db.idx[512 + 0] = 0, db.idx[512 + 1] = 200;
    Write(db);
    ASSERT_EQ(InitLang(), 0);
    SetLang(0);
    SetLang(1);
    EXPECT_EQ(Get(0), "short");
    // Beyond the block's 100 bytes: what language 0 left there (its block was
    // read to the end of the file, which the bytes of block 1 also filled).
    EXPECT_EQ(Get(1), "long one");
}

TEST_F(Lang, UnreopenableTextFileKeepsTheTexts) {
    Db db;
    db.at(128, std::string("erste\0", 6));
    db.idx[0] = 0;
    db.ptr(1, 40);
    db.at(160, std::string("second\0", 7));
    db.idx[512] = 0;
    Write(db);
    ASSERT_EQ(InitLang(), 0);
    SetLang(0);
    fs::remove(dir / "TEXTS/TEXT.BIN");
    SetLang(1);
    EXPECT_EQ(LiveTexts().lang, 0);
    EXPECT_EQ(Get(0), "erste");
}

TEST_F(Lang, ShortAndEmptyFiles) {
    // An index of 3 bytes: one whole entry, the rest 0. A text file of 70
    // bytes: all block starts, two identifier bytes.
    const uint8_t idx3[3] = {0x05, 0x00, 0x07};
    WriteFile(dir / "TEXTS/INDEX.BIN", idx3, 3);
    std::vector<uint8_t> t(70, 0);
    t[64] = 'E', t[65] = 'N';
    t[2] = 0xFF, t[3] = 0xFF; // language 1 starts far beyond the end
    WriteFile(dir / "TEXTS/TEXT.BIN", t.data(), t.size());
    std::vector<uint8_t> stale(sizeof Tables().IDX, 0x55); // a full index read before
    WriteFile(dir / "TEXTS/INDEX.BIN", stale.data(), stale.size());
    ASSERT_EQ(InitLang(), 0);
    ASSERT_EQ(Tables().IDX[8191], 0x5555);
    WriteFile(dir / "TEXTS/INDEX.BIN", idx3, 3);
    ASSERT_EQ(InitLang(), 0);
    EXPECT_EQ(Tables().IDX[0], 5);
    EXPECT_EQ(Tables().IDX[1], 0);
    EXPECT_EQ(Tables().IDX[8191], 0);
    EXPECT_EQ(std::string(Tables().LangID[0], 2), "EN");
    EXPECT_EQ(Tables().LangID[1][0], 0);
    SetLang(0); // offset 128 is past the end: nothing read
    EXPECT_EQ(Get(0), "");
    SetLang(1);
    EXPECT_EQ(Get(0), "");

    WriteFile(dir / "TEXTS/INDEX.BIN", "", 0);
    WriteFile(dir / "TEXTS/TEXT.BIN", "", 0);
    ASSERT_EQ(InitLang(), 0);
    EXPECT_EQ(Tables().PTR[0], 0);
    EXPECT_EQ(Tables().IDX[0], 0);
    EXPECT_EQ(Tables().LangID[0][0], 0);
}

// At start the two files are checked against each other, so that a service
// technician sees why texts are missing; the texts read as before.
TEST_F(Lang, CheckSaysWhatDoesNotFit) {
    struct Case {
        const char* name;
        std::function<void(Db&)> spoil;
        size_t indexBytes;
        std::string says;
    };
    const Case cases[] = {
        {"files that fit", [](Db&) {}, 16384, ""},
        {"texts past the end",
         [](Db& db) {
             db.idx[512 * 2 + 3] = 300;  // language 2 starts at 132: 432 is past the end
             db.idx[512 * 5 + 0] = 1000; // language 5 (its start 0 stands for 128)
         },
         16384, "TEXTS: 2 texts of 2 languages point past the end of TEXT.BIN and cannot be shown"},
        {"a short index", [](Db&) {}, 100,
         "TEXTS: INDEX.BIN has 100 bytes of 16384, the entries past them read as 0"},
        {"a short text file", [](Db& db) { db.text.resize(64); }, 16384,
         "TEXTS: TEXT.BIN has 64 bytes, less than its 128-byte header; 2 texts of 2 languages point past the "
         "end of TEXT.BIN and cannot be shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db db;
        db.ptr(2, 33);
        db.at(132, std::string("Hello\0", 6));
        db.idx[512 * 2] = 0;
        db.idx[0] = 0;
        db.at(300, std::string(100, 'x'));
        c.spoil(db);
        Write(db);
        fs::resize_file(dir / "TEXTS/INDEX.BIN", c.indexBytes);
        ASSERT_EQ(InitLang(), 0);
        const std::string said = CheckLang();
        if (c.says.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said, dir.string() + "/" + c.says);
        }
    }
}

TEST_F(Lang, GarbageFilesStayInBounds) {
    std::mt19937 rng(4711);
    for (int round = 0; round < 4; round++) {
        std::vector<uint8_t> idx(1 + rng() % 20000), text(1 + rng() % 200000);
        for (auto& b : idx) b = uint8_t(rng());
        for (auto& b : text) b = uint8_t(rng() % 4 ? rng() : 0);
        WriteFile(dir / "TEXTS/INDEX.BIN", idx.data(), idx.size());
        WriteFile(dir / "TEXTS/TEXT.BIN", text.data(), text.size());
        ASSERT_EQ(InitLang(), 0);
        for (int l = 0; l < 16; l++) {
            SetLang(l + 16 * int(rng() % 4));
            for (int n = 0; n < 512; n++) {
                std::string s = Get(n, 300);
                ASSERT_LE(s.size(), 300u);
            }
        }
    }
    // The language is public; a stray value must not take ldtx out of IDX.
    LiveTexts().lang = 0xFFFF;
    EXPECT_LE(Get(511).size(), 255u);
}

} // namespace
