// Walks an arbitrary archive and extracts every entry into a scratch
// directory. Must not crash, hang or read outside a field, must never create
// anything but plain files directly inside the destination, must give every
// extracted file the entry's size, and must leave nothing behind (no partial
// or temporary file) when an extraction fails.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "archive/package_archive.h"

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
    if (allow_archive && name == "install_data.zrv") continue;
    if (!S_ISREG(st.st_mode)) abort();      // a directory or link was made
    if (dir == scratch) abort();            // a file landed outside out/
    if (!extracted.count(name)) abort();    // left behind by a failed extraction
    unlink(path.c_str());
  }
  closedir(d);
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen((scratch + "/install_data.zrv").c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  const ShortString base(scratch + "/install_data"), out(scratch + "/out/");
  for (const char* group : {"ALL", "DATA"}) {
    if (!OpenArchive(base, group)) break;
    // Every entry costs at least one header, so the walk is bounded by the size.
    size_t steps = 0;
    while (FindNextEntry()) {
      if (++steps > size / EntryHeaderSize + 1) abort();
      if (steps % 2) {
        const int64_t entry_size = CurrentEntry.Size;
        if (ExtractEntry(out)) {
          struct stat st;
          const std::string name = CurrentEntry.Name.str();
          if (stat((out.str() + name).c_str(), &st) != 0 || st.st_size != entry_size) abort();
          extracted.insert(name);
        }
      } else {
        SkipEntryData();
      }
    }
    CloseArchive();
  }
  EmptyDirectory(scratch, true);
  EmptyDirectory(scratch + "/out", false);
  extracted.clear();
  return 0;
}
