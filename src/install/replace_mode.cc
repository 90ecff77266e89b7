// install replace <dir>: refreshes the program files and prompts.dat of an
// existing installation from the archive; nothing else is touched.
#include <cstdint>

#include "install/entry_report.h"
#include "install/install_engine.h"
#include "install/modes.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

// Base names of the program files; each is replaced as name + ".exe".
const char* const ReplacePrograms[9] = {"zvd",      "zutil",   "zarvek", "nodemon", "zmigrate",
                                        "netpoll", "pktpoll", "zsc",    "zide"};
const char kPromptFile[] = "prompts.dat";

// zarvek.dat: the first 503 bytes hold the data directory as a string[80]
// at offset 98.
constexpr size_t kConfigPrefix = 503;
constexpr size_t kDataPathOffset = 98;

bool IsProgramFile(const std::string& name) {
  for (const char* base : ReplacePrograms)
    if (name == std::string(base) + ".exe") return true;
  return false;
}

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
  if (const ArchiveFailure failure = OpenRelease(archive)) {
    ReportFailure(ArchiveRefusal(failure, "Unable to open install_data.zrv"));
    if (failure.kind != ArchiveFailure::Kind::CannotOpen) FinishWalk(archive);
    return;
  }

  while (archive.FindNextEntry()) {
    // Names compare byte for byte: ZVD.EXE is not a program file.
    const std::string name = archive.CurrentEntry().Name.str();
    ShortString target;
    if (name == kPromptFile) {
      target = data_dir;
    } else if (IsProgramFile(name)) {
      target = root;
    } else {
      archive.SkipEntryData();
      continue;
    }
    ExtractReported(archive, "Replacing", target);
  }
  FinishWalk(archive);
}
