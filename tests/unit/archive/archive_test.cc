#include "archive/package_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "fakes/memory_source.h"
#include "test_helpers.h"
#include "zrvpack/archive_writer.h"

namespace {

using platform::kWindows;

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
    archive_.Close();
    ScratchDir::TearDown();
  }
  // Opens the archive `base` + ".zrv" for a walk of `group`.
  bool OpenArchive(const std::string& base, const std::string& group,
                   PackageArchive::StreamUse use = PackageArchive::StreamUse::CopyFirst) {
    if (archive_.Open(base + ".zrv", use)) return false;
    archive_.Rewind(ShortString(group));
    return true;
  }
  bool ExtractEntry(const std::string& dest) { return !archive_.ExtractEntry(platform::Place{dest, ""}); }
  PackageArchive archive_;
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
    while (archive_.FindNextEntry()) seen.push_back(archive_.CurrentEntry().Name.str() + (ExtractEntry(dest) ? ":ok" : ":fail"));
    archive_.Close();
    return seen;
  }
  // The damage of the archive `base`: the check's, which the walk that
  // follows must end at too ("not opened" when it does not open).
  std::string Damage(const std::string& base) {
    if (!OpenArchive(base, "ALL")) return "not opened";
    const std::string damage = archive_.Check().reason;
    while (archive_.FindNextEntry()) archive_.SkipEntryData();
    EXPECT_EQ(archive_.WalkEnd().reason, damage);
    archive_.Close();
    return damage;
  }
};

}  // namespace

TEST_F(Archives, RoundTripAcrossChunkBoundaries) {
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 5};
  std::filesystem::create_directory(P("src"));
  ArchiveWriter writer;
  ASSERT_TRUE(writer.Create(P("pack.zrv")));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = "file" + std::to_string(sizes[i]) + ".bin";
    Put(P("src/" + name), Pattern(sizes[i], static_cast<unsigned>(i)));
    ASSERT_TRUE(writer.AddEntry(P("src/" + name), name, i % 2 ? "DATA" : "ROOT"));
  }
  ASSERT_TRUE(writer.Finish());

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
    while (archive_.FindNextEntry()) {
      seen.push_back(archive_.CurrentEntry().Name.str());
      archive_.SkipEntryData();
    }
    archive_.Close();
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
    ArchiveWriter writer;
    ASSERT_TRUE(writer.Create(P(out)));
    ASSERT_TRUE(writer.AddEntry(P("f"), "greeting.txt", "TEXT"));
    ASSERT_TRUE(writer.Finish());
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
  ArchiveWriter writer;
  for (const char* name : bad_names) {
    ASSERT_TRUE(writer.Create(P("out.zrv")));
    EXPECT_FALSE(writer.AddEntry(P("f"), name, "ROOT")) << name;
    EXPECT_FALSE(writer.Finish());
  }
  ASSERT_TRUE(writer.Create(P("out.zrv")));
  EXPECT_FALSE(writer.AddEntry(P("missing"), "f", "ROOT"));
  EXPECT_FALSE(writer.Finish());
  ASSERT_TRUE(writer.Create(P("out.zrv")));
  EXPECT_FALSE(writer.AddEntry(P("f"), "f", "GROUPS7"));
  EXPECT_FALSE(writer.Finish());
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
    EXPECT_FALSE(archive_.IsOpen());
  }
  EXPECT_FALSE(OpenArchive(P("missing"), "ALL"));
  EXPECT_TRUE(OpenArchive(WriteRaw(good), "ALL"));
  EXPECT_FALSE(archive_.FindNextEntry());  // no entries: a clean end
}

TEST_F(Archives, TrailingBytesAndDamagedHeadersEndTheWalk) {
  const std::string two = RawArchive().Entry("a", "ROOT", "1").Entry("b", "ROOT", "2").bytes;
  std::filesystem::create_directory(P("out"));
  // Trailing bytes: nothing that holds a valid header, however long.
  const std::string header_alone = two.substr(11, 98);
  struct Case {
    const char* what;
    std::string raw;
  } cases[] = {
      {"exact end", two},
      {"97 stray bytes", two + std::string(97, 'Z')},
      {"98 stray bytes", two + std::string(98, 'Z')},
      {"stray signature", two + std::string("\x04ZRV\x1A", 5)},
      {"zeros", two + std::string(70000, '\0')},
      {"Ctrl-Z padding", two + std::string(300, '\x1A')},
      {"a header in the last 97 bytes", two + "junk" + header_alone.substr(0, 97)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Walk(WriteRaw(c.raw), "ALL", P("out/")), (Names{"a:ok", "b:ok"})) << c.what;
    EXPECT_EQ(Damage(WriteRaw(c.raw)), "") << c.what;
  }

  // A negative size would move backwards; long length bytes read past their
  // fields. Each ends the walk at the damaged header, with no hang; so does
  // a header without the signature that a valid one follows.
  struct Poke {
    const char* what;
    size_t offset;
    std::string bytes;
    const char* damage;  // at the second header, offset 110
  } pokes[] = {
      {"negative size", 86, std::string("\x9E\xFF\xFF\xFF", 4), "offset 196: negative size"},
      {"size -1", 86, std::string("\xFF\xFF\xFF\xFF", 4), "offset 196: negative size"},
      {"name length 81", 5, "\x51", "offset 115: name length byte above 80"},
      {"name length 255", 5, "\xFF", "offset 115: name length byte above 80"},
      {"group length 7", 91, "\x07", "offset 201: group length byte above 6"},
      {"signature length 5", 0, "\x05", "offset 110: no entry signature, though entries follow"},
  };
  for (const Poke& p : pokes) {
    RawArchive raw;
    raw.Entry("a", "ROOT", "1").Entry("b", "ROOT", "2");
    std::memcpy(raw.LastHeader(1) + p.offset, p.bytes.data(), p.bytes.size());
    raw.Entry("c", "ROOT", "3");
    EXPECT_EQ(Walk(WriteRaw(raw.bytes), "ALL", P("out/")), Names{"a:ok"}) << p.what;
    // Also when the damaged entry belongs to a group being passed over.
    EXPECT_EQ(Walk(WriteRaw(raw.bytes), "DATA", P("out/")), Names{}) << p.what;
    EXPECT_EQ(Damage(WriteRaw(raw.bytes)), p.damage) << p.what;
  }
  // The valid header that makes a lost signature damage may begin anywhere
  // after it, at any distance, but its data must be in the file.
  RawArchive far;
  far.Entry("a", "ROOT", "1");
  const std::string later = RawArchive().Entry("c", "ROOT", "3").bytes.substr(11);
  far.bytes += std::string(100000, '\x1A');
  EXPECT_EQ(Damage(WriteRaw(far.bytes + later)), "offset 110: no entry signature, though entries follow");
  EXPECT_EQ(Damage(WriteRaw(far.bytes + later.substr(0, later.size() - 1))), "");
}

TEST_F(Archives, TruncatedDataLeavesNoFile) {
  std::filesystem::create_directory(P("out"));
  Put(P("out/big"), "previous");
  const std::string raw = RawArchive().Entry("small", "ROOT", "ok").Entry("big", "ROOT", Pattern(70000, 1)).bytes;
  EXPECT_EQ(Walk(WriteRaw(raw.substr(0, raw.size() - 10)), "ALL", P("out/")), (Names{"small:ok", "big:fail"}));
  // The old file is kept whole and no partial or temporary file is left.
  EXPECT_EQ(Get(P("out/big")), "previous");
  EXPECT_EQ(Listing(P("out")), (Names{"big", "small"}));
  // The entry is the damage: it is found, fails with the damage as its
  // reason, and the walk ends after it.
  const char* damage = "offset 197: entry \"big\" holds 70000 bytes, but only 69990 remain";
  EXPECT_EQ(Damage(WriteRaw(raw.substr(0, raw.size() - 10))), damage);
  ASSERT_TRUE(OpenArchive(P("raw"), "ALL"));
  ASSERT_TRUE(archive_.FindNextEntry());
  EXPECT_FALSE(archive_.CurrentEntryDamaged());
  archive_.SkipEntryData();
  ASSERT_TRUE(archive_.FindNextEntry());
  EXPECT_TRUE(archive_.CurrentEntryDamaged());
  const ArchiveFailure failure = archive_.ExtractEntry(platform::Place{P("out/"), ""});
  EXPECT_EQ(failure.kind, ArchiveFailure::Kind::NotWritten);
  EXPECT_EQ(failure.reason, std::string("damaged archive: ") + damage);
  EXPECT_FALSE(archive_.FindNextEntry());
  EXPECT_EQ(archive_.WalkEnd().reason, damage);
  archive_.Close();
  // Cut inside the header of the second entry: the walk simply ends.
  const size_t cut = 11 + 98 + 2 + 50;
  EXPECT_EQ(Walk(WriteRaw(raw.substr(0, cut)), "ALL", P("out/")), Names{"small:ok"});
}

TEST_F(Archives, UnsafeNamesWriteNothingAndTheWalkGoesOn) {
  std::filesystem::create_directories(P("deep/out"));
  const Names bad = {"", ".", "..", "../escape", "..\\escape", "sub/x", "c:x", "tab\tname"};
  // Names Windows would refuse, or store under another name ("keep.txt."
  // would replace "keep.txt"): refused there, written as they are elsewhere.
  const Names windows_bad = {"con", "NUL.txt", "com1.dat", "Lpt9", "CONIN$", "conout$.log", "Conin$ .x",
                             "COM\xB9", "lpt\xB2.txt", "com\xB3", "keep.txt.", "trail ", "...",
                             "a<b", "a>b", "q\"q", "p|p", "w?", "s*"};
  RawArchive raw;
  raw.Entry("keep.txt", "ROOT", "kept");
  Names expected = {"keep.txt:ok"}, written = {"keep.txt"};
  for (const std::string& name : bad) {
    raw.Entry(name, "ROOT", "evil");
    expected.push_back(name + ":fail");
    EXPECT_FALSE(UnsafeEntryName(name).empty()) << name;
  }
  for (const std::string& name : windows_bad) {
    raw.Entry(name, "ROOT", "odd");
    expected.push_back(name + (kWindows ? ":fail" : ":ok"));
    if (!kWindows) written.push_back(name);
    EXPECT_FALSE(WindowsNameProblem(name).empty()) << name;
  }
  raw.Entry("good.txt", "ROOT", "fine").Entry("\x7F", "ROOT", "del");  // 127 is a glyph in code page 437
  expected.insert(expected.end(), {"good.txt:ok", "\x7F:ok"});
  written.insert(written.end(), {"good.txt", "\x7F"});
  std::sort(written.begin(), written.end());
  EXPECT_EQ(Walk(WriteRaw(raw.bytes), "ALL", P("deep/out/")), expected);
  EXPECT_EQ(Listing(P("deep/out")), written);
  // Each refusal says why.
  ASSERT_TRUE(OpenArchive(WriteRaw(RawArchive().Entry("..", "ROOT", "x").bytes), "ALL"));
  ASSERT_TRUE(archive_.FindNextEntry());
  EXPECT_EQ(archive_.ExtractEntry(platform::Place{P("deep/out/"), ""}).reason,
            "a name this system does not allow: names a directory");
  archive_.Close();
  EXPECT_EQ(Get(P("deep/out/keep.txt")), "kept");
  EXPECT_EQ(Listing(P("deep")), Names{"out"});
  EXPECT_EQ(Listing(dir_), (Names{"deep", "raw.zrv"}));
  const Names fine = {"console.txt", "a.b", ".hidden", "x y", "CONIN", "conout$x", "LPT10", "com\xB4", "\x7F"};
  for (const std::string& name : fine) EXPECT_EQ(WindowsNameProblem(name), "") << name;
  // The one pass release.sum's names take agrees with the two rules.
  for (const Names* names : {&bad, &windows_bad, &fine})
    for (const std::string& name : *names)
      EXPECT_EQ(PortableEntryText(name), UnsafeEntryText(name).empty() && WindowsNameProblem(name).empty()) << name;
}

TEST_F(Archives, MissingDestinationFailsThenTheNextEntryIsFound) {
  std::filesystem::create_directory(P("out"));
  const std::string raw =
      RawArchive().Entry("first", "ROOT", Pattern(70000, 2)).Entry("second", "ROOT", "2nd").bytes;
  const std::string base = WriteRaw(raw);
  ASSERT_TRUE(OpenArchive(base, "ALL"));
  ASSERT_TRUE(archive_.FindNextEntry());
  EXPECT_FALSE(ExtractEntry(P("absent/")));
  ASSERT_TRUE(archive_.FindNextEntry());
  EXPECT_EQ(archive_.CurrentEntry().Name.str(), "second");
  EXPECT_TRUE(ExtractEntry(P("out/")));
  EXPECT_FALSE(archive_.FindNextEntry());
  archive_.Close();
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
  EXPECT_FALSE(archive_.FindNextEntry());
  EXPECT_FALSE(ExtractEntry(dir_));
  archive_.SkipEntryData();
  archive_.Close();
  EXPECT_FALSE(archive_.IsOpen());
  EXPECT_EQ(Listing(dir_), Names{});
}

// Installing walks one open archive once per group. The first walk learns
// every header; the later ones take them from memory and must find exactly
// what a walk header by header finds, whatever the order of the groups.
TEST_F(Archives, RewoundWalksFindWhatTheArchiveHoldsAndReadNoHeaderTwice) {
  const std::vector<std::string> groups = {"ROOT", "DATA", "ROOT", "TEXT", "DOCS"};
  // Sizes around the read-ahead span and the buffer; small ones share a read.
  const size_t sizes[] = {0, 1, 97, 98, 500, 4096, 16384 - 98, 16384, 16385, 65536, 65537, 3, 70000, 2};
  RawArchive runs, interleaved;
  std::map<std::string, Names> in_runs, in_turn;
  std::map<std::string, std::string> data;
  std::vector<size_t> header_at;  // of the interleaved archive
  for (size_t r = 0; r < groups.size(); ++r) {
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const std::string name = groups[r] + std::to_string(r) + "-" + std::to_string(i);
      data[name] = Pattern(sizes[i], static_cast<unsigned>(r * 16 + i));
      runs.Entry(name, groups[r], data[name]);
      in_runs[groups[r]].push_back(name + ":ok");
      in_runs["ALL"].push_back(name + ":ok");
    }
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    for (size_t r = 0; r < groups.size(); ++r) {
      const std::string name = groups[r] + std::to_string(r) + "-" + std::to_string(i);
      header_at.push_back(interleaved.bytes.size());
      interleaved.Entry(name, groups[r], data[name]);
      in_turn[groups[r]].push_back(name + ":ok");
      in_turn["ALL"].push_back(name + ":ok");
    }
  }
  // Extracts every entry of `group` in a new walk of the open archive.
  auto walk = [&](const std::string& group, const std::string& out) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    Names seen;
    size_t written = 0;
    archive_.Rewind(ShortString(group));
    while (archive_.FindNextEntry()) {
      const std::string name = archive_.CurrentEntry().Name.str();
      const bool ok = ExtractEntry(out + PathSep);
      seen.push_back(name + (ok ? ":ok" : ":fail"));
      if (ok) {
        EXPECT_EQ(Get(out + PathSep + name), data[name]) << name;
        ++written;
      }
    }
    EXPECT_EQ(Listing(out).size(), written) << group;  // no partial file
    return seen;
  };
  const std::vector<std::string> walks = {"ROOT", "DATA", "TEXT", "MENUS", "DOCS", "ALL", "DATA", "ROOT"};
  for (auto* archive : {&runs, &interleaved}) {
    const auto& expected = archive == &runs ? in_runs : in_turn;
    ASSERT_TRUE(OpenArchive(WriteRaw(archive->bytes), "ROOT"));
    for (const std::string& group : walks)
      EXPECT_EQ(walk(group, P("out-" + group)), expected.count(group) ? expected.at(group) : Names{}) << group;
    archive_.Close();
  }

  // A first walk stopped part-way: the next walk reads on from where it stopped.
  ASSERT_TRUE(OpenArchive(WriteRaw(interleaved.bytes), "DATA"));
  ASSERT_TRUE(archive_.FindNextEntry());
  archive_.SkipEntryData();
  EXPECT_EQ(walk("DOCS", P("out-docs")), in_turn["DOCS"]);
  EXPECT_EQ(walk("DATA", P("out-data")), in_turn["DATA"]);
  if (!kWindows) {
    // With every header spoilt in the file, later walks still find every
    // entry: no header is read twice. (Windows does not share an open
    // archive for writing.)
    std::string spoilt = interleaved.bytes;
    for (size_t at : header_at) spoilt[at + 1] = 'X';
    Put(P("raw.zrv"), spoilt);
    EXPECT_EQ(walk("TEXT", P("out-text")), in_turn["TEXT"]);
    EXPECT_EQ(walk("ROOT", P("out-root")), in_turn["ROOT"]);
  }
  archive_.Close();
  // Closed, the archive is forgotten: a new open reads the file as it is now.
  if (!kWindows) {
    EXPECT_EQ(Walk(P("raw"), "ALL", P("out-ALL/")), Names{});
  }

  // Cut inside the last entry but one: every walk ends at the same place,
  // the cut entry failing whole.
  ASSERT_TRUE(OpenArchive(WriteRaw(runs.bytes.substr(0, runs.bytes.size() - EntryHeaderSize - 2 - 1000)), "DOCS"));
  Names cut = in_runs["DOCS"];
  cut.resize(cut.size() - 1);
  cut.back() = cut.back().substr(0, cut.back().find(':')) + ":fail";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(walk("DOCS", P("cut-out")), cut);
    EXPECT_EQ(walk("ROOT", P("cut-root")), in_runs["ROOT"]);
  }
  archive_.Close();
}

TEST_F(Archives, EntryDataIsHandedOverInOrderAndTheWalkGoesOn) {
  // Sizes around the read-ahead span and the buffer.
  const size_t sizes[] = {0, 1, 16384 - 98, 16385, 65536, 65537, 200000, 3};
  RawArchive raw;
  Names all;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    raw.Entry("e" + std::to_string(i), "ROOT", Pattern(sizes[i], static_cast<unsigned>(i)));
    all.push_back("e" + std::to_string(i));
  }
  const std::string base = WriteRaw(raw.bytes);
  // Every entry whole; then each stopped after its first piece, or passed over.
  for (const char* how : {"whole", "first piece", "passed over"}) {
    ASSERT_TRUE(OpenArchive(base, "ALL"));
    Names seen;
    for (size_t i = 0; archive_.FindNextEntry(); ++i) {
      seen.push_back(archive_.CurrentEntry().Name.str());
      std::string got;
      const bool whole = std::string(how) == "whole";
      if (std::string(how) == "passed over") {
        archive_.SkipEntryData();
        continue;
      }
      EXPECT_FALSE(archive_.ReadEntryData([&](const char* data, size_t count) {
        EXPECT_GT(count, 0u);
        got.append(data, count);
        return whole;
      }));
      const std::string expected = Pattern(sizes[i], static_cast<unsigned>(i));
      EXPECT_EQ(got, whole ? expected : expected.substr(0, got.size())) << how << " " << i;
    }
    EXPECT_EQ(seen, all) << how;
    archive_.Close();
  }
  EXPECT_EQ(Listing(dir_), Names{"raw.zrv"});  // nothing written
}

TEST_F(Archives, EntryDataCutShortFailsAndEndsTheWalk) {
  const std::string raw = RawArchive().Entry("small", "ROOT", "ok").Entry("big", "ROOT", Pattern(70000, 1)).bytes;
  ASSERT_TRUE(OpenArchive(WriteRaw(raw.substr(0, raw.size() - 10)), "ALL"));
  ASSERT_TRUE(archive_.FindNextEntry());
  std::string got;
  EXPECT_FALSE(archive_.ReadEntryData([&](const char* data, size_t count) { return got.append(data, count), true; }));
  EXPECT_EQ(got, "ok");
  ASSERT_TRUE(archive_.FindNextEntry());
  EXPECT_TRUE(archive_.ReadEntryData([](const char*, size_t) { return true; }));
  EXPECT_FALSE(archive_.FindNextEntry());
  archive_.Close();
  EXPECT_TRUE(archive_.ReadEntryData([](const char*, size_t) { return true; }));  // nothing open
}

// An entry's data that a stream read in order does not give whole: where
// the stream ends inside it, that is the damage the file of the same bytes
// shows; where a read fails (the third: the first inside the entry's data,
// with bytes of it read ahead before), the stream has lost its place.
// Either way its walks end there, and ExtractEntry and ReadEntryData say so
// alike. A file whose read fails keeps its place: the walk goes on.
TEST_F(Archives, EntryDataAStreamDoesNotGiveEndsItsWalksAlikeForExtractAndRead) {
  std::filesystem::create_directory(P("out"));
  const int code = platform::NoRoomError();
  const std::string unreadable = "cannot be read: " + platform::ErrorText(code);
  struct Case {
    size_t size;  // read ahead, or a chunk at a time
    bool stream;
    int fail_at;  // 0: the bytes end 10 before the entry's data does
  };
  for (const Case& c : {Case{9000, true, 0}, Case{70000, true, 0}, Case{9000, true, 3}, Case{70000, true, 3},
                        Case{70000, false, 3}}) {
    RawArchive raw;
    raw.Entry("e", "ROOT", Pattern(c.size, 3));
    const bool cut = c.fail_at == 0;
    const std::string bytes = cut ? raw.bytes.substr(0, raw.bytes.size() - 10) : raw.Entry("next", "ROOT", "n").bytes;
    const std::string reason = cut ? Damage(WriteRaw(bytes)) : unreadable;
    ASSERT_NE(reason, "");
    for (const bool extract : {true, false}) {
      const std::string what = std::to_string(c.size) + (c.stream ? " stream" : " file") +
                               (cut ? " cut" : " failing") + (extract ? " extract" : " read");
      int reads = 0;
      ASSERT_FALSE(archive_.Open(std::make_unique<fakes::MemorySource>(bytes, c.stream, c.fail_at, &reads, code),
                                 PackageArchive::StreamUse::InOrder));
      ASSERT_TRUE(archive_.FindNextEntry()) << what;
      const ArchiveFailure failure = extract ? archive_.ExtractEntry(platform::Place{P("out/"), ""})
                                             : archive_.ReadEntryData([](const char*, size_t) { return true; });
      const auto kind = extract ? ArchiveFailure::Kind::NotWritten
                                : cut ? ArchiveFailure::Kind::Damaged : ArchiveFailure::Kind::CannotRead;
      EXPECT_EQ(failure.kind, kind) << what;
      const std::string told = extract && cut ? "damaged archive: " + reason : reason;
      EXPECT_NE(failure.reason.find(told), std::string::npos) << what << ": " << failure.reason;
      EXPECT_EQ(archive_.FindNextEntry(), !c.stream) << what;
      if (c.stream) {
        EXPECT_NE(archive_.WalkEnd().reason.find(reason), std::string::npos) << what;
      }
      archive_.Close();
      EXPECT_EQ(Listing(P("out")), Names{}) << what;
    }
  }
}

// Every read of the check fails once in turn: the open or the check names
// the failed read with the system's text, never the end of the archive or
// the damage it would otherwise find (the search for a later header after a
// header without the signature included).
TEST_F(Archives, AFailedReadIsNamedNeverTakenForTheEndOrForDamage) {
  RawArchive raw;
  raw.Entry("a", "ROOT", "1").Entry("b", "ROOT", "2");
  raw.LastHeader(1)[1] = 'X';
  raw.Entry("c", "ROOT", std::string(70000, 'c'));
  const int code = platform::NoRoomError();
  for (bool stream : {false, true}) {
    int reads = 0;
    ASSERT_FALSE(archive_.Open(std::make_unique<fakes::MemorySource>(raw.bytes, stream, 0, &reads, code),
                               PackageArchive::StreamUse::CopyFirst));
    EXPECT_EQ(archive_.Check().reason, "offset 110: no entry signature, though entries follow");
    archive_.Close();
    ASSERT_GT(reads, 3) << stream;
    for (int n = 1; n <= reads; ++n) {
      int failed_reads = 0;
      ArchiveFailure failure = archive_.Open(
          std::make_unique<fakes::MemorySource>(raw.bytes, stream, n, &failed_reads, code),
          PackageArchive::StreamUse::CopyFirst);
      if (!failure) failure = archive_.Check();
      EXPECT_EQ(failure.kind, ArchiveFailure::Kind::CannotRead) << stream << " read " << n;
      EXPECT_NE(failure.reason.find("cannot be read: " + platform::ErrorText(code)), std::string::npos)
          << failure.reason;
      archive_.Close();
    }
  }
}

// A stream copied first is checked and walked as often as a file; read in
// order it gives one walk, and a second one ends at once, saying why.
TEST_F(Archives, AStreamIsCopiedForTheCheckAndTheWalksOrReadOnceInOrder) {
  const std::string bytes = RawArchive()
                                .Entry("r1", "ROOT", Pattern(70000, 1))
                                .Entry("d1", "DATA", "data")
                                .Entry("r2", "ROOT", "root")
                                .bytes;
  std::filesystem::create_directory(P("out"));
  int reads = 0;
  ASSERT_FALSE(archive_.Open(std::make_unique<fakes::MemorySource>(bytes, true, 0, &reads, 0),
                             PackageArchive::StreamUse::CopyFirst));
  EXPECT_FALSE(archive_.Check());
  const std::map<std::string, Names> walks = {
      {"DATA", {"d1:ok"}}, {"ROOT", {"r1:ok", "r2:ok"}}, {"ALL", {"r1:ok", "d1:ok", "r2:ok"}}};
  for (const auto& [group, want] : walks) {
    archive_.Rewind(ShortString(group));
    Names seen;
    while (archive_.FindNextEntry())
      seen.push_back(archive_.CurrentEntry().Name.str() + (ExtractEntry(P("out/")) ? ":ok" : ":fail"));
    EXPECT_EQ(seen, want) << group;
  }
  archive_.Close();
  EXPECT_EQ(Get(P("out/r1")), Pattern(70000, 1));
  EXPECT_EQ(Get(P("out/r2")), "root");
  EXPECT_EQ(Listing(dir_), (Names{"out"}));  // the copy has no name

  ASSERT_FALSE(archive_.Open(std::make_unique<fakes::MemorySource>(bytes, true, 0, &reads, 0),
                             PackageArchive::StreamUse::InOrder));
  archive_.Rewind(ShortString("DATA"));
  ASSERT_TRUE(archive_.FindNextEntry());
  EXPECT_TRUE(ExtractEntry(P("out/")));
  EXPECT_FALSE(archive_.FindNextEntry());
  EXPECT_FALSE(archive_.WalkEnd());
  archive_.Rewind(ShortString("ROOT"));
  EXPECT_FALSE(archive_.FindNextEntry());
  EXPECT_EQ(archive_.WalkEnd().kind, ArchiveFailure::Kind::CannotRead);
}
