// SPDX-License-Identifier: MIT
// Safe files: every output goes through a new temporary that no symlink or
// file of someone else can stand in for, several outputs are replaced together
// or not at all, and data files that are not regular files are refused
// without blocking.
#include "platform/safe_file.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include "platform/png.h"
#include "scratch_fixture.h"
#include "sim/capture.h"
#include "sim/scenario.h"
#include "texts/lang.h"

using namespace hmi;
namespace fs = std::filesystem;

namespace {

// Runs the writers and readers of data files against real files in a scratch directory, then
// checks what is left on disk and what the refusal says. The cases are tables of lambdas: one sets
// a trap or makes a special file, another writes or reads, and the test body compares listings,
// contents, modes and messages. The tests for traps, paired files and special files empty and
// remake the directory in each round, so a case never meets what an earlier one left.
class SafeFile : public scratch_test::ScratchTest {
  protected:
    SafeFile() : ScratchTest("safe_file") {}
    // Lists only the direct entries, by bare name, and shows a symlink under its own name even if
    // it leads nowhere. Comparing whole sets finds a leftover temporary whatever it is called.
    std::set<std::string> Names() const {
        std::set<std::string> n;
        for (const auto& e : fs::directory_iterator(dir)) n.insert(e.path().filename().string());
        return n;
    }
};

// Every kind of output the programs write, to one path.
struct Writer {
    const char* name;
    // Takes the output path and passes on the writer's own success. Error texts are dropped here,
    // so the tests that check wording call the function directly.
    std::function<bool(const std::string&)> write;
};
const Writer kWriters[] = {
    {"a PNG (snapshots, screenshots, grindrender)",
     [](const std::string& p) {
         // One byte for each pixel of a picture 3 wide and 2 high.
         const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
         return WritePng(p, px, 3, 2);
     }},
    {"a whole file (mklogo, grindrender --indices)",
     [](const std::string& p) {
         std::string err;
         return WriteFileAtomically(p, "new", 3, err);
     }},
    {"a capture (--record)",
     [](const std::string& p) {
         sim::Recorder rec;
         std::string err;
         // The result is Open's alone; Close follows on either outcome, and nothing is recorded in
         // between.
         const bool ok = rec.Open(p, 0, sim::CAP_DEFAULT_MAX, err);
         rec.Close();
         return ok;
     }},
};

TEST_F(SafeFile, OutputsCannotBeRedirected) {
    struct Trap {
        const char* name;
        std::function<void(const fs::path& out, const fs::path& victim)> set;
    };
    const Trap traps[] = {
        {"nothing in the way", [](const fs::path&, const fs::path&) {}},
        {"the temporary's old name is a symlink to another file",
         [](const fs::path& out, const fs::path& victim) {
             // A writer that opened out.file.tmp by this name would write through the link into
             // the victim.
             fs::create_symlink(victim, out.string() + ".tmp");
         }},
        {"the output is a symlink to another file",
         [](const fs::path& out, const fs::path& victim) { fs::create_symlink(victim, out); }},
        {"a temporary of another run is in the way, writable by all",
         [](const fs::path& out, const fs::path&) {
             const std::string t = out.string() + ".tmp";
             std::ofstream(t) << "stale";
             // The umask of 027 made the file 0640 when it was created, so an explicit chmod is
             // needed to get 0666.
             chmod(t.c_str(), 0666);
         }},
    };
    // The umask belongs to the whole process, so the old one is put back after the loops. With 027
    // a file asked for as 0644 comes out as 0644 & ~027 = 0640, which shows that the umask is
    // respected.
    const mode_t old = umask(027);
    for (const Writer& w : kWriters) {
        for (const Trap& t : traps) {
            SCOPED_TRACE(std::string(w.name) + ", " + t.name);
            fs::remove_all(dir);
            fs::create_directories(dir);
            const fs::path out = dir / "out.file", victim = dir / "victim";
            Put("victim", "precious");
            t.set(out, victim);
            // Taken after the trap is set, so the trap's own files count as expected. Where the
            // trap already made out.file, the insert below changes nothing.
            const std::set<std::string> before = Names();
            ASSERT_TRUE(w.write(out.string()));
            EXPECT_EQ(Read(victim), "precious");
            struct stat st;
            // lstat does not follow links. stat would look through a link left at out.file and
            // report the victim, which is a regular file too.
            ASSERT_EQ(lstat(out.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0640u); // 0644 under the umask
            EXPECT_EQ(st.st_uid, geteuid());
            std::set<std::string> after = before;
            after.insert("out.file");
            EXPECT_EQ(Names(), after); // no temporary left behind
            // True only for the trap that made this link: it must survive the write and still lead
            // to the victim.
            if (fs::is_symlink(out.string() + ".tmp")) {
                EXPECT_EQ(fs::read_symlink(out.string() + ".tmp"), victim);
            }
        }
    }
    umask(old);
}

// With the parent directory missing, not even a temporary can be created, so each writer must
// report failure. The wording is checked for the whole-file writer alone, once for failing to
// create and once for failing to replace.
TEST_F(SafeFile, AnOutputThatCannotBeWrittenSaysWhy) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        // Captured and thrown away, so that what a writer prints about the expected failure stays
        // out of the test's output.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(w.write((dir / "no-such-dir/out.file").string()));
        testing::internal::GetCapturedStderr();
    }
    std::string err;
    EXPECT_FALSE(WriteFileAtomically((dir / "no-such-dir/out").string(), "x", 1, err));
    EXPECT_NE(err.find("no-such-dir/out: cannot create a file beside it: No such file or directory"),
              std::string::npos)
        << err;
    // A directory where the file should be.
    fs::create_directories(dir / "taken/inside");
    // Here the temporary can be created beside the target and the failure comes at the last step,
    // because a file cannot be renamed over a directory.
    EXPECT_FALSE(WriteFileAtomically((dir / "taken").string(), "x", 1, err));
    EXPECT_NE(err.find("taken: cannot replace: Is a directory"), std::string::npos) << err;
    // The temporary of the failed replacement is gone again, and the missing directory was not
    // made on the way.
    EXPECT_EQ(Names(), (std::set<std::string>{"taken"}));
}

// Two files that belong together (mktexts' INDEX.BIN and TEXT.BIN): both are
// complete before either is replaced, and when one cannot be put in place
// the other keeps its old contents.
TEST_F(SafeFile, TwoFilesAreReplacedTogetherOrNotAtAll) {
    struct Case {
        const char* name;
        // Runs when both temporaries are written but neither is in place, so it decides which step
        // of the commit fails.
        std::function<void(AtomicFile& a, AtomicFile& b)> spoil;
        bool ok;
        std::string err;
    };
    const Case cases[] = {
        {"both go in", [](AtomicFile&, AtomicFile&) {}, true, ""},
        {"the second cannot be put in place",
         [](AtomicFile&, AtomicFile& b) { unlink(b.TempPath().c_str()); }, false,
         "b: cannot replace: No such file or directory"},
        {"the first is a directory now",
         [this](AtomicFile&, AtomicFile&) {
             fs::remove(dir / "a");
             fs::create_directories(dir / "a/x");
         },
         false, "a: cannot replace: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        Put("a", "old a");
        Put("b", "old b");
        AtomicFile a, b;
        std::string err;
        ASSERT_TRUE(a.Create((dir / "a").string(), err)) << err;
        ASSERT_TRUE(b.Create((dir / "b").string(), err)) << err;
        // The length leaves out the terminating zero: "new a" is 5 bytes.
        a.Write("new a", 5);
        b.Write("new b", 5);
        c.spoil(a, b);
        AtomicFile* const both[2] = {&a, &b};
        EXPECT_EQ(AtomicFile::CommitAll(both, 2, err), c.ok);
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        if (c.ok) {
            EXPECT_EQ(Read(dir / "a"), "new a");
            EXPECT_EQ(Read(dir / "b"), "new b");
        } else {
            // In the case that turned a into a directory there is no old text left to compare.
            if (fs::is_regular_file(dir / "a")) {
                EXPECT_EQ(Read(dir / "a"), "old a");
            }
            EXPECT_EQ(Read(dir / "b"), "old b");
        }
        // Holds after success and failure alike: the commit leaves no temporary of either file.
        EXPECT_EQ(Names(), (std::set<std::string>{"a", "b"}));
    }
}

// A FIFO, a directory or a device given as a data file is refused at once
// with what it is, by every reader; none of them blocks.
TEST_F(SafeFile, DataFilesThatAreNotRegularFilesAreRefused) {
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* says;
    };
    // Each kind would hold up a careless reader in its own way. Opening a FIFO for reading waits
    // for a writer, and /dev/zero has no end. The device is reached through a symlink, so the
    // check has to judge what the link leads to.
    const Kind kinds[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "a FIFO, not a regular file"},
        {"a directory", [](const fs::path& p) { fs::create_directories(p); }, "a directory, not a file"},
        {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "a device, not a regular file"},
    };
    struct Reader {
        const char* name;
        std::function<std::string(const fs::path&)> read; // what it said
    };
    const Reader readers[] = {
        {"a data file",
         [](const fs::path& p) {
             std::vector<uint8_t> d;
             std::string err;
             EXPECT_FALSE(ReadDataFile(p.string(), 1 << 20, d, err));
             return err;
         }},
        {"a scenario",
         [](const fs::path& p) {
             sim::Scenario sc;
             std::string err;
             EXPECT_FALSE(sim::LoadScenario(p.string(), sc, err));
             return err;
         }},
        {"a capture",
         [](const fs::path& p) {
             sim::CaptureInfo info;
             std::string err;
             EXPECT_FALSE(sim::CheckCapture(p.string(), info, err));
             return err;
         }},
        {"a picture",
         [](const fs::path& p) {
             PngImage img;
             // ReadPng hands back no error text, so its reason is taken from stderr.
             testing::internal::CaptureStderr();
             EXPECT_FALSE(ReadPng(p.string(), img));
             return testing::internal::GetCapturedStderr();
         }},
        {"a password file",
         [](const fs::path& p) {
             std::string pw, err;
             EXPECT_FALSE(ReadPasswordFile(p.string(), pw, err));
             return err;
         }},
        {"a secret",
         [](const fs::path& p) {
             std::string key, err;
             EXPECT_FALSE(ReadSecretFile(p.string(), 1 << 16, key, err));
             return err;
         }},
        {"INDEX.BIN",
         [](const fs::path& p) {
             // InitLang takes no path and looks below the data directory, so the file is moved to
             // where it expects the index. The rename moves the FIFO, directory or link itself,
             // and the link's absolute target still holds afterwards.
             fs::create_directories(p.parent_path() / "TEXTS");
             fs::rename(p, p.parent_path() / "TEXTS/INDEX.BIN");
             SetDataDir(p.parent_path().c_str());
             EXPECT_EQ(InitLang(), 1);
             // Set back so that later tests do not look for their texts in the scratch directory.
             SetDataDir(".");
             return std::string(LangError());
         }},
    };
    // One allowance of 60 s covers all 21 rounds, 3 kinds by 7 readers; alarm(0) cancels it after
    // the loops. SIGALRM is not handled here, so its default action ends the process.
    alarm(60); // a reader that blocks ends the test program instead of hanging it
    for (const Kind& k : kinds) {
        for (const Reader& r : readers) {
            SCOPED_TRACE(std::string(r.name) + " that is " + k.name);
            fs::remove_all(dir);
            fs::create_directories(dir);
            k.make(dir / "data");
            const std::string said = r.read(dir / "data");
            EXPECT_NE(said.find(k.says), std::string::npos) << said;
            // Only the directory part is looked for, since the INDEX.BIN reader has moved the file
            // to another name below it.
            EXPECT_NE(said.find(dir.string() + "/"), std::string::npos) << said; // it names the file
        }
    }
    alarm(0);
}

// The bound itself is still allowed: 1025 bytes are refused with a bound of 1024 and read whole
// with 1025.
TEST_F(SafeFile, DataFilesAboveTheirBoundAreRefused) {
    Put("big", std::string(1025, 'x'));
    std::vector<uint8_t> d;
    std::string err;
    EXPECT_FALSE(ReadDataFile((dir / "big").string(), 1024, d, err));
    EXPECT_NE(err.find("big: 1025 bytes, more than the 1 KiB such a file may have"), std::string::npos)
        << err;
    EXPECT_TRUE(ReadDataFile((dir / "big").string(), 1025, d, err)) << err;
    EXPECT_EQ(d.size(), 1025u);
    // A scenario is text of at most 4 MiB.
    Put("huge.scn", "step\n" + std::string(4 << 20, '#'));
    sim::Scenario sc;
    // The file is 5 bytes too long: "step" and its newline, followed by 4 << 20 = 4194304 filler
    // bytes.
    EXPECT_FALSE(sim::LoadScenario((dir / "huge.scn").string(), sc, err));
    EXPECT_NE(err.find("more than the 4 MiB"), std::string::npos) << err;
}

// Secrets (passwords, keys): the data file's checks, and a file others may
// read, or its group change, is refused; a password is the first line.
TEST_F(SafeFile, SecretFiles) {
    const struct {
        // Null means that no file is made at all, unlike the empty string, which makes an empty
        // file.
        const char* content;
        mode_t mode;
        bool ok;
        const char* got; // the password, or what the refusal says
    } cases[] = {
        {"pw\n", 0600, true, "pw"},
        {"pw\r\nsecond\n", 0600, true, "pw"},
        {"p w", 0400, true, "p w"},
        {"pw\n", 0640, true, "pw"}, // its group may read it
        {"pw\n", 0644, false, "is open to others (mode 0644); chmod 600 or 640"},
        {"pw\n", 0604, false, "is open to others (mode 0604)"},
        {"pw\n", 0620, false, "is open to others (mode 0620)"}, // its group may change it
        {"pw\n", 0601, false, "is open to others (mode 0601)"},
        {"\nlater\n", 0600, false, "holds no password on its first line"},
        {"", 0600, false, "holds no password on its first line"},
        {nullptr, 0600, false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        // The mode appears in decimal in the trace: 0600 reads as 384.
        SCOPED_TRACE(std::string(c.content ? c.content : "(none)") + " " + std::to_string(c.mode));
        const std::string path = (dir / "pw").string();
        // The 0400 case leaves a file its owner may not open for writing, so it has to go before
        // the next Put. The case without content also needs the name to be free.
        unlink(path.c_str());
        if (c.content) {
            Put("pw", c.content);
            // chmod sets the exact mode; the mode given at creation would be cut by the umask.
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        }
        // Starts with a known text, so that a refusal which still changed the password would show
        // below.
        std::string pw = "old", err;
        ASSERT_EQ(ReadPasswordFile(path, pw, err), c.ok) << err;
        if (c.ok) {
            EXPECT_EQ(pw, c.got);
            continue;
        }
        EXPECT_EQ(pw, "old");
        // A search backwards from position 0 can match only at the very start, so the message has
        // to open with the path.
        EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.got), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err; // one line
        EXPECT_EQ(err.find("later"), std::string::npos) << "the refusal shows the file's content";
    }
    // A key is read whole, up to its bound; a longer one is refused.
    Put("key", std::string(4096, 'k'));
    // A key goes through the same check of its mode, and the usual umask would leave it readable
    // by others.
    chmod((dir / "key").c_str(), 0600);
    std::string key, err;
    EXPECT_TRUE(ReadSecretFile((dir / "key").string(), 4096, key, err)) << err;
    EXPECT_EQ(key.size(), 4096u);
    EXPECT_FALSE(ReadSecretFile((dir / "key").string(), 4095, key, err));
    EXPECT_NE(err.find("more than the 4095 bytes"), std::string::npos) << err;
}

} // namespace
