#include "archive/package_archive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "scratch_dir.h"

namespace {

using platform::kWindows;

std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return data;
}

// Raw archive bytes, for damage a writer would never produce.
struct RawArchive {
  std::string bytes = std::string("\x04ZRV\x1A\x03\x00\x00\x00\x00\x00", 11);

  RawArchive& Entry(const std::string& name, const std::string& group, const std::string& data) {
    EntryHeader header;
    header.Name = PString<80>(name);
    header.Group = PString<6>(group);
    header.Size = static_cast<int32_t>(data.size());
    uint8_t raw[EntryHeaderSize];
    EncodeEntryHeader(header, raw);
    bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
    bytes += data;
    return *this;
  }
  // The header of the last entry added, for poking damage into it.
  char* LastHeader(size_t data_size) { return &bytes[bytes.size() - data_size - EntryHeaderSize]; }
};

class Archives : public ScratchDir {
 protected:
  void TearDown() override {
    CloseArchive();
    ScratchDir::TearDown();
  }
  // Base name (no ".zrv") of an archive holding `raw`.
  std::string WriteRaw(const std::string& raw) {
    Put(P("raw.zrv"), raw);
    return P("raw");
  }
  // Walks the archive with `group`, extracting every entry into `dest`;
  // returns "name:ok" or "name:fail" per entry.
  std::vector<std::string> Walk(const std::string& base, const std::string& group, const std::string& dest) {
    std::vector<std::string> seen;
    if (!OpenArchive(base, group)) return {"not opened"};
    while (FindNextEntry()) seen.push_back(CurrentEntry.Name.str() + (ExtractEntry(dest) ? ":ok" : ":fail"));
    CloseArchive();
    return seen;
  }
  // Names in a directory, to prove nothing else was written.
  static std::vector<std::string> Listing(const std::string& dir) {
    std::vector<platform::DirEntry> entries;
    platform::ListDirectory(dir, &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(Archives, RoundTripAcrossChunkBoundaries) {
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 5};
  std::filesystem::create_directory(P("src"));
  ASSERT_TRUE(CreateArchive(P("pack.zrv")));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = "file" + std::to_string(sizes[i]) + ".bin";
    Put(P("src/" + name), Pattern(sizes[i], static_cast<unsigned>(i)));
    ASSERT_TRUE(AddEntry(P("src/" + name), name, i % 2 ? "DATA" : "ROOT"));
  }
  CloseArchive();
  ASSERT_TRUE(ArchiveWritten());
  EXPECT_EQ(ArchiveState, ArchiveStateKind::Closed);

  std::filesystem::create_directory(P("out"));
  EXPECT_EQ(Walk(P("pack"), "ALL", P("out/")),
            (Names{"file0.bin:ok", "file1.bin:ok", "file65535.bin:ok", "file65536.bin:ok", "file65537.bin:ok",
                   "file196613.bin:ok"}));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = "file" + std::to_string(sizes[i]) + ".bin";
    EXPECT_EQ(Get(P("out/" + name)), Pattern(sizes[i], static_cast<unsigned>(i))) << name;
  }
  // Only the entries were written: no temporary file stays behind.
  EXPECT_EQ(Listing(P("out")).size(), std::size(sizes));
}

TEST_F(Archives, GroupFilterComparesExactly) {
  std::string raw = RawArchive()
                        .Entry("a", "ROOT", "1")
                        .Entry("b", "DATA", "22")
                        .Entry("c", "data", "333")
                        .Entry("d", "all", "")
                        .Entry("e", "DATA", "55555")
                        .bytes;
  const std::string base = WriteRaw(raw);
  auto names = [&](const std::string& group) {
    Names seen;
    EXPECT_TRUE(OpenArchive(base, group));
    while (FindNextEntry()) {
      seen.push_back(CurrentEntry.Name.str());
      SkipEntryData();
    }
    CloseArchive();
    return seen;
  };
  EXPECT_EQ(names("ALL"), (Names{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(names("DATA"), (Names{"b", "e"}));
  EXPECT_EQ(names("data"), (Names{"c"}));
  EXPECT_EQ(names("all"), (Names{"d"}));
  EXPECT_EQ(names("TEXT"), Names{});
  // Extracting a filtered entry after skipped ones reads the right bytes.
  EXPECT_EQ(Walk(base, "DATA", dir_), (Names{"b:ok", "e:ok"}));
  EXPECT_EQ(Get(P("e")), "55555");
}

TEST_F(Archives, WriterIsReproducibleAndZeroFilled) {
  Put(P("f"), "hello");
  for (const char* out : {"one.zrv", "two.zrv"}) {
    ASSERT_TRUE(CreateArchive(P(out)));
    ASSERT_TRUE(AddEntry(P("f"), "greeting.txt", "TEXT"));
    CloseArchive();
    ASSERT_TRUE(ArchiveWritten());
  }
  const std::string bytes = Get(P("one.zrv"));
  EXPECT_EQ(bytes, Get(P("two.zrv")));
  const std::string expected_header("\x04ZRV\x1A\x03\x00\x00\x00\x00\x00", 11);
  ASSERT_EQ(bytes.size(), 11 + 98 + 5u);
  EXPECT_EQ(bytes.substr(0, 11), expected_header);
  std::string entry(98, '\0');
  entry.replace(0, 5, "\x04ZRV\x1A");
  entry.replace(5, 13, "\x0Cgreeting.txt");
  entry[86] = 5;
  entry.replace(91, 5, "\x04TEXT");
  EXPECT_EQ(bytes.substr(11, 98), entry);
  EXPECT_EQ(bytes.substr(109), "hello");
}

TEST_F(Archives, WriterRefusesWhatTheReaderWouldAndLeavesNothing) {
  Put(P("f"), "x");
  const char* bad_names[] = {"", "..", "a/b", "a\\b", "c:x", "bad\x01"};
  for (const char* name : bad_names) {
    ASSERT_TRUE(CreateArchive(P("out.zrv")));
    EXPECT_FALSE(AddEntry(P("f"), name, "ROOT")) << name;
    CloseArchive();
    EXPECT_FALSE(ArchiveWritten());
  }
  ASSERT_TRUE(CreateArchive(P("out.zrv")));
  EXPECT_FALSE(AddEntry(P("missing"), "f", "ROOT"));
  CloseArchive();
  ASSERT_TRUE(CreateArchive(P("out.zrv")));
  EXPECT_FALSE(AddEntry(P("f"), "f", "GROUPS7"));
  CloseArchive();
  EXPECT_EQ(Listing(dir_), Names{"f"});
}

TEST_F(Archives, OpenRefusesBadHeaders) {
  const std::string good("\x04ZRV\x1A\x03\x00\x00\x00\x00\x00", 11);
  std::string version2 = good, short_sig = good, wrong = good;
  version2[5] = 2;
  short_sig[0] = 3;
  wrong[3] = 'X';
  const std::string cases[] = {"", good.substr(0, 10), version2, short_sig, wrong};
  for (const std::string& raw : cases) {
    EXPECT_FALSE(OpenArchive(WriteRaw(raw), "ALL")) << raw.size();
    EXPECT_EQ(ArchiveState, ArchiveStateKind::Closed);
  }
  EXPECT_FALSE(OpenArchive(P("missing"), "ALL"));
  EXPECT_TRUE(OpenArchive(WriteRaw(good), "ALL"));
  EXPECT_FALSE(FindNextEntry());  // no entries: a clean end
}

TEST_F(Archives, TrailingBytesAndDamagedHeadersEndTheWalk) {
  const std::string two = RawArchive().Entry("a", "ROOT", "1").Entry("b", "ROOT", "2").bytes;
  std::filesystem::create_directory(P("out"));
  struct Case {
    const char* what;
    std::string raw;
    Names walk;
  } cases[] = {
      {"exact end", two, {"a:ok", "b:ok"}},
      {"97 stray bytes", two + std::string(97, 'Z'), {"a:ok", "b:ok"}},
      {"98 stray bytes", two + std::string(98, 'Z'), {"a:ok", "b:ok"}},
      {"stray signature", two + std::string("\x04ZRV\x1A", 5), {"a:ok", "b:ok"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(WriteRaw(c.raw), "ALL", P("out/")), c.walk) << c.what;

  // A negative size would move backwards; long length bytes read past their
  // fields. Each ends the walk at the damaged header, with no hang.
  struct Poke {
    const char* what;
    size_t offset;
    std::string bytes;
  } pokes[] = {
      {"negative size", 86, std::string("\x9E\xFF\xFF\xFF", 4)},
      {"size -1", 86, std::string("\xFF\xFF\xFF\xFF", 4)},
      {"name length 81", 5, "\x51"},
      {"name length 255", 5, "\xFF"},
      {"group length 7", 91, "\x07"},
      {"signature length 5", 0, "\x05"},
  };
  for (const Poke& p : pokes) {
    RawArchive raw;
    raw.Entry("a", "ROOT", "1").Entry("b", "ROOT", "2");
    std::memcpy(raw.LastHeader(1) + p.offset, p.bytes.data(), p.bytes.size());
    raw.Entry("c", "ROOT", "3");
    EXPECT_EQ(Walk(WriteRaw(raw.bytes), "ALL", P("out/")), Names{"a:ok"}) << p.what;
    // Also when the damaged entry belongs to a group being passed over.
    EXPECT_EQ(Walk(WriteRaw(raw.bytes), "DATA", P("out/")), Names{}) << p.what;
  }
}

TEST_F(Archives, TruncatedDataLeavesNoFile) {
  std::filesystem::create_directory(P("out"));
  Put(P("out/big"), "previous");
  const std::string raw = RawArchive().Entry("small", "ROOT", "ok").Entry("big", "ROOT", Pattern(70000, 1)).bytes;
  EXPECT_EQ(Walk(WriteRaw(raw.substr(0, raw.size() - 10)), "ALL", P("out/")), (Names{"small:ok", "big:fail"}));
  // The old file is kept whole and no partial or temporary file is left.
  EXPECT_EQ(Get(P("out/big")), "previous");
  EXPECT_EQ(Listing(P("out")), (Names{"big", "small"}));
  // Cut inside the header of the second entry: the walk simply ends.
  const size_t cut = 11 + 98 + 2 + 50;
  EXPECT_EQ(Walk(WriteRaw(raw.substr(0, cut)), "ALL", P("out/")), Names{"small:ok"});
}

TEST_F(Archives, UnsafeNamesWriteNothingAndTheWalkGoesOn) {
  std::filesystem::create_directories(P("deep/out"));
  std::vector<std::string> bad = {"", ".", "..", "../escape", "..\\escape", "sub/x", "c:x", "tab\tname", "\x7F"};
  bad.pop_back();  // 127 is a printable byte in code page 437: allowed
  if (kWindows) bad.insert(bad.end(), {"con", "NUL.txt", "com1.dat", "Lpt9"});
  RawArchive raw;
  for (const std::string& name : bad) raw.Entry(name, "ROOT", "evil");
  raw.Entry("good.txt", "ROOT", "fine");
  Names expected;
  for (const std::string& name : bad) {
    EXPECT_FALSE(UnsafeEntryName(name).empty()) << name;
    expected.push_back(name + ":fail");
  }
  expected.push_back("good.txt:ok");
  EXPECT_EQ(Walk(WriteRaw(raw.bytes), "ALL", P("deep/out/")), expected);
  EXPECT_EQ(Listing(P("deep/out")), Names{"good.txt"});
  EXPECT_EQ(Listing(P("deep")), Names{"out"});
  EXPECT_EQ(Listing(dir_), (Names{"deep", "raw.zrv"}));
  EXPECT_TRUE(UnsafeEntryName("con").empty() == !kWindows);
  EXPECT_TRUE(UnsafeEntryName("console.txt").empty());
}

TEST_F(Archives, MissingDestinationFailsThenTheNextEntryIsFound) {
  std::filesystem::create_directory(P("out"));
  const std::string raw =
      RawArchive().Entry("first", "ROOT", Pattern(70000, 2)).Entry("second", "ROOT", "2nd").bytes;
  const std::string base = WriteRaw(raw);
  ASSERT_TRUE(OpenArchive(base, "ALL"));
  ASSERT_TRUE(FindNextEntry());
  EXPECT_FALSE(ExtractEntry(P("absent/")));
  ASSERT_TRUE(FindNextEntry());
  EXPECT_EQ(CurrentEntry.Name.str(), "second");
  EXPECT_TRUE(ExtractEntry(P("out/")));
  EXPECT_FALSE(FindNextEntry());
  CloseArchive();
  EXPECT_EQ(Get(P("out/second")), "2nd");
  EXPECT_FALSE(Exists(P("absent")));

  // A target path beyond 255 characters is refused the same way.
  std::string long_dir = P("out/");
  while (long_dir.size() < 250) long_dir += 'd';
  long_dir += PathSep;
  std::filesystem::create_directory(long_dir);
  const std::string mixed = RawArchive().Entry("longer-name", "ROOT", "1").Entry("b", "ROOT", "2").bytes;
  EXPECT_EQ(Walk(WriteRaw(mixed), "ALL", long_dir), (Names{"longer-name:fail", "b:ok"}));
}

TEST_F(Archives, ExtractReplacesAnExistingFile) {
  std::filesystem::create_directory(P("out"));
  Put(P("out/f"), std::string(100000, 'o'));
  namespace fs = std::filesystem;
  if (!kWindows) fs::permissions(P("out/f"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto before = fs::last_write_time(P("out/f")) - std::chrono::hours(1);
  fs::last_write_time(P("out/f"), before);
  EXPECT_EQ(Walk(WriteRaw(RawArchive().Entry("f", "ROOT", "short").bytes), "ALL", P("out/")), Names{"f:ok"});
  EXPECT_EQ(Get(P("out/f")), "short");
  EXPECT_GT(fs::last_write_time(P("out/f")), before);
  if (!kWindows) {
    EXPECT_EQ(fs::status(P("out/f")).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

TEST_F(Archives, ReadOnlyArchiveOpens) {
  const std::string base = WriteRaw(RawArchive().Entry("a", "ROOT", "1").bytes);
  std::filesystem::permissions(base + ".zrv", std::filesystem::perms::owner_read);
  EXPECT_EQ(Walk(base, "ALL", dir_), Names{"a:ok"});
  std::filesystem::permissions(base + ".zrv", std::filesystem::perms::owner_all);
}

TEST_F(Archives, CallsOutsideTheReadingStateDoNothing) {
  EXPECT_FALSE(FindNextEntry());
  EXPECT_FALSE(ExtractEntry(dir_));
  SkipEntryData();
  CloseArchive();
  EXPECT_EQ(ArchiveState, ArchiveStateKind::Closed);
  EXPECT_EQ(Listing(dir_), Names{});
}

// Installing walks the archive once per group. After the first walk the
// reader knows where each group's entries lie (while the archive stays the
// same file, unchanged), passes over the others and reads ahead inside its
// own; every walk must still find exactly what a walk header by header finds.
TEST_F(Archives, RepeatedGroupWalksFindWhatAHeaderByHeaderWalkFinds) {
  // Runs of groups, one group in two runs; sizes around the 64 KiB buffer
  // and small enough for several entries to share one read.
  const std::vector<std::string> runs = {"ROOT", "DATA", "ROOT", "TEXT", "DOCS"};
  const size_t sizes[] = {0, 1, 97, 98, 500, 4096, 65536 - 98, 65536, 65537, 3, 70000, 2};
  RawArchive raw, swapped;
  std::map<std::string, Names> expected, expected_swapped;
  std::map<std::string, std::string> data;
  for (size_t r = 0; r < runs.size(); ++r) {
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const std::string name = runs[r] + std::to_string(r) + "-" + std::to_string(i);
      data[name] = Pattern(sizes[i], static_cast<unsigned>(r * 16 + i));
      raw.Entry(name, runs[r], data[name]);
      // The same bytes but for ROOT and DATA trading places.
      const std::string other = runs[r] == "ROOT" ? "DATA" : runs[r] == "DATA" ? "ROOT" : runs[r];
      swapped.Entry(name, other, data[name]);
      expected[runs[r]].push_back(name + ":ok");
      expected_swapped[other].push_back(name + ":ok");
    }
  }
  Put(P("runs.zrv"), raw.bytes);
  // Cut inside the last entry but one, which crosses the read-ahead buffer.
  Put(P("cut.zrv"), raw.bytes.substr(0, raw.bytes.size() - EntryHeaderSize - 2 - 1000));
  // What is known about an archive is kept only once its time stamp can tell
  // a later change apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  const std::vector<std::string> walks = {"ROOT", "DATA", "TEXT", "MENUS", "DOCS", "DATA", "ROOT"};
  for (const std::string& group : walks) {
    const std::string out = P("out-" + group);
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    EXPECT_EQ(Walk(P("runs"), group, out + PathSep), expected[group]) << group;
    for (const std::string& entry : expected[group]) {
      const std::string name = entry.substr(0, entry.find(':'));
      EXPECT_EQ(Get(out + PathSep + name), data[name]) << name;
    }
    EXPECT_EQ(Listing(out).size(), expected[group].size()) << group;
  }

  std::filesystem::create_directory(P("cut-out"));
  Names cut = expected["DOCS"];
  cut.resize(cut.size() - 1);
  cut.back() = cut.back().substr(0, cut.back().find(':')) + ":fail";
  EXPECT_EQ(Walk(P("cut"), "ROOT", P("cut-out/")), expected["ROOT"]);
  EXPECT_EQ(Walk(P("cut"), "DOCS", P("cut-out/")), cut);
  EXPECT_EQ(Listing(P("cut-out")).size(), expected["ROOT"].size() + cut.size() - 1);  // no partial file

  // Rewritten in place with the same size, the archive is another: what was
  // learned about it no longer holds.
  EXPECT_EQ(Walk(P("runs"), "TEXT", P("out-TEXT/")), expected["TEXT"]);
  Put(P("runs.zrv"), swapped.bytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (const char* group : {"DATA", "ROOT", "TEXT"}) {
    const std::string out = P("swapped-" + std::string(group));
    std::filesystem::create_directory(out);
    EXPECT_EQ(Walk(P("runs"), group, out + PathSep), expected_swapped[group]) << group;
  }
}
