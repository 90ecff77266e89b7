// Length-bounded byte strings. PString<N> holds at most N bytes and cuts on
// every assignment and append, so a value stored into a field of N
// characters silently keeps its first N, exactly as the on-disk string[N]
// fields and the 255-byte text limit require.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

template <size_t N>
class PString {
  static_assert(N >= 1 && N <= 255, "a length byte holds 0 to 255");

 public:
  static constexpr size_t kMax = N;

  PString() = default;
  PString(const char* s) { Assign(s, std::strlen(s)); }
  PString(const char* s, size_t n) { Assign(s, n); }
  PString(const std::string& s) { Assign(s.data(), s.size()); }
  template <size_t M>
  PString(const PString<M>& o) { Assign(o.data(), o.size()); }

  size_t size() const { return len_; }
  size_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_; }
  // 0-based access; callers that think in 1-based positions subtract one.
  char operator[](size_t i) const { return buf_[i]; }
  char back() const { return buf_[len_ - 1]; }
  std::string str() const { return std::string(buf_, len_); }

  PString& operator+=(char c) {
    if (len_ < N) buf_[len_++] = c;
    return *this;
  }
  PString& operator+=(const std::string& s) { return Append(s.data(), s.size()); }
  PString& operator+=(const char* s) { return Append(s, std::strlen(s)); }
  template <size_t M>
  PString& operator+=(const PString<M>& o) { return Append(o.data(), o.size()); }

  PString& Append(const char* s, size_t n) {
    size_t room = N - len_;
    if (n > room) n = room;
    std::memcpy(buf_ + len_, s, n);
    len_ = static_cast<uint8_t>(len_ + n);
    return *this;
  }

  template <size_t M>
  bool operator==(const PString<M>& o) const {
    return len_ == o.size() && std::memcmp(buf_, o.data(), len_) == 0;
  }
  template <size_t M>
  bool operator!=(const PString<M>& o) const { return !(*this == o); }
  bool operator==(const char* s) const { return *this == PString<255>(s); }
  bool operator!=(const char* s) const { return !(*this == s); }

 private:
  void Assign(const char* s, size_t n) {
    len_ = 0;
    Append(s, n);
  }

  uint8_t len_ = 0;
  char buf_[N] = {};
};

template <size_t N, typename T>
PString<N> operator+(PString<N> a, const T& b) {
  a += b;
  return a;
}

using ShortString = PString<255>;
