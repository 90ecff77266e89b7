// install.sum: the installation's record of the files an installing run
// wrote, in the installation's root. It is a checksum list
// (archive/sum_list.h, written with FormatSumList) whose first line holds
// the installed release's version and whose paths are places: one of the
// directories zarvek.dat names, then the file's path below it, parted by
// "/" whatever the platform:
//
//   release 1.12 A47
//   <SHA-256> 37 system/zvd.exe
//   <SHA-256> 8192 system/zarvek.dat
//   <SHA-256> 410 theme/default/text/logoff.asc
//   <SHA-256> 1022 system/docs/whats new.txt
//
// So the record stays true when the installation is moved and its
// zarvek.dat is changed to match, and it can be read without knowing where
// it was made. The record is read from the installation, which anyone who
// may write there can change: a place that leaves its directory ("..", a
// separator of its own, a drive) is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/sum_list.h"

constexpr const char* InstallRecordName = "install.sum";
// An upgrade under way: the record the upgrade is to leave (the release it
// brings, its checksums), published before the first file takes its name
// and removed after install.sum takes its content. While it stands, only
// that release's upgrade may go on.
constexpr const char* UpgradeRecordName = "upgrade.sum";

// The release's copy an upgrade wrote beside a file (<name>.new) or
// beside a missing one, and the names tried after it where that one is
// taken (<name>.new2 ... <name>.new99); the operator's own copy of a file
// the upgrade replaced (<name>.old ...). A copy the upgrade wrote has its
// line in the record, so that a later upgrade may write it again while it
// is still what was written.
constexpr const char* ReleaseCopySuffix = ".new";
constexpr const char* OperatorCopySuffix = ".old";
constexpr int CopyNamesTried = 99;
// The place of the file a copy's place was written beside, when `place`
// is `<it>.new` or `<it>.new<N>`; "" otherwise.
std::string CopiedPlace(const std::string& place);

// The directories of zarvek.dat a place begins with: the system directory,
// the data directory and the themes directory.
constexpr const char* RecordBases[] = {"system", "data", "theme"};

// Reads a record: "" and `record` filled, or the first fault as
// "line N: what". A place is a base of RecordBases, "/" and one or more
// names parted by "/", each a name this platform's installer writes (as an
// archive entry's name), the whole at most 255 characters.
std::string ParseInstallRecord(const std::string& text, SumList* record);
// Why `place` cannot stand in a record, "" when it can.
std::string RecordPlaceProblem(std::string_view place);

// The lines of a record as a run writes them: one per place, a place set
// again taking its new checksum where it stood.
class RecordLines {
 public:
  explicit RecordLines(SumList list = SumList());
  void Set(const std::string& place, const platform::Sha256Digest& digest, int64_t size);
  void Erase(const std::string& place);
  // Room for `count` lines, so that a run that sets every file of a
  // release grows nothing while it installs.
  void Reserve(size_t count);
  // The line of `from`, if there is one, now names `to` (in the place of a
  // line `to` had).
  void Move(const std::string& from, const std::string& to);
  const SumList& list() const { return list_; }
  SumList& list() { return list_; }

 private:
  SumLine* Find(const std::string& place);
  SumList list_;
  std::unordered_map<std::string, size_t> index_;  // place: its line in list_
};
