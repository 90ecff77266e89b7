#include "install/config_update.h"

#include <cstring>
#include <vector>

#include "install/screen_style.h"
#include "platform/file_system.h"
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

// Rewrites the whole records of `path` in place with `update` (only the
// first when `first_only`); a partial record at the end is left alone. False
// when the file cannot be opened for reading and writing, holds no whole
// record although one is required, or a record cannot be read or written.
bool UpdateRecords(const ShortString& path, size_t record_size, bool first_only,
                   void (*update)(uint8_t*, const TInstallPaths&)) {
  platform::File file;
  if (!file.OpenReadWrite(path.str())) return false;
  const int64_t size = file.Size();
  if (size < 0) return false;
  int64_t count = size / static_cast<int64_t>(record_size);
  if (first_only) {
    if (count == 0) return false;
    count = 1;
  }
  std::vector<uint8_t> record(record_size);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t offset = i * static_cast<int64_t>(record_size);
    if (!file.Seek(offset, 0) || file.Read(record.data(), record_size) != int64_t(record_size))
      return false;
    update(record.data(), InstallPaths);
    if (!file.Seek(offset, 0) || file.Write(record.data(), record_size) != int64_t(record_size))
      return false;
  }
  return file.Close();
}

void ReportUnableToUpdate(const ShortString& path, bool Plain) {
  const ShortString message = ShortString("Unable to update: ") + path;
  if (!Plain)
    ShowNotice(NoticeRow, message);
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
  if (!Plain) ShowStatusLine(ConfigStatusRow, ConfigStatusText);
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
      ReportUnableToUpdate(t.path, Plain);
  }
}
