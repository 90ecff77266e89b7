// A set of paths held as numbers, without a string per path: its owner
// tells a number's path when the set asks, from where the path is kept
// anyway (an archive's entry: its group and name). A table of numbers by
// the paths' hashes, at most half full: 8 bytes or less per path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class NumberedPaths {
 public:
  // The path of `number`, made in *scratch if need be.
  using PathOf = std::function<std::string_view(uint32_t number, std::string* scratch)>;
  // Room for `expected` paths before the table grows.
  NumberedPaths(size_t expected, PathOf path_of);
  // The number that holds `path` already, or 0 when none did and `number`
  // (above 0) now holds it.
  uint32_t Add(std::string_view path, uint32_t number);

 private:
  size_t Slot(std::string_view path) const;
  void Grow();

  PathOf path_of_;
  std::vector<uint32_t> slots_;  // numbers, 0 for none; a power of two long
  size_t used_ = 0;
  std::string scratch_;
};
