// A fresh directory for one test, removed afterwards. Paths are spelled with
// the native separator, as the program spells them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/files.h"

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("zarvek-unit-" + std::to_string(seed()));
    std::filesystem::create_directories(root_);
    dir_ = root_.string() + PathSep;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // "a/b" below the scratch directory, with native separators.
  std::string P(const std::string& rel) const {
    std::string native = rel;
    for (char& c : native)
      if (c == '/') c = PathSep;
    return dir_ + native;
  }
  static void Put(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::filesystem::path root_;
  std::string dir_;  // ends with PathSep
};
