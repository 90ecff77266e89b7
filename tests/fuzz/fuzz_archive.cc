// Walks an arbitrary archive and extracts every entry into a scratch
// directory. Must not crash, hang or read outside a field, and must never
// create anything but plain files directly inside the destination.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/package_archive.h"

namespace {

std::string scratch;

// Removes every file of `dir`; aborts on anything that is not a plain file.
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
    unlink(path.c_str());
  }
  closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/dev/shm/zarvek-fuzz-archive-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  scratch = tmpl;
  if (chdir(scratch.c_str()) != 0 || mkdir("out", 0777) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen("install_data.zrv", "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  for (const char* group : {"ALL", "DATA"}) {
    if (!OpenArchive("install_data", group)) break;
    // Every entry costs at least one header, so the walk is bounded by the size.
    size_t steps = 0;
    while (FindNextEntry()) {
      if (++steps > size / EntryHeaderSize + 1) abort();
      if (steps % 2)
        ExtractEntry("out/");
      else
        SkipEntryData();
    }
    CloseArchive();
  }
  EmptyDirectory(scratch, true);
  EmptyDirectory(scratch + "/out", false);
  return 0;
}
