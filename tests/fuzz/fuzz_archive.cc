// Walks an arbitrary archive several times in one open, as the installing
// modes do, first part-way, and extracts entries into a scratch directory or
// has their data handed over (as verify does);
// once from a regular file and once from a pipe, which is read in order.
// Must not crash, hang or read outside a field, must never create anything
// but plain files directly inside the destination, must give every extracted
// file the entry's size, must leave nothing behind (no partial or temporary
// file) when an extraction fails, and a walk of a file rewound must find the
// entries a fresh walk finds. The reader and zrvpack's own walk must agree
// on whether the archive opens, where it is damaged and how, and how many
// whole entries it holds; from a pipe the reader finds the same damage. The input is followed by 0 to 6 times 16 KiB of
// zeros (by its length), so that entries larger than the reader's read-ahead
// can be whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/package_archive.h"
#include "zrvpack/archive_walk.h"

namespace {

std::string scratch;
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
  const ShortString out(scratch + "/out/");
  std::vector<std::string> names;
  // Every entry costs at least one header, so the walk is bounded by the size.
  while (FindNextEntry()) {
    if (names.size() > bound) abort();
    names.push_back(CurrentEntry.Name.str());
    if (extract_all || names.size() % 2) {
      const int64_t entry_size = CurrentEntry.Size;
      if (ExtractEntry(out)) {
        struct stat st;
        const std::string name = CurrentEntry.Name.str();
        if (stat((out.str() + name).c_str(), &st) != 0 || st.st_size != entry_size) abort();
        extracted.insert(name);
      }
    } else if (names.size() % 4 == 0) {
      // Handed over whole, or the reader says the archive ended first.
      const int64_t entry_size = CurrentEntry.Size;
      int64_t handed = 0;
      if (ReadEntryData([&](const char*, size_t count) { return handed += static_cast<int64_t>(count), true; }) &&
          handed != entry_size)
        abort();
    } else {
      SkipEntryData();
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

// The walks of one install-like run: DATA part-way, then ALL and ROOT.
Found Walks(const std::string& base, size_t stop, size_t bound) {
  Found found;
  if (!OpenArchive(base, "DATA")) return found;
  found.first = WalkOnce(false, stop, bound);
  if (RewindArchive("ALL")) found.all = WalkOnce(false, 0, bound);
  if (RewindArchive("ROOT")) WalkOnce(true, 0, bound);
  CloseArchive();
  return found;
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

  FILE* f = fopen((scratch + "/install_data.zrv").c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  const Found from_file = Walks(scratch + "/install_data", stop, bound);
  // A fresh walk header by header finds what the rewound walk found, and
  // ends at the damage the check before it found.
  std::vector<std::string> fresh;
  const ArchiveWalk packer = WalkArchive(scratch + "/install_data.zrv", [](const EntryHeader&) {});
  std::string damage;
  const bool opened = OpenArchive(ShortString(scratch + "/install_data"), "ALL");
  if (opened != packer.failure.empty()) abort();
  if (opened) {
    damage = FindArchiveDamage();
    while (FindNextEntry()) {
      fresh.push_back(CurrentEntry.Name.str());
      SkipEntryData();
    }
    if (WalkDamage() != damage) abort();
    // The packer counts whole entries; the reader gives the one whose data
    // runs past the end too.
    if (damage != packer.damage || fresh.size() - (CurrentEntryDamaged() ? 1 : 0) != static_cast<size_t>(packer.entries))
      abort();
    CloseArchive();
    if (fresh != from_file.all) abort();
  }

  // The same bytes through a pipe, which the whole input fits. Read in
  // order, the stream gives what the file gave. (The rewinds open the pipe
  // again, which goes on where the first walk left it.)
  const std::string link = scratch + "/stream.zrv";
  int pipe = PipeOf(bytes, link);
  if (pipe >= 0) {
    if (Walks(scratch + "/stream", stop, bound).first != from_file.first) abort();
    close(pipe);
  }
  // A stream's damage is the file's.
  pipe = opened ? PipeOf(bytes, link) : -1;
  if (pipe >= 0) {
    if (!OpenArchive(ShortString(scratch + "/stream"), "ALL") || FindArchiveDamage() != damage) abort();
    CloseArchive();
    close(pipe);
  }

  EmptyDirectory(scratch, true);
  EmptyDirectory(scratch + "/out", false);
  extracted.clear();
  return 0;
}
