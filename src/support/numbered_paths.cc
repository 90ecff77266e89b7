/*
 * Tells whether a path was added before, using a hash table with linear probing. The slots hold
 * only numbers, and path_of_ supplies the text to compare or rehash. Zero marks an empty slot, so
 * no path may be numbered 0.
 */
#include "support/numbered_paths.h"

#include <utility>

namespace {

// FNV-1a.
uint64_t Hash(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

NumberedPaths::NumberedPaths(size_t expected, PathOf path_of) : path_of_(std::move(path_of)) {
  // Stays a power of two for the mask in Slot; 10 expected paths give 32 slots.
  size_t room = 16;
  while (room < 2 * expected) room *= 2;
  slots_.assign(room, 0);
}

size_t NumberedPaths::Slot(std::string_view path) const {
  return static_cast<size_t>(Hash(path)) & (slots_.size() - 1);
}

uint32_t NumberedPaths::Add(std::string_view path, uint32_t number) {
  for (size_t at = Slot(path);; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == 0) {
      slots_[at] = number;
      // Grow rehashes this number too, so path_of_ must already resolve it. In 16 slots the ninth
      // path triggers growth, which keeps empty slots to end each probe.
      if (++used_ * 2 > slots_.size()) Grow();
      return 0;
    }
    if (path_of_(slots_[at], &scratch_) == path) return slots_[at];
  }
}

void NumberedPaths::Grow() {
  std::vector<uint32_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  for (const uint32_t number : old) {
    if (number == 0) continue;
    size_t at = Slot(path_of_(number, &scratch_));
    while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = number;
  }
}
