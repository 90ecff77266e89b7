#include "install/config_update.h"

#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "support/files.h"
#include "support/plain_output.h"

namespace {

// A string[N] field: the length byte and the text; the bytes after the
// text keep the old characters.
template <size_t N>
void PutString(uint8_t* record, size_t offset, const PString<N>& value) {
  record[offset] = static_cast<uint8_t>(value.size());
  std::memcpy(record + offset + 1, value.data(), value.size());
}

void PutInt32(uint8_t* record, size_t offset, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rewrites the whole records of `path` with `update` (only the first when
// `first_only`); a partial record at the end is copied as it is. The new
// content replaces the file in one step, so a failure or a kill leaves it
// wholly old or wholly new. False when the file cannot be read, holds no
// whole record although one is required, or cannot be replaced (missing, or
// not writable for this user).
bool UpdateRecords(const ShortString& path, size_t record_size, bool first_only,
                   void (*update)(uint8_t*, const TInstallPaths&)) {
  platform::File file;
  if (!file.OpenRead(path.str())) return false;
  const int64_t size = file.Size();
  if (size < 0) return false;
  std::vector<uint8_t> content(static_cast<size_t>(size));
  if (file.Read(content.data(), content.size()) != size) return false;
  file.Close();
  int64_t count = size / static_cast<int64_t>(record_size);
  if (first_only) {
    if (count == 0) return false;
    count = 1;
  }
  if (count == 0) return true;  // no whole record: nothing to write
  for (int64_t i = 0; i < count; ++i) update(content.data() + i * static_cast<int64_t>(record_size), InstallPaths);
  platform::NewFile fresh;
  if (!fresh.Create(FileDirectory(path.str()))) return false;
  if (fresh.file().Write(content.data(), content.size()) != size) return false;
  return fresh.Publish(path.str()) == 0;
}

void ReportUnableToUpdate(const ShortString& path, bool Plain, ScreenReporter* reporter) {
  const ShortString message = ShortString("Unable to update: ") + path;
  if (!Plain && reporter)
    reporter->Notice(NoticeRow, message);
  else
    WriteLine(message);
}

}  // namespace

void UpdateConfigRecord(uint8_t* record, const TInstallPaths& paths) {
  PutString(record, 0, PString<8>(ReleaseVersion));
  PutInt32(record, 9, 0);
  PutString(record, 17, paths.SystemPath);
  PutString(record, 98, paths.DataPath);
  PutString(record, 179, paths.LogsPath);
  PutString(record, 260, paths.MsgsPath);
  PutString(record, 341, paths.ThemePath);
  PutString(record, 584, paths.SemaphorePath);
  PutString(record, 665, paths.InboundPath);
  PutString(record, 746, paths.UnsecurePath);
  PutString(record, 827, paths.OutboundPath);
  record[1247] = 0;
  PutString(record, 4974, paths.QwkPath);
  PutString(record, 5055, paths.QwkPath);
}

void UpdateMsgBaseRecord(uint8_t* record, const TInstallPaths& paths) {
  PutString(record, MsgBasePathOffset, paths.MsgsPath);
}

void UpdateFileBaseRecord(uint8_t* record, const TInstallPaths& paths) {
  const ShortString name(reinterpret_cast<const char*>(record + FileBaseNameOffset + 1),
                         record[FileBaseNameOffset]);
  ShortString path = paths.SystemPath;
  path += "files";
  path += PathSep;
  path += name;
  path += PathSep;
  PutString(record, FileBasePathOffset, Path80(path));
}

void UpdateConfigData(bool Plain) {
  ScreenReporter* reporter = CurrentScreenReporter();
  if (!Plain && reporter) reporter->StatusLine(ConfigStatusRow, ConfigStatusText);
  struct Target {
    ShortString path;
    size_t record_size;
    bool first_only;
    void (*update)(uint8_t*, const TInstallPaths&);
  };
  const Target targets[] = {
      {ShortString(InstallPaths.SystemPath) + "zarvek.dat", ConfigRecordSize, true,
       UpdateConfigRecord},
      {ShortString(InstallPaths.DataPath) + "mbases.dat", MsgBaseRecordSize, false,
       UpdateMsgBaseRecord},
      {ShortString(InstallPaths.DataPath) + "fbases.dat", FileBaseRecordSize, false,
       UpdateFileBaseRecord},
  };
  for (const Target& t : targets) {
    if (!UpdateRecords(t.path, t.record_size, t.first_only, t.update))
      ReportUnableToUpdate(t.path, Plain, reporter);
  }
}
