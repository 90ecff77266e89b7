// install replace <dir>: refreshes the program files and prompts.dat of an
// existing installation from the archive; nothing else is touched but the
// installation's record (install.sum), whose lines of the files written
// are updated.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/install_engine.h"
#include "engine/owner_identity.h"
#include "engine/record_file.h"
#include "modes/entry_report.h"
#include "modes/modes.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

// zarvek.dat: the first 503 bytes hold the data directory as a string[80]
// at offset 98.
constexpr size_t kConfigPrefix = 503;
constexpr size_t kDataPathOffset = 98;

// The installation's data directory, or empty (the current directory) when
// zarvek.dat is missing, short, damaged or names no existing directory.
ShortString ReadDataPath(const ShortString& root) {
  platform::File config;
  if (!config.OpenRead((root + "zarvek.dat").str())) return ShortString();
  uint8_t bytes[kConfigPrefix];
  if (config.Read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return ShortString();
  const uint8_t length = bytes[kDataPathOffset];
  if (length > 80) return ShortString();  // a length byte beyond its field: damaged
  const ShortString path(reinterpret_cast<const char*>(bytes + kDataPathOffset + 1), length);
  return IsDirectory(path) ? path : ShortString();
}

}  // namespace

void ReplaceMode(const ShortString& RootDir) {
  const ShortString root = NormalizeDirPath(RootDir.str());
  WriteLine();
  WriteLine("Searching \"" + root.str() + "\" for files to replace...");
  WriteLine();
  if (!IsDirectory(root)) {
    WriteLine("Directory does not exist");
    return;
  }
  const ShortString data_dir = ReadDataPath(root);
  // A damaged or unreadable archive replaces nothing: a system must not
  // run programs of two releases.
  PackageArchive archive;
  ReleaseChecksums sums;
  if (const ArchiveFailure failure = OpenRelease(archive, &sums)) {
    ReportFailure(ArchiveRefusal(failure, "Unable to open install_data.zrv"));
    if (failure.kind != ArchiveFailure::Kind::CannotOpen) FinishWalk(archive);
    return;
  }
  std::vector<OwnedPlace> places = {{root.str(), true}, {root.str() + "zarvek.dat", false}};
  if (!data_dir.empty()) places.push_back({data_dir.str(), true});
  if (const StepResult refused = WorkAsOwner(places)) {
    ReportFailure(*refused);
    return;
  }
  // A record that cannot be read could not be kept true: nothing is replaced.
  std::optional<SumList> recorded;
  const std::string record_path = root.str() + InstallRecordName;
  if (const std::string reason = ReadRecordFile(root.str(), &recorded); !reason.empty()) {
    ReportFailure({ShortString("Unable to read: ") + record_path, record_path, reason});
    return;
  }

  std::optional<RecordLines> record;
  if (recorded) record.emplace(std::move(*recorded));
  bool wrote = false;
  while (archive.FindNextEntry()) {
    // Names compare byte for byte: ZVD.EXE is not a program file.
    const std::string name = archive.CurrentEntry().Name.str();
    ShortString target;
    std::string place;
    if (name == PromptFileName) {
      target = data_dir;
      // No data directory: the working directory takes it, out of the record.
      if (!data_dir.empty()) place = "data/" + name;
    } else if (IsProgramFile(name)) {
      target = root;
      place = "system/" + name;
    } else {
      archive.SkipEntryData();
      continue;
    }
    const SumLine* sum = sums.Find(archive.CurrentEntryIndex());
    if (!ExtractReported(archive, "Replacing", target) || !record || place.empty()) continue;
    wrote = true;
    // A file the release gives no checksum for is no longer known.
    if (sum != nullptr)
      record->Set(place, sum->Digest, sum->Size);
    else
      record->Erase(place);
  }
  if (wrote) {
    const std::string reason = PublishRecordFile(root.str(), record->list());
    if (!reason.empty()) ReportFailure({ShortString("Unable to write: ") + record_path, record_path, reason});
  }
  FinishWalk(archive);
}
