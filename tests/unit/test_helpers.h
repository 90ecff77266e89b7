// What the unit tests share: pattern bytes, paths with the native separator,
// directory listings and a scratch directory. Write each here once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/files.h"

// `size` bytes in a std::string (or another container of bytes), never zero
// and each unlike its neighbours and unlike the byte 251 places away, so a
// stray write and a lost, repeated or misplaced chunk show; `seed` gives
// another sequence.
template <class Bytes = std::string>
Bytes Pattern(size_t size, unsigned seed = 0) {
  Bytes bytes(size, 0);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<typename Bytes::value_type>((seed + i * 7 + i / 251) % 251 + 1);
  return bytes;
}

// A path written with "/" in a test, spelled with the native separator, as
// the program spells it.
inline std::string Native(std::string slashed) {
  for (char& c : slashed)
    if (c == '/') c = PathSep;
  return slashed;
}

using Names = std::vector<std::string>;

// The names in a directory, sorted in byte order: what proves that nothing
// else was written there.
inline Names Listing(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  const int error = platform::ListDirectory(dir, &entries);
  EXPECT_EQ(error, 0) << "cannot list " << dir;
  Names names;
  for (const platform::DirEntry& e : entries) names.push_back(e.name);
  return names;
}

// A fresh directory for one test, removed afterwards. Its name is short, so
// paths below it stay well inside the program's 80-character fields, under
// wine too.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("zunit-" + std::to_string(seed()));
    std::filesystem::create_directories(root_);
    dir_ = root_.string() + PathSep;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // "a/b" below the scratch directory, with native separators.
  std::string P(const std::string& rel) const { return dir_ + Native(rel); }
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
