// SPDX-License-Identifier: MIT
// A test fixture that gives every test an empty directory of its own below
// the build tree's test-tmp, named <prefix>_<test>, removed again after the
// test, with the two file helpers the tool and text store suites use in it.
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace scratch_test {

namespace fs = std::filesystem;

class ScratchTest : public ::testing::Test {
  protected:
    explicit ScratchTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        dir = fs::path(GRIND_BINARY_DIR) / "test-tmp" /
              (prefix_ + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Writes content to the file name below dir.
    void Put(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;

  private:
    std::string prefix_;
};

} // namespace scratch_test
