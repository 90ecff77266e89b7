#include "engine/config_update.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "engine/fresh_tree.h"
#include "engine/placement.h"
#include "engine/run_record.h"
#include "platform/sha256.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/strings.h"

namespace {

// A string[N] field: the length byte and the text; the bytes after the
// text keep the old characters.
template <size_t N>
void PutString(uint8_t* record, size_t offset, const PString<N>& value) {
  record[offset] = static_cast<uint8_t>(value.size());
  std::memcpy(record + offset + 1, value.data(), value.size());
}

// The content of the installation's own file at `path`, or why it cannot
// be read.
std::string ReadWhole(const ShortString& path, std::vector<uint8_t>* content) {
  platform::File file;
  int error = 0;
  if (!file.OpenRead(path.str(), &error)) return platform::ErrorText(error);
  std::string text;
  if (std::string reason = ReadWholeFile(file, &text); !reason.empty()) return reason;
  content->assign(text.begin(), text.end());
  return std::string();
}

// Rewrites the whole records of `content` for `f` (only the first when the
// file has one); a partial record at the end stays as it is. The result
// replaces the file in one step, so a failure or a kill leaves it wholly old
// or wholly new. Returns "" (with a line on standard error when the new file
// is in place but may not survive a power cut), or why the file was left as
// it was: it holds no whole record although one is required, or cannot be
// replaced (not writable for this user). The installation's own file
// (`in_place`) without a whole record has nothing to change and stays.
// *written is given the size and checksum of the file published.
std::string ConfigureAndPublish(const ConfigFile& f, std::vector<uint8_t> content, bool in_place,
                                std::optional<SumLine>* written) {
  const int64_t size = static_cast<int64_t>(content.size());
  int64_t count = size / static_cast<int64_t>(f.RecordSize);
  if (f.FirstOnly) {
    if (count == 0) return "shorter than its " + std::to_string(f.RecordSize) + "-byte record";
    count = 1;
  }
  if (count == 0 && in_place) return std::string();
  for (int64_t i = 0; i < count; ++i) f.Update(content.data() + i * static_cast<int64_t>(f.RecordSize), InstallPaths);
  if (std::string reason = PublishContent(f.Path.str(), content.data(), content.size()); !reason.empty())
    return reason;
  // A digest the library failed to give leaves the file out of the record.
  SumLine line;
  line.Size = size;
  if (platform::Sha256Of(content.data(), content.size(), &line.Digest)) *written = line;
  return std::string();
}

constexpr RecordField kConfigFields[] = {
    {0, 9, FieldValue::Version, nullptr},
    {9, 4, FieldValue::Zero, nullptr},
    {17, 81, FieldValue::Path, &TInstallPaths::SystemPath},
    {98, 81, FieldValue::Path, &TInstallPaths::DataPath},
    {179, 81, FieldValue::Path, &TInstallPaths::LogsPath},
    {260, 81, FieldValue::Path, &TInstallPaths::MsgsPath},
    {341, 81, FieldValue::Path, &TInstallPaths::ThemePath},
    {584, 81, FieldValue::Path, &TInstallPaths::SemaphorePath},
    {665, 81, FieldValue::Path, &TInstallPaths::InboundPath},
    {746, 81, FieldValue::Path, &TInstallPaths::UnsecurePath},
    {827, 81, FieldValue::Path, &TInstallPaths::OutboundPath},
    {1247, 1, FieldValue::Zero, nullptr},
    {4974, 81, FieldValue::Path, &TInstallPaths::QwkPath},
    {5055, 81, FieldValue::Path, &TInstallPaths::QwkPath},
};
constexpr RecordField kMsgBaseFields[] = {
    {179, 81, FieldValue::Path, &TInstallPaths::MsgsPath},
};
constexpr RecordField kFileBaseFields[] = {
    {424, 81, FieldValue::FileBasePath, nullptr},
};

void UpdateFields(uint8_t* record, const RecordFields& fields, const TInstallPaths& paths) {
  for (const RecordField& f : fields) {
    switch (f.Value) {
      case FieldValue::Version:
        PutString(record, f.Offset, PString<8>(ReleaseVersion));
        break;
      case FieldValue::Zero:
        std::memset(record + f.Offset, 0, f.Width);
        break;
      case FieldValue::Path:
        PutString(record, f.Offset, paths.*f.Path);
        break;
      case FieldValue::FileBasePath: {
        const ShortString name(reinterpret_cast<const char*>(record + FileBaseNameOffset + 1),
                               record[FileBaseNameOffset]);
        ShortString path = paths.SystemPath;
        path += "files";
        path += PathSep;
        path += name;
        path += PathSep;
        PutString(record, f.Offset, Path80(path));
        break;
      }
    }
  }
}

}  // namespace

std::string ConfigVersion(const uint8_t* record) {
  const RecordField& field = kConfigFields[0];
  const size_t length = std::min<size_t>(record[field.Offset], field.Width - 1);
  return std::string(reinterpret_cast<const char*>(record + field.Offset + 1), length);
}

void SetConfigVersion(uint8_t* record, const std::string& version) {
  PutString(record, kConfigFields[0].Offset, PString<8>(version));
}

const RecordFields ConfigRecordFields{kConfigFields, std::size(kConfigFields)};
const RecordFields MsgBaseRecordFields{kMsgBaseFields, std::size(kMsgBaseFields)};
const RecordFields FileBaseRecordFields{kFileBaseFields, std::size(kFileBaseFields)};

void UpdateConfigRecord(uint8_t* record, const TInstallPaths& paths) {
  UpdateFields(record, ConfigRecordFields, paths);
}

void UpdateMsgBaseRecord(uint8_t* record, const TInstallPaths& paths) {
  UpdateFields(record, MsgBaseRecordFields, paths);
}

void UpdateFileBaseRecord(uint8_t* record, const TInstallPaths& paths) {
  UpdateFields(record, FileBaseRecordFields, paths);
}

std::array<ConfigFile, ConfigFileCount> ConfigFileTable() {
  return {{
      {ShortString(PlaceOnDisk(ConfigFilePlaces[0])), ConfigRecordSize, true, UpdateConfigRecord},
      {ShortString(PlaceOnDisk(ConfigFilePlaces[1])), MsgBaseRecordSize, false, UpdateMsgBaseRecord},
      {ShortString(PlaceOnDisk(ConfigFilePlaces[2])), FileBaseRecordSize, false, UpdateFileBaseRecord},
  }};
}

const RecordField* ReadConfigPaths(const uint8_t* record, TInstallPaths* paths) {
  for (const RecordField& f : ConfigRecordFields) {
    if (f.Value != FieldValue::Path) continue;
    const uint8_t length = record[f.Offset];
    if (length > f.Width - 1) return &f;
    const ShortString path(reinterpret_cast<const char*>(record + f.Offset + 1), length);
    if (!EndsWithSeparator(path.str())) return &f;
    paths->*f.Path = path;
  }
  return nullptr;
}

namespace {

// Whether `path` ends with the file name of the configuration file at
// `place`, as the file system compares names: what every configuration
// file's path does, told before the table is made (most paths are none).
bool EndsWithNameOf(std::string_view path, const char* place) {
  const char* name = std::strrchr(place, '/') + 1;
  const size_t length = std::strlen(name);
  if (path.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    const char a = path[path.size() - length + i], b = name[i];
    if (a != b && !(platform::kWindows && LoCase(a) == b)) return false;
  }
  return true;
}

}  // namespace

int ConfigFileIndex(const ShortString& target) {
  // Asked for every entry of an installation: the name is looked at where
  // it is, with no copy of the path.
  const std::string_view text(target.data(), target.size());
  bool named = false;
  for (const char* place : ConfigFilePlaces) named = named || EndsWithNameOf(text, place);
  if (!named) return -1;
  const auto table = ConfigFileTable();
  for (int i = 0; i < ConfigFileCount; ++i) {
    const ShortString& path = table[static_cast<size_t>(i)].Path;
    if (platform::kWindows ? LowerStr(path) == LowerStr(target) : path == target) return i;
  }
  return -1;
}

void UpdateConfigData(const ReleaseConfigCopies& release, InstallProgress& progress, RunRecord* record) {
  const auto table = ConfigFileTable();
  for (size_t i = 0; i < table.size(); ++i) {
    const ConfigFile& f = table[i];
    // Read and written where the tree is built; named where it is to be.
    ConfigFile written_at = f;
    written_at.Path = ShortString(WrittenPath(f.Path.str()));
    const bool in_place = !release.Content[i];
    std::vector<uint8_t> content;
    std::string reason;
    if (in_place)
      reason = ReadWhole(written_at.Path, &content);
    else
      content = *release.Content[i];
    std::optional<SumLine> written;
    if (reason.empty()) reason = ConfigureAndPublish(written_at, std::move(content), in_place, &written);
    if (!reason.empty()) progress.Notice({ShortString("Unable to update: ") + f.Path, f.Path.str(), reason});
    if (written && record != nullptr) record->Set(ConfigFilePlaces[i], written->Digest, written->Size);
  }
}
