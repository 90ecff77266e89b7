// Reader of the package archive (format and damage rule in
// archive_format.h). A PackageArchive is one open archive and everything
// learned of it; a program may hold several. Its operations:
//
//   Open     the file (or any ArchiveSource); a stream is copied first into a
//            file without a name when it is to be checked and walked again
//   Check    reads every header (and, after a header without the signature,
//            the rest of the archive for a later one): whole, damaged, or
//            unreadable, before anything is written
//   Rewind   starts a walk of one group (Open starts one of every entry)
//   FindNextEntry, then ExtractEntry, ReadEntryData or SkipEntryData per
//            entry; WalkEnd says how the walk ended
//
// Every failure is returned as an ArchiveFailure by the call that met it,
// with its reason in the operator's words: the system's text taken at the
// failing read, or the program's own (the damage, a refused name, an archive
// that ended early). Headers are read once per open archive: later walks
// take them from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_source.h"
#include "support/short_string.h"

// The most bytes moved through the buffer at once.
constexpr uint32_t ChunkSize = 65536;

// How an archive, or a step with it, failed; `kind` None is no failure.
struct ArchiveFailure {
  enum class Kind {
    None,
    CannotOpen,   // not opened: the system's reason, or not a package archive
    CannotRead,   // a read failed or came short: "offset N: cannot be read: why"
    Damaged,      // the damage rule: "offset N: what"
    NotWritten,   // ExtractEntry: why this entry was not written
  };
  Kind kind = Kind::None;
  std::string reason;

  static ArchiveFailure Of(Kind kind, std::string reason) { return {kind, std::move(reason)}; }
  explicit operator bool() const { return kind != Kind::None; }
};

class PackageArchive {
 public:
  // What to do with a stream: read it in order, once (one walk, extract's),
  // or copy it first into a file without a name in the temporary directory
  // (Linux: O_TMPFILE; Windows: deleted when closed) that the check and
  // every walk read, so that what is checked is what is installed.
  enum class StreamUse { InOrder, CopyFirst };

  PackageArchive();
  ~PackageArchive();
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  // Opens the archive file at `path` (at most 255 characters), or `source`,
  // and reads its 11-byte header; the walk of every entry ("ALL") begins.
  // Fails with CannotOpen (the file, no package archive, the stream's copy)
  // or CannotRead (the stream broke off while copied).
  ArchiveFailure Open(const std::string& path, StreamUse use);
  ArchiveFailure Open(std::unique_ptr<ArchiveSource> source, StreamUse use);
  bool IsOpen() const { return source_ != nullptr; }

  // Whether the open archive is whole: reads every header not yet known
  // (later walks take them from memory) and returns no failure for a whole
  // archive, Damaged, or CannotRead where a read failed or a file came
  // short, the search for a later header included.
  ArchiveFailure Check();

  // Starts a new walk from the first entry, of the entries of `group`
  // ("ALL": every entry). A stream read in order goes only forward: once its
  // first entry is known, a new walk ends at once, with CannotRead.
  void Rewind(const ShortString& group);
  // The next entry of the walk; false at its end, which WalkEnd tells.
  bool FindNextEntry();
  const EntryHeader& CurrentEntry() const { return entry_; }
  // The current entry's place in the archive: 0 for its first entry.
  size_t CurrentEntryIndex() const { return given_entry_; }
  // The entries whose headers were read (after Check: every entry), and
  // the header of the one at `index` (below KnownEntryCount), from memory.
  size_t KnownEntryCount() const;
  EntryHeader KnownEntryAt(size_t index) const;
  // Its name alone, where the reader keeps it.
  std::string_view KnownEntryName(size_t index) const;
  // Whether the current entry is the damage itself: its data runs past the
  // end of the archive (an ExtractEntry of it fails).
  bool CurrentEntryDamaged() const;
  // Writes the current entry's data into a new file, its name in `dest_dir`,
  // which replaces the target only when complete. A failure (NotWritten)
  // leaves the target as it was, and the walk goes on with the next entry.
  // A file that took its name but whose flush after the rename failed is
  // written: *unflushed, when given, then says so for the operator.
  ArchiveFailure ExtractEntry(const platform::Place& dest_dir, std::string* unflushed = nullptr);
  // Hands the current entry's data to `take` in pieces, in order, from the
  // reader's buffer; nothing is written. `take` returns false to stop
  // early. Afterwards the reader stands after the entry. Fails only when the
  // archive failed or ended before the entry's data did.
  ArchiveFailure ReadEntryData(const std::function<bool(const char* data, size_t count)>& take);
  void SkipEntryData();
  // After FindNextEntry returned false: no failure at the end of the
  // archive (or its trailing bytes), else the damage or the failed read the
  // walk ended at.
  ArchiveFailure WalkEnd() const;

  // Closes the archive and forgets what was learned of it.
  void Close();
  // Closes the archive's file (or a stream's copy) but keeps its entries'
  // headers for KnownEntryAt and KnownEntryName; no walk goes on.
  void CloseFile();

 private:
  struct KnownEntry;
  enum class Search { Found, NotFound, Failed };

  char* Buffer();
  ArchiveFailure CopyStream();
  bool PassStreamTo(int64_t at, char* scratch, size_t room, int* error);
  int64_t ReadArchiveAt(char* into, size_t count, int64_t at, size_t room, size_t need, int* error);
  size_t AheadAt(int64_t at, size_t count) const;
  int ReadAhead(int64_t at, int64_t end, size_t need);
  bool Wanted(const PString<6>& group) const;
  int64_t AheadLimit(int64_t at) const;
  EntryHeader HeaderOf(const KnownEntry& known) const;
  void EndWalksAt(ArchiveFailure end);
  bool StreamEndedBefore(int64_t at) const;
  void EndWalksInLastEntry();
  Search HeaderFollows(int64_t from);
  bool LearnNextEntry();
  ArchiveFailure EntryDataFailed(int64_t at, int error);
  ArchiveFailure NextDataPiece(const char** data, size_t* count);
  std::string MoveDataTo(platform::File* out);
  void PassEntry();
  ArchiveFailure AbandonEntry(const std::string& reason);
  void StartWalk(const ShortString& group);

  // The open archive. A file is read at positions; a stream in order, so
  // passing over bytes there means reading them.
  std::unique_ptr<ArchiveSource> source_;
  bool stream_ = false;
  int64_t stream_at_ = 0;  // a stream: the bytes taken from it so far
  int64_t size_ = 0;       // a file's size when opened; a stream's is not known

  // What the walks have learned: every entry whose header was read, in
  // archive order, from the first entry up to known_end_. A walk takes the
  // entries known from here and reads headers only beyond. Per entry this
  // costs one KnownEntry (24 bytes) and the name's bytes (at most 80).
  std::vector<KnownEntry> known_;
  std::string known_names_;
  int64_t known_end_ = 0;
  bool end_known_ = false;  // no entry begins at known_end_: the archive ends, is damaged or failed there
  ArchiveFailure end_;      // how: no failure for the end of the archive
  size_t damaged_entry_ = SIZE_MAX;  // the entry in known_ whose data runs past the end

  // The walk.
  ShortString group_;
  bool walk_all_ = true;        // the filter is "ALL"
  size_t next_known_ = 0;       // the walk's next entry in known_
  size_t given_entry_ = SIZE_MAX;  // the entry in known_ FindNextEntry gave last
  bool took_last_ = true;       // the walk took the data of the entry it met last
  bool walk_refused_ = false;   // a stream read in order asked for a second walk
  EntryHeader entry_;
  int64_t read_position_ = 0;   // the first byte of the current entry's data not yet moved
  int64_t entry_data_end_ = 0;  // where the current entry's data ends

  // Bytes read ahead: [ahead_start_, ahead_start_ + ahead_length_) of the
  // archive, at the start of the buffer. One read there fetches the next
  // headers and small entries' data together.
  std::vector<char> buffer_;
  int64_t ahead_start_ = 0;
  size_t ahead_length_ = 0;
};
