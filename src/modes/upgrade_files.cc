#include "modes/upgrade_files.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "engine/config_update.h"
#include "engine/installation.h"
#include "engine/placement.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

// A file of the release waits here, written and flushed, beside the file
// it becomes. A run killed before it took its name leaves it; the next run
// writes it again, or removes it where nothing is to be written.
constexpr const char* kStagedSuffix = ".upgrading";
constexpr const char* kZarvekDatPlace = "system/zarvek.dat";

StepFailure Failure(const std::string& path, const std::string& reason) {
  return {ShortString("Unable to upgrade ") + path, path, reason};
}

// Whether anything stands at `place`: "" and *taken, or why that cannot be told.
std::string Occupied(const platform::Place& place, bool* taken) {
  platform::File file;
  std::string reason;
  const Found found = OpenInstalled(place, &file, &reason);
  *taken = found != Found::Missing;
  return found == Found::Unreadable ? reason : std::string();
}

// The whole content of the file at `place`: "" or why it cannot be read.
std::string ReadWholeFile(const platform::Place& place, std::string* bytes) {
  platform::File file;
  int error = 0;
  if (!file.OpenRead(place, &error)) return platform::ErrorText(error);
  const int64_t size = file.Size(&error);
  if (size < 0) return platform::ErrorText(error);
  bytes->assign(static_cast<size_t>(size), '\0');
  const int64_t got = file.Read(bytes->data(), bytes->size(), &error);
  if (got < 0) return platform::ErrorText(error);
  if (got != size) return "the file ended before its size (it changed while read)";
  return std::string();
}

}  // namespace

// Where the bytes of a file to stage come from.
class UpgradeSource {
 public:
  virtual ~UpgradeSource() = default;
  // Hands the data to `take` piece by piece: "" or why it could not be read.
  virtual std::string Read(const std::function<bool(const char*, size_t)>& take) = 0;
  // Passes the data over unread.
  virtual void Skip() = 0;
};

namespace {

class EntrySource : public UpgradeSource {
 public:
  explicit EntrySource(PackageArchive& archive) : archive_(archive) {}
  std::string Read(const std::function<bool(const char*, size_t)>& take) override {
    const ArchiveFailure failure = archive_.ReadEntryData(take);
    return failure ? std::string(ArchiveFileName) + ": " + failure.reason : std::string();
  }
  void Skip() override { archive_.SkipEntryData(); }

 private:
  PackageArchive& archive_;
};

// A release note in the working directory, open.
class NoteSource : public UpgradeSource {
 public:
  NoteSource(platform::File& file, std::string name) : file_(file), name_(std::move(name)) {}
  std::string Read(const std::function<bool(const char*, size_t)>& take) override {
    char buffer[16384];
    for (;;) {
      int error = 0;
      const int64_t got = file_.Read(buffer, sizeof buffer, &error);
      if (got < 0) return name_ + ": " + platform::ErrorText(error);
      if (got == 0) return std::string();
      if (!take(buffer, static_cast<size_t>(got))) return std::string();
    }
  }
  void Skip() override {}

 private:
  platform::File& file_;
  std::string name_;
};

// Writes the source's data into a new file beside `target` and sends it to
// the disk; its bytes go to `hash` too when given. "" or why not.
std::string WriteData(UpgradeSource& source, const platform::Place& target, platform::NewFile* file,
                      platform::Sha256* hash) {
  int error = 0;
  if (!file->CreateFor(target, &error)) return platform::ErrorText(error);
  const std::string failure = source.Read([&](const char* data, size_t count) {
    if (hash != nullptr) hash->Update(data, count);
    if (file->file().Write(data, count) == static_cast<int64_t>(count)) return true;
    error = platform::LastError() != 0 ? platform::LastError() : platform::NoRoomError();
    return false;
  });
  if (!failure.empty()) return failure;
  if (error == 0) error = file->file().Sync();
  return error == 0 ? std::string() : platform::ErrorText(error);
}

// What stands at `place`, and its digest when it is a file: "" or why it
// cannot be read (a directory, a FIFO or a device where the file belongs
// is refused), hashed through `buffer`.
std::string Examine(const platform::Place& place, std::vector<char>& buffer, Installed* found,
                    platform::Sha256Digest* digest) {
  platform::File file;
  std::string reason;
  switch (OpenInstalled(place, &file, &reason)) {
    case Found::Missing: *found = Installed::Missing; return std::string();
    case Found::File: *found = Installed::File; return HashOpenFile(file, buffer, digest);
    default: return reason;
  }
}

}  // namespace

// A file the upgrade writes, or (LeftOut) only tells of.
struct UpgradeFiles::StagedFile {
  UpgradeAction action;
  platform::Place target;                      // the installed file
  std::optional<platform::Place> destination;  // where the release's bytes go: target, or a copy beside it
  std::optional<platform::Place> old_copy;     // Replace: where the operator's file goes
  bool version_field = false;
  platform::Place Staged() const { return target.Suffixed(kStagedSuffix); }
};

UpgradeFiles::UpgradeFiles(const UpgradeInputs& inputs) : in_(inputs), next_(SumList{inputs.version, {}}) {
  next_.Reserve(in_.sums->Lines.size());
  if (in_.recorded != nullptr)
    for (const SumLine& line : in_.recorded->Lines) recorded_at_.emplace(line.Path, &line);
  if (in_.under_way != nullptr)
    for (const SumLine& line : in_.under_way->Lines) under_way_at_.emplace(line.Path, &line);
}

UpgradeFiles::~UpgradeFiles() = default;

const SumLine* UpgradeFiles::Recorded(const std::string& place) const {
  const auto at = recorded_at_.find(place);
  return at == recorded_at_.end() ? nullptr : at->second;
}

// Whether the file at `path` is a copy an upgrade wrote at `place` and
// still holds what was written (the record's line or the interrupted
// upgrade's tells), or holds `release`'s bytes already: nothing of the
// operator's is in it.
bool UpgradeFiles::IsOurCopy(const std::string& place, const platform::Place& path,
                             const platform::Sha256Digest* release) {
  if (CopiedPlace(place).empty()) return false;
  const SumLine* lines[] = {Recorded(place), nullptr};
  if (const auto at = under_way_at_.find(place); at != under_way_at_.end()) lines[1] = at->second;
  if (lines[0] == nullptr && lines[1] == nullptr && release == nullptr) return false;
  Installed found;
  platform::Sha256Digest digest{};
  if (!Examine(path, hash_buffer_, &found, &digest).empty() || found != Installed::File) return false;
  return (release != nullptr && *release == digest) ||
         std::any_of(std::begin(lines), std::end(lines),
                     [&](const SumLine* line) { return line != nullptr && line->Digest == digest; });
}

// The copies of a record still as written stay in the next one, after
// the lines of this run's files (a copy written again has its line there).
void UpgradeFiles::CarryCopies(const SumList* list) {
  if (list == nullptr) return;
  for (const SumLine& line : list->Lines) {
    const platform::Place path = PlacePath(line.Path).FilePlace();
    if (taken_.count(path.Joined()) == 0 && IsOurCopy(line.Path, path)) next_.Set(line.Path, line.Digest, line.Size);
  }
}

StepResult UpgradeFiles::Stage(PackageArchive& archive) {
  while (archive.FindNextEntry()) {
    const int group = FileGroupIndex(archive.CurrentEntry().Group);
    if (group < 0) {
      archive.SkipEntryData();
      continue;
    }
    if (StepResult failure = StageEntry(archive, group)) return failure;
  }
  const ArchiveFailure end = archive.WalkEnd();
  if (end) return Failure(ArchiveFileName, end.reason);
  if (StepResult failure = StageNotes()) return failure;
  if (StepResult failure = StageVersionField()) return failure;
  CarryCopies(in_.recorded);
  CarryCopies(in_.under_way);
  return std::nullopt;
}

StepResult UpgradeFiles::StageEntry(PackageArchive& archive, int group) {
  const EntryHeader& entry = archive.CurrentEntry();
  const Placement placement = PlaceEntry(group, entry.Name.str());
  const std::string target = placement.Path();
  const std::string place = placement.Place();
  const platform::Place target_place = placement.FilePlace();
  // A name the installer refuses is never written; one given twice, once.
  if (const std::string refused = UnsafeEntryName(entry.Name); !refused.empty())
    return Failure(MaskControls(target), "a name this system does not allow: " + refused);
  if (!released_.insert(place).second) {
    archive.SkipEntryData();
    return std::nullopt;
  }
  if (placement.IsConfig()) {
    // The operator's: the release's migration program and upgrade.txt
    // are for them. Their lines say what the installer wrote.
    archive.SkipEntryData();
    if (const SumLine* line = Recorded(place)) next_.Set(place, line->Digest, line->Size);
    return std::nullopt;
  }
  EntrySource source(archive);
  const FileKind kind = placement.Refreshed ? FileKind::AlwaysReplaced : FileKind::Release;
  return StageFile(target_place, place, kind, in_.sums->Find(archive.CurrentEntryIndex()), entry.Size, source);
}

StepResult UpgradeFiles::StageFile(const platform::Place& target_place, const std::string& place, FileKind kind,
                                   const EntrySum* sum, int64_t size, UpgradeSource& source) {
  const std::string target = target_place.Joined();
  Installed found;
  platform::Sha256Digest installed{};
  if (const std::string reason = Examine(target_place, hash_buffer_, &found, &installed); !reason.empty())
    return Failure(target, reason);
  // A missing file's directory is made only where a file is written there
  // (a deleted file left out makes none), and remembered.
  const auto make_directory = [&]() -> StepResult {
    return found == Installed::Missing ? MakeDirectories(DirectoryPart(target)) : std::nullopt;
  };

  // The release's checksum: from its release.sum, or from the data itself.
  platform::NewFile fresh;
  platform::Sha256Digest release{};
  if (sum != nullptr) {
    release = sum->Digest;
  } else {
    if (StepResult failure = make_directory()) return failure;
    platform::Sha256 hash;
    if (const std::string reason = WriteData(source, target_place, &fresh, &hash); !reason.empty())
      return Failure(target, reason);
    if (!hash.Finish(&release)) return Failure(target, "its SHA-256 could not be computed");
  }
  next_.Set(place, release, size);

  const SumLine* recorded = Recorded(place);
  StagedFile file{DecideUpgrade(found, installed, recorded != nullptr ? &recorded->Digest : nullptr, release,
                                kind == FileKind::AlwaysReplaced),
                  target_place, target_place, std::nullopt};
  // A note with no line was copied before notes had lines: most likely the
  // old release's, so it is brought up to the release, kept beside as well.
  if (kind == FileKind::Note && recorded == nullptr && file.action == UpgradeAction::Keep &&
      found == Installed::File)
    file.action = UpgradeAction::Replace;
  if (file.action == UpgradeAction::Unchanged || file.action == UpgradeAction::LeftOut) {
    if (fresh.file().IsOpen())
      fresh.Discard();  // its data read for the checksum
    else
      source.Skip();
    platform::RemoveFile(file.Staged());  // a stopped run's
    if (file.action == UpgradeAction::Unchanged) {
      ++unchanged_;
    } else {
      file.destination.reset();
      staged_.push_back(file);
    }
    return std::nullopt;
  }
  if (StepResult failure = ChooseNames(&file, place, release, size)) return failure;
  if (!fresh.file().IsOpen()) {
    if (StepResult failure = make_directory()) return failure;
    if (const std::string reason = WriteData(source, target_place, &fresh, nullptr); !reason.empty())
      return Failure(target, reason);
  }
  if (StepResult failure = PublishStaged(fresh, file)) return failure;
  staged_.push_back(file);
  return std::nullopt;
}

// The staged file takes the owner and bits of the file it replaces before
// it has a name, so that nothing is changed through a name. Its name needs
// no flush of its own: the directory is flushed after the renames, before
// the record.
StepResult UpgradeFiles::PublishStaged(platform::NewFile& fresh, const StagedFile& file) {
  const platform::Place& lender = *file.destination;
  if (const int error = fresh.TakeAfter(lender)) return Failure(lender.Joined(), PublishErrorText(error));
  if (const int error = fresh.Publish(file.Staged())) return Failure(file.Staged().Joined(), PublishErrorText(error));
  return std::nullopt;
}

// The free name beside a file for the release's copy (Keep, CopyBeside)
// or the operator's (Replace): the first of <name><suffix>, <name><suffix>2
// ... that nothing stands at; for the release's copy also one that is still
// the copy an upgrade wrote there. The release's copy gets its line.
StepResult UpgradeFiles::ChooseNames(StagedFile* file, const std::string& place,
                                     const platform::Sha256Digest& release, int64_t size) {
  const bool release_copy = file->action == UpgradeAction::Keep || file->action == UpgradeAction::CopyBeside;
  if (!release_copy && file->action != UpgradeAction::Replace) return std::nullopt;
  const std::string suffix = release_copy ? ReleaseCopySuffix : OperatorCopySuffix;
  for (int n = 1; n <= CopyNamesTried; ++n) {
    const std::string tail = suffix + (n > 1 ? std::to_string(n) : std::string());
    const platform::Place path = file->target.Suffixed(tail.c_str());
    if (taken_.count(path.Joined()) > 0) continue;
    bool taken = true;
    if (const std::string reason = Occupied(path, &taken); !reason.empty()) return Failure(path.Joined(), reason);
    if (taken && !(release_copy && IsOurCopy(place + tail, path, &release))) continue;
    taken_.insert(path.Joined());
    if (!release_copy) {
      file->old_copy = path;
      return std::nullopt;
    }
    file->destination = path;
    // The copy's line is what keeps it the upgrade's. A place the record
    // cannot hold leaves the copy unrecorded: the operator's from then on.
    if (RecordPlaceProblem(place + tail).empty()) next_.Set(place + tail, release, size);
    return std::nullopt;
  }
  return Failure(file->target.Joined(), "every name for a copy beside it is taken (" + suffix + " to " + suffix +
                                   std::to_string(CopyNamesTried) + ")");
}

// The release notes of the working directory become the installation's
// copies in docs, decided as every other file.
StepResult UpgradeFiles::StageNotes() {
  for (size_t i = 0; i < std::size(ReleaseNotes); ++i) {
    const char* note = ReleaseNotes[i];
    platform::File& file = in_.notes->files[i];
    if (!file.IsOpen()) {
      const int error = in_.notes->errors[i];
      if (platform::IsNotFoundError(error)) continue;
      return Failure(note, platform::ErrorText(error));
    }
    int error = 0;
    const int64_t size = file.Size(&error);
    if (size < 0) return Failure(note, platform::ErrorText(error));
    const Placement copy = ReleaseNoteCopy(note);
    const std::string place = copy.Place();
    released_.insert(place);
    NoteSource source(file, note);
    if (StepResult failure = StageFile(copy.FilePlace(), place, FileKind::Note, nullptr, size, source))
      return failure;
  }
  return std::nullopt;
}

// zarvek.dat's version field takes the release's version, every other
// byte kept. Its line follows where the file is as the installer wrote it
// (by the record, or by the interrupted upgrade's); one the operator
// changed keeps its line, so that it is still told apart.
StepResult UpgradeFiles::StageVersionField() {
  const platform::Place dat = PlacePath(kZarvekDatPlace).FilePlace();
  const std::string path = dat.Joined();
  std::string bytes;
  if (const std::string reason = ReadWholeFile(dat, &bytes); !reason.empty()) return Failure(path, reason);
  if (bytes.size() < ConfigRecordSize) return std::nullopt;  // ReadInstallation refused it already
  platform::Sha256Digest before{}, after{};
  if (!platform::Sha256Of(bytes.data(), bytes.size(), &before)) return Failure(path, "its SHA-256 could not be computed");
  const SumLine* recorded = Recorded(kZarvekDatPlace);
  const auto under_way = under_way_at_.find(kZarvekDatPlace);
  const bool ours = (recorded != nullptr && recorded->Digest == before) ||
                    (under_way != under_way_at_.end() && under_way->second->Digest == before);
  auto* record = reinterpret_cast<uint8_t*>(bytes.data());
  const bool changes = ConfigVersion(record) != in_.version;
  SetConfigVersion(record, in_.version);
  if (!platform::Sha256Of(bytes.data(), bytes.size(), &after)) return Failure(path, "its SHA-256 could not be computed");
  if (ours) next_.Set(kZarvekDatPlace, after, static_cast<int64_t>(bytes.size()));
  if (!changes) return std::nullopt;
  StagedFile file{UpgradeAction::Update, dat, dat, std::nullopt, true};
  platform::NewFile fresh;
  int error = 0;
  if (!fresh.CreateFor(dat, &error)) return Failure(path, platform::ErrorText(error));
  if (fresh.file().Write(bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
    return Failure(path, platform::ErrorText(platform::LastError() != 0 ? platform::LastError()
                                                                         : platform::NoRoomError()));
  if ((error = fresh.file().Sync()) != 0) return Failure(path, platform::ErrorText(error));
  if (StepResult failure = PublishStaged(fresh, file)) return failure;
  staged_.push_back(file);
  return std::nullopt;
}

StepResult UpgradeFiles::CheckDestinations() const {
  for (const StagedFile& file : staged_) {
    if (!file.destination) continue;
    std::vector<platform::Place> places{*file.destination};
    // The operator's file moves aside: on Windows a running program cannot.
    if (file.old_copy) places = {file.target, *file.old_copy};
    for (const platform::Place& place : places)
      if (const int error = platform::CheckReplaceable(place))
        return Failure(place.Joined(), PublishErrorText(error));
  }
  for (const char* record : {InstallRecordName, UpgradeRecordName}) {
    const std::string path = in_.root + record;
    if (const int error = platform::CheckReplaceable(path))
      return StepFailure{ShortString("Unable to write: ") + path, path, PublishErrorText(error)};
  }
  return std::nullopt;
}

bool UpgradeFiles::Staged() const {
  return std::any_of(staged_.begin(), staged_.end(), [](const StagedFile& file) { return file.destination.has_value(); });
}

void UpgradeFiles::Discard(size_t first) {
  for (size_t i = first; i < staged_.size(); ++i)
    if (staged_[i].destination) platform::RemoveFile(staged_[i].Staged());
  if (first > 0) return;
  for (auto dir = made_dirs_.rbegin(); dir != made_dirs_.rend(); ++dir) platform::RemoveEmptyDirectory(*dir);
}

StepResult UpgradeFiles::Publish() {
  std::vector<std::string> dirs;
  for (size_t i = 0; i < staged_.size(); ++i) {
    const StagedFile& file = staged_[i];
    if (file.destination) {
      std::vector<std::pair<platform::Place, platform::Place>> renames{{file.Staged(), *file.destination}};
      if (file.old_copy) renames.insert(renames.begin(), {file.target, *file.old_copy});
      for (const auto& [from, to] : renames) {
        int unflushed = 0;
        if (const int error = platform::RenameOver(from, to, &unflushed)) {
          Discard(i);
          return Failure(to.Joined(), PublishErrorText(error));
        }
        if (unflushed != 0) WriteReason(to.Joined(), platform::UnflushedText(unflushed));
      }
      const std::string dir = DirectoryPart(file.destination->Joined());
      if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    Tell(file);
  }
  for (const std::string& dir : dirs)
    if (const int error = platform::FlushDirectory(dir)) WriteReason(dir, platform::UnflushedText(error));
  return std::nullopt;
}

void UpgradeFiles::Tell(const StagedFile& file) {
  const std::string path = file.target.Joined();
  const std::string copy = file.destination ? "; the release's copy: " + file.destination->Joined() : std::string();
  switch (file.action) {
    case UpgradeAction::Add: ++added_; WriteLine("Added: " + path); break;
    case UpgradeAction::Restore: ++added_; WriteLine("Restored: " + path); break;
    case UpgradeAction::Update:
      ++updated_;
      WriteLine("Updated: " + path + (file.version_field ? " (its release version: " + in_.version + ")" : ""));
      break;
    case UpgradeAction::Replace:
      ++updated_;
      WriteLine("Updated: " + path + "; your copy: " + file.old_copy->Joined());
      break;
    case UpgradeAction::Keep: ++kept_; WriteLine("Kept: " + path + copy); break;
    case UpgradeAction::CopyBeside: ++kept_; WriteLine("Deleted: " + path + " (left out)" + copy); break;
    default: ++kept_; WriteLine("Deleted: " + path + " (left out)"); break;
  }
}

void UpgradeFiles::ListObsolete() {
  if (in_.recorded == nullptr) return;
  for (const SumLine& line : in_.recorded->Lines) {
    const Placement placement = PlacePath(line.Path);
    if (released_.count(line.Path) > 0 || placement.IsConfig() || !CopiedPlace(line.Path).empty()) continue;
    const std::string path = placement.Path();
    // Only a file that is gone goes unlisted: one that cannot be read is
    // still there.
    bool there = true;
    Occupied(placement.FilePlace(), &there);
    if (!there) continue;
    ++obsolete_;
    WriteLine("Obsolete: " + path);
  }
}

std::string UpgradeFiles::Summary() const {
  return std::to_string(added_) + " added, " + std::to_string(updated_) + " updated, " + std::to_string(kept_) +
         " kept, " + std::to_string(unchanged_) + " unchanged, " + std::to_string(obsolete_) + " obsolete";
}

// Makes `dir` and its missing parents, remembered so that a refused
// upgrade takes them away again.
StepResult UpgradeFiles::MakeDirectories(const std::string& dir) {
  if (CreateDirectoryPath(ShortString(dir), &made_dirs_)) return std::nullopt;
  return Failure(dir, platform::ErrorText(LastFileError));
}
