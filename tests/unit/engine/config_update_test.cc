// The configuration update at the byte level: the fields at their offsets,
// every other byte kept, whole records only, files never created or extended.
#include "engine/config_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modes/plain_progress.h"
#include "support/plain_output.h"
#include "test_helpers.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a string[N] field the way the record expects it, for the expected
// image: length byte and text, nothing else.
void PutField(Bytes& b, size_t offset, const std::string& text) {
  b[offset] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) b[offset + 1 + i] = static_cast<uint8_t>(text[i]);
}

TInstallPaths SamplePaths(const std::string& root) {
  TInstallPaths p;
  p.SystemPath = Native(root);
  p.DataPath = Native(root + "data/");
  p.LogsPath = Native(root + "logs/");
  p.MsgsPath = Native("/elsewhere/msgs/");
  p.ThemePath = Native(root + "themes/");
  p.SemaphorePath = Native(root + "semaphore/");
  p.InboundPath = Native(root + "echomail/in/");
  p.UnsecurePath = Native(root + "echomail/in/unsecure/");
  p.OutboundPath = Native(root + "echomail/out/primary/");
  p.QwkPath = Native(root + "localqwk/");
  return p;
}

// The field tables: in file order, inside their records, apart from each
// other, each path field wide enough for its 80 characters.
TEST(RecordFields, FieldsLieInOrderInsideTheirRecords) {
  const struct {
    const char* file;
    const RecordFields& fields;
    size_t record_size;
  } tables[] = {
      {"zarvek.dat", ConfigRecordFields, ConfigRecordSize},
      {"mbases.dat", MsgBaseRecordFields, MsgBaseRecordSize},
      {"fbases.dat", FileBaseRecordFields, FileBaseRecordSize},
  };
  for (const auto& t : tables) {
    size_t end = 0;
    for (const RecordField& f : t.fields) {
      EXPECT_GE(f.Offset, end) << t.file << " " << f.Offset;
      if (f.Value == FieldValue::Path || f.Value == FieldValue::FileBasePath) {
        EXPECT_EQ(f.Width, 81u) << t.file << " " << f.Offset;
      }
      EXPECT_EQ(f.Path != nullptr, f.Value == FieldValue::Path) << t.file << " " << f.Offset;
      end = f.Offset + f.Width;
    }
    EXPECT_LE(end, t.record_size) << t.file;
  }
}

// Each field holds its value at its offset in the record layout (stated
// here, not taken from the table under test), and every byte outside the
// fields keeps what the record held.
TEST(ConfigRecord, WritesEveryFieldAndKeepsAllOtherBytes) {
  const TInstallPaths paths = SamplePaths("/z/");
  Bytes record = Pattern<Bytes>(ConfigRecordSize, 5);
  Bytes expected = record;
  PutField(expected, 0, ReleaseVersion);
  std::fill_n(expected.begin() + 9, 4, 0);
  PutField(expected, 17, paths.SystemPath.str());
  PutField(expected, 98, paths.DataPath.str());
  PutField(expected, 179, paths.LogsPath.str());
  PutField(expected, 260, paths.MsgsPath.str());
  PutField(expected, 341, paths.ThemePath.str());
  PutField(expected, 584, paths.SemaphorePath.str());
  PutField(expected, 665, paths.InboundPath.str());
  PutField(expected, 746, paths.UnsecurePath.str());
  PutField(expected, 827, paths.OutboundPath.str());
  expected[1247] = 0;
  PutField(expected, 4974, paths.QwkPath.str());
  PutField(expected, 5055, paths.QwkPath.str());
  UpdateConfigRecord(record.data(), paths);
  for (size_t i = 0; i < ConfigRecordSize; ++i) ASSERT_EQ(record[i], expected[i]) << "offset " << i;
}

TEST(ConfigRecord, PathsReadBackAreThoseWritten) {
  const TInstallPaths paths = SamplePaths("/z/");
  Bytes record = Pattern<Bytes>(ConfigRecordSize, 9);
  UpdateConfigRecord(record.data(), paths);
  TInstallPaths read;
  EXPECT_EQ(ReadConfigPaths(record.data(), &read), nullptr);
  for (const RecordField& f : ConfigRecordFields) {
    if (f.Value != FieldValue::Path) continue;
    EXPECT_EQ((read.*f.Path).str(), (paths.*f.Path).str()) << f.Offset;
  }
  // What the update never writes: a length byte beyond the field, an empty
  // path, a path without its final separator.
  for (const std::string& bad : {std::string("\x51"), std::string(1, '\0'), std::string("\x02/z")}) {
    Bytes spoilt = record;
    std::copy(bad.begin(), bad.end(), spoilt.begin() + 98);
    const RecordField* field = ReadConfigPaths(spoilt.data(), &read);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->Offset, 98u);
  }
}

TEST(ConfigRecord, ShorterTextKeepsTheOldCharactersAfterIt) {
  TInstallPaths paths = SamplePaths("/z/");
  Bytes record(ConfigRecordSize, 0);
  const std::string old_text = "c:\\a\\very\\long\\old\\system\\path\\";
  PutField(record, 17, old_text);
  UpdateConfigRecord(record.data(), paths);
  EXPECT_EQ(record[17], 3);
  EXPECT_EQ(std::string(record.begin() + 18, record.begin() + 21), Native("/z/"));
  EXPECT_EQ(std::string(record.begin() + 21, record.begin() + 18 + old_text.size()),
            old_text.substr(3));
}

TEST(MsgBaseRecord, WritesOnlyThePathAt179) {
  const TInstallPaths paths = SamplePaths("/z/");
  Bytes record = Pattern<Bytes>(MsgBaseRecordSize, 9);
  Bytes expected = record;
  PutField(expected, 179, paths.MsgsPath.str());
  UpdateMsgBaseRecord(record.data(), paths);
  EXPECT_EQ(record, expected);
}

TEST(FileBaseRecord, PathIsSystemFilesNameByName) {
  const std::string root = Native("/z/");
  const struct {
    std::string name;
    std::string path;  // what the field at 424 holds
  } cases[] = {
      {"uploads", root + "files" + PathSep + "uploads" + PathSep},
      {"", root + "files" + PathSep + PathSep},
      {"Mixed Case", root + "files" + PathSep + "Mixed Case" + PathSep},
      // Longer than the field: the first 80 characters, the closing separator lost.
      {std::string(90, 'n'), (root + "files" + PathSep + std::string(90, 'n')).substr(0, 80)},
      // The longest name the length byte allows, still read in full.
      {std::string(255, 'x'), (root + "files" + PathSep + std::string(255, 'x')).substr(0, 80)},
  };
  TInstallPaths paths = SamplePaths("/z/");
  for (const auto& c : cases) {
    Bytes record = Pattern<Bytes>(FileBaseRecordSize, 11);
    PutField(record, 124, c.name);
    Bytes expected = record;
    PutField(expected, 424, c.path);
    UpdateFileBaseRecord(record.data(), paths);
    EXPECT_EQ(record, expected) << "name of " << c.name.size() << " characters";
  }
}

TEST(FileBaseRecord, NameLengthByteCountsNotTheBytesAfterIt) {
  TInstallPaths paths = SamplePaths("/z/");
  Bytes record = Pattern<Bytes>(FileBaseRecordSize, 13);
  PutField(record, 124, "games");  // followed by pattern bytes, not spaces or zeros
  UpdateFileBaseRecord(record.data(), paths);
  const std::string want = Native("/z/files/games/");
  EXPECT_EQ(record[424], want.size());
  EXPECT_EQ(std::string(record.begin() + 425, record.begin() + 425 + want.size()), want);
}

// The whole update on files in a scratch directory.
class ConfigFiles : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    fs::create_directories(P("data"));
    InstallPaths = SamplePaths(dir_);
  }

  std::string Config() const { return P("zarvek.dat"); }
  std::string MsgBases() const { return P("data/mbases.dat"); }
  std::string FileBases() const { return P("data/fbases.dat"); }

  static void Write(const std::string& p, const Bytes& b) { Put(p, std::string(b.begin(), b.end())); }
  static Bytes Read(const std::string& p) {
    const std::string content = Get(p);
    return Bytes(content.begin(), content.end());
  }
  // Runs the plain-style update and returns what it printed. The capture
  // reads the output back in text mode on Windows, where a line then ends
  // in "\n" too; the line end itself is checked end to end.
  static std::string RunPlain() {
    ::testing::internal::CaptureStdout();
    PlainProgress progress;
    UpdateConfigData(ReleaseConfigCopies{}, progress);
    FinishOutput(0);  // the lines are held until then
    return ::testing::internal::GetCapturedStdout();
  }
  static std::string Unable(const std::string& p) { return "Unable to update: " + p + "\n"; }
};

TEST_F(ConfigFiles, EveryWholeRecordIsUpdatedAndAPartialTailKept) {
  Bytes config = Pattern<Bytes>(ConfigRecordSize + 100, 1);  // a longer file: only record one
  Bytes msgs = Pattern<Bytes>(1000, 2);                     // one record and 232 bytes
  Bytes files = Pattern<Bytes>(3 * FileBaseRecordSize + 639, 3);
  for (int i = 0; i < 3; ++i) PutField(files, i * FileBaseRecordSize + 124, "base" + std::to_string(i));
  Write(Config(), config);
  Write(MsgBases(), msgs);
  Write(FileBases(), files);

  EXPECT_EQ(RunPlain(), "");

  Bytes want_config = config;
  UpdateConfigRecord(want_config.data(), InstallPaths);
  EXPECT_EQ(Read(Config()), want_config);
  Bytes want_msgs = msgs;
  UpdateMsgBaseRecord(want_msgs.data(), InstallPaths);
  EXPECT_EQ(Read(MsgBases()), want_msgs);
  Bytes want_files = files;
  for (int i = 0; i < 3; ++i) UpdateFileBaseRecord(want_files.data() + i * FileBaseRecordSize, InstallPaths);
  EXPECT_EQ(Read(FileBases()), want_files);
  EXPECT_NE(want_msgs, msgs);
}

TEST_F(ConfigFiles, EmptyAndShortBaseFilesStayAsTheyAre) {
  Write(Config(), Pattern<Bytes>(ConfigRecordSize, 1));
  Write(MsgBases(), {});
  Write(FileBases(), Pattern<Bytes>(FileBaseRecordSize - 1, 4));
  EXPECT_EQ(RunPlain(), "");
  EXPECT_EQ(Read(MsgBases()), Bytes());
  EXPECT_EQ(Read(FileBases()), Pattern<Bytes>(FileBaseRecordSize - 1, 4));
}

TEST_F(ConfigFiles, ShortConfigIsLeftUntouchedAndReported) {
  for (size_t size : {size_t(0), size_t(100), ConfigRecordSize - 1}) {
    Write(Config(), Pattern<Bytes>(size, 6));
    Write(MsgBases(), Pattern<Bytes>(MsgBaseRecordSize, 7));
    Write(FileBases(), Pattern<Bytes>(FileBaseRecordSize, 8));
    EXPECT_EQ(RunPlain(), Unable(Config()));
    EXPECT_EQ(Read(Config()), Pattern<Bytes>(size, 6));
    // The run goes on with the other files.
    EXPECT_NE(Read(MsgBases()), Pattern<Bytes>(MsgBaseRecordSize, 7));
  }
}

TEST_F(ConfigFiles, MissingFilesAreReportedAndNeverCreated) {
  EXPECT_EQ(RunPlain(), Unable(Config()) + Unable(MsgBases()) + Unable(FileBases()));
  EXPECT_FALSE(fs::exists(Config()));
  EXPECT_FALSE(fs::exists(MsgBases()));
  EXPECT_FALSE(fs::exists(FileBases()));
}

TEST_F(ConfigFiles, ADirectoryInPlaceOfAFileIsReported) {
  Write(Config(), Pattern<Bytes>(ConfigRecordSize, 1));
  fs::create_directory(MsgBases());
  Write(FileBases(), Pattern<Bytes>(FileBaseRecordSize, 8));
  EXPECT_EQ(RunPlain(), Unable(MsgBases()));
  EXPECT_TRUE(fs::is_directory(MsgBases()));
}

// The release's copies replace the installation's files configured; one that
// cannot be configured (a short zarvek.dat) leaves the installation's own.
TEST_F(ConfigFiles, ReleaseCopiesReplaceTheFilesConfiguredOrLeaveThemAlone) {
  const Bytes own = Pattern<Bytes>(ConfigRecordSize, 9);
  Write(Config(), own);
  Write(MsgBases(), Pattern<Bytes>(10, 9));  // no fbases.dat yet: a new file
  ReleaseConfigCopies release;
  release.Content = {Pattern<Bytes>(100, 1), Pattern<Bytes>(MsgBaseRecordSize, 2),
                     Pattern<Bytes>(FileBaseRecordSize, 3)};
  ::testing::internal::CaptureStdout();
  PlainProgress progress;
  UpdateConfigData(release, progress);
  FinishOutput(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), Unable(Config()));
  EXPECT_EQ(Read(Config()), own);
  Bytes msgs = *release.Content[1], files = *release.Content[2];
  UpdateMsgBaseRecord(msgs.data(), InstallPaths);
  UpdateFileBaseRecord(files.data(), InstallPaths);
  EXPECT_EQ(Read(MsgBases()), msgs);
  EXPECT_EQ(Read(FileBases()), files);
}

}  // namespace

namespace {

// The version field alone: read back as set, every other byte kept.
TEST(ConfigRecord, VersionFieldIsSetAloneAndReadBack) {
  std::vector<uint8_t> record(ConfigRecordSize, 0x5a);
  SetConfigVersion(record.data(), "1.12 A48");
  EXPECT_EQ(ConfigVersion(record.data()), "1.12 A48");
  SetConfigVersion(record.data(), "2");
  EXPECT_EQ(ConfigVersion(record.data()), "2");
  EXPECT_EQ(record[0], 1);
  for (size_t i = 9; i < record.size(); ++i) ASSERT_EQ(record[i], 0x5a) << "byte " << i;
  // A length byte beyond the field reads the whole field.
  record[0] = 200;
  EXPECT_EQ(ConfigVersion(record.data()).size(), 8u);
}

}  // namespace
