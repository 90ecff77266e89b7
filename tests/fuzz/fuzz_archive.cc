// Walks an arbitrary archive several times in one open, as the installing
// modes do, first part-way, and extracts entries into a scratch directory or
// has their data handed over (as verify does); from a regular file, from a
// pipe copied first (as the checking modes read one) and from a pipe read in
// order (as extract does). Must not crash, hang or read outside a field,
// must never create anything but plain files directly inside the
// destination, must give every extracted file the entry's size, must leave
// nothing behind (no partial or temporary file) when an extraction fails,
// and a walk of a file rewound must find the entries a fresh walk finds. The
// reader and zrvpack's own walk must agree on whether the archive opens,
// where it is damaged and how, and how many whole entries it holds; a pipe
// gives the reader the same damage. Then both read the input through a
// source that fails one chosen read: each must then name a failed read, or
// (where it made fewer reads) give what it gave without the failure, never
// another damage or a clean end. The input is followed by 0 to 6 times 16
// KiB of zeros (by its length), so that entries larger than the reader's
// read-ahead can be whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/package_archive.h"
#include "fakes/memory_source.h"
#include "zrvpack/archive_walk.h"

namespace {

std::string scratch;
PackageArchive reader;
using StreamUse = PackageArchive::StreamUse;
using Kind = ArchiveFailure::Kind;
std::set<std::string> extracted;  // names the run extracted successfully

// Removes every file of `dir`; aborts on anything that is not a plain file
// or that no successful extraction made.
void EmptyDirectory(const std::string& dir, bool allow_archive) {
  DIR* d = opendir(dir.c_str());
  if (!d) abort();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) abort();
    if (name == "out" && dir == scratch) continue;
    if (allow_archive && (name == "install_data.zrv" || name == "stream.zrv")) continue;
    if (!S_ISREG(st.st_mode)) abort();      // a directory or link was made
    if (dir == scratch) abort();            // a file landed outside out/
    if (!extracted.count(name)) abort();    // left behind by a failed extraction
    unlink(path.c_str());
  }
  closedir(d);
}

// One walk of the open archive: extracts every entry when `extract_all`,
// else every other one and has every fourth one's data handed over, and
// stops after `stop` entries (0: never). Returns the names found.
std::vector<std::string> WalkOnce(bool extract_all, size_t stop, size_t bound) {
  const platform::Place out{scratch + "/out/", ""};
  std::vector<std::string> names;
  // Every entry costs at least one header, so the walk is bounded by the size.
  while (reader.FindNextEntry()) {
    if (names.size() > bound) abort();
    const std::string name = reader.CurrentEntry().Name.str();
    names.push_back(name);
    if (extract_all || names.size() % 2) {
      const int64_t entry_size = reader.CurrentEntry().Size;
      if (!reader.ExtractEntry(out)) {
        struct stat st;
        if (stat((out.Joined() + name).c_str(), &st) != 0 || st.st_size != entry_size) abort();
        extracted.insert(name);
      }
    } else if (names.size() % 4 == 0) {
      // Handed over whole, or the reader says the archive ended first.
      const int64_t entry_size = reader.CurrentEntry().Size;
      int64_t handed = 0;
      if (!reader.ReadEntryData([&](const char*, size_t count) { return handed += static_cast<int64_t>(count), true; }) &&
          handed != entry_size)
        abort();
    } else {
      reader.SkipEntryData();
    }
    if (names.size() == stop) break;
  }
  return names;
}

// A pipe holding `bytes`, named `link` (a symbolic link to its read end),
// or -1 where the pipe cannot hold them all.
int PipeOf(const std::string& bytes, const std::string& link) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) abort();
  fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20);
  if (fcntl(pipe_ends[1], F_GETPIPE_SZ) < static_cast<int>(bytes.size())) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return -1;
  }
  if (write(pipe_ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
  close(pipe_ends[1]);
  unlink(link.c_str());
  if (symlink(("/proc/self/fd/" + std::to_string(pipe_ends[0])).c_str(), link.c_str()) != 0) abort();
  return pipe_ends[0];
}

struct Found {
  std::vector<std::string> first, all;  // by the part-way DATA walk, by the ALL walk
};

// The walks of one install-like run: DATA part-way, then ALL and ROOT (which
// a stream read in order ends at once).
Found Walks(const std::string& path, StreamUse use, size_t stop, size_t bound) {
  Found found;
  if (reader.Open(path, use)) return found;
  reader.Rewind(ShortString("DATA"));
  found.first = WalkOnce(false, stop, bound);
  reader.Rewind(ShortString("ALL"));
  found.all = WalkOnce(false, 0, bound);
  reader.Rewind(ShortString("ROOT"));
  WalkOnce(true, 0, bound);
  reader.Close();
  return found;
}

// What the reader makes of a source: the failure of its open, else of its
// check (a stream read in order: of its walk), and the entries its walk found.
struct ReaderView {
  ArchiveFailure failure;
  std::vector<std::string> names;
  bool operator==(const ReaderView& o) const {
    return failure.kind == o.failure.kind && failure.reason == o.failure.reason && names == o.names;
  }
};

ReaderView ReadThrough(std::unique_ptr<ArchiveSource> source, StreamUse use, size_t bound) {
  ReaderView view;
  const bool in_order = source->IsStream() && use == StreamUse::InOrder;
  view.failure = reader.Open(std::move(source), use);
  if (view.failure) return view;
  if (!in_order) view.failure = reader.Check();
  while (reader.FindNextEntry()) {
    if (view.names.size() > bound) abort();
    view.names.push_back(reader.CurrentEntry().Name.str());
    reader.SkipEntryData();
  }
  if (in_order) view.failure = reader.WalkEnd();
  // After a check the walk ends where the check did.
  else if (reader.WalkEnd().kind != view.failure.kind || reader.WalkEnd().reason != view.failure.reason)
    abort();
  reader.Close();
  return view;
}

// The reader through a source failing its read number `fail_at`: where that
// read was made, a failed read is named; otherwise what it gave unfailed.
void CheckFailingReads(const std::string& bytes, bool stream, StreamUse use, int data_byte, size_t bound) {
  int reads = 0, failed_reads = 0;
  const ReaderView clean = ReadThrough(std::make_unique<fakes::MemorySource>(bytes, stream, 0, &reads, EIO), use, bound);
  const int fail_at = 1 + data_byte % (reads + 1);
  const ReaderView failed =
      ReadThrough(std::make_unique<fakes::MemorySource>(bytes, stream, fail_at, &failed_reads, EIO), use, bound);
  if (fail_at > reads) {
    if (!(failed == clean)) abort();
  } else if (failed.failure.kind != Kind::CannotRead) {
    abort();
  }
}

// zrvpack's walk through a source failing its read number `fail_at`, alike.
void CheckPackerFailingReads(const std::string& bytes, const ArchiveWalk& clean, int data_byte) {
  int reads = 0, failed_reads = 0;
  fakes::MemorySource counting(bytes, false, 0, &reads, EIO);
  WalkArchive(counting, [](const EntryHeader&) {});
  const int fail_at = 1 + data_byte % (reads + 1);
  fakes::MemorySource failing(bytes, false, fail_at, &failed_reads, EIO);
  const ArchiveWalk walk = WalkArchive(failing, [](const EntryHeader&) {});
  if (fail_at > reads) {
    if (walk.failure != clean.failure || walk.damage != clean.damage || walk.entries != clean.entries) abort();
  } else if (walk.failure.find("cannot be read: ") == std::string::npos || !walk.damage.empty()) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // tmpfs where there is one: the run is bound by file system calls. The
  // working directory stays, since libFuzzer's paths are relative to it.
  char shm[] = "/dev/shm/zarvek-fuzz-archive-XXXXXX", tmp[] = "/tmp/zarvek-fuzz-archive-XXXXXX";
  const char* made = mkdtemp(shm);
  if (!made) made = mkdtemp(tmp);
  if (!made) abort();
  scratch = made;
  if (mkdir((scratch + "/out").c_str(), 0777) != 0) abort();
  // The scratch directory goes when the run ends normally; after a crash it
  // stays to be looked at.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.append(size % 7 * 16384, '\0');
  const size_t bound = bytes.size() / EntryHeaderSize + 1;
  const size_t stop = size > 0 ? data[size - 1] % 3 : 0;

  const std::string path = scratch + "/install_data.zrv";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  const Found from_file = Walks(path, StreamUse::CopyFirst, stop, bound);
  // A fresh walk header by header finds what the rewound walk found, and
  // ends at the damage the check before it found.
  const ArchiveWalk packer = WalkArchive(path, [](const EntryHeader&) {});
  ArchiveFailure damage;
  const bool opened = !reader.Open(path, StreamUse::CopyFirst);
  if (opened != packer.failure.empty()) abort();
  if (opened) {
    std::vector<std::string> fresh;
    damage = reader.Check();
    if (damage && damage.kind != Kind::Damaged) abort();
    while (reader.FindNextEntry()) {
      fresh.push_back(reader.CurrentEntry().Name.str());
      reader.SkipEntryData();
    }
    if (reader.WalkEnd().reason != damage.reason) abort();
    // The packer counts whole entries; the reader gives the one whose data
    // runs past the end too.
    if (damage.reason != packer.damage ||
        fresh.size() - (reader.CurrentEntryDamaged() ? 1 : 0) != static_cast<size_t>(packer.entries))
      abort();
    reader.Close();
    if (fresh != from_file.all) abort();
  }

  // The same bytes through a pipe, which the whole input fits: copied first,
  // every walk finds what the file's found; read in order, the first walk
  // does, and the later ones end at once.
  const std::string link = scratch + "/stream.zrv";
  int pipe = PipeOf(bytes, link);
  if (pipe >= 0) {
    const Found copied = Walks(link, StreamUse::CopyFirst, stop, bound);
    if (copied.first != from_file.first || copied.all != from_file.all) abort();
    close(pipe);
  }
  pipe = PipeOf(bytes, link);
  if (pipe >= 0) {
    const Found in_order = Walks(link, StreamUse::InOrder, stop, bound);
    if (in_order.first != from_file.first || !in_order.all.empty()) abort();
    close(pipe);
  }
  // A stream's damage is the file's.
  pipe = opened ? PipeOf(bytes, link) : -1;
  if (pipe >= 0) {
    if (reader.Open(link, StreamUse::CopyFirst) || reader.Check().reason != damage.reason) abort();
    reader.Close();
    close(pipe);
  }

  // One read failed, chosen by the input's first byte.
  const int chosen = size > 0 ? data[0] : 0;
  CheckFailingReads(bytes, false, StreamUse::CopyFirst, chosen, bound);
  CheckFailingReads(bytes, true, StreamUse::CopyFirst, chosen, bound);
  CheckFailingReads(bytes, true, StreamUse::InOrder, chosen, bound);
  CheckPackerFailingReads(bytes, packer, chosen);

  EmptyDirectory(scratch, true);
  EmptyDirectory(scratch + "/out", false);
  extracted.clear();
  return 0;
}
