// SPDX-License-Identifier: MIT
// Runs one of the built programs in a directory with standard input closed
// (or read from a file) and its two outputs captured.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testing_run {

struct Outcome {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string out, err;
    long ms = 0;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::string BinPath(const std::string& program) {
    return GRIND_BINARY_DIR "/bin/" + program;
}

// Runs bin/program with args in dir; standard input closed unless stdinFile names one.
inline Outcome RunIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdinFile = "") {
    Outcome r;
    const std::string out = dir + "/.stdout", err = dir + "/.stderr", bin = BinPath(program);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFile.empty())
        posix_spawn_file_actions_addclose(&fa, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string cmd = "cd '" + dir + "' && exec \"$0\" \"$@\"";
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), cmd.data(),
                               const_cast<char*>(bin.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.ms = long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

// A new directory below /tmp, removed with what it holds when the test program ends.
inline std::string TempDir(const std::string& prefix = "grindhmi-test") {
    struct Made {
        std::vector<std::string> dirs;
        ~Made() {
            std::error_code ec;
            for (const std::string& d : dirs) std::filesystem::remove_all(d, ec);
        }
    };
    static Made made;
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return "/tmp";
    made.dirs.push_back(tmpl);
    return tmpl;
}

} // namespace testing_run
