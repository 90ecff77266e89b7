// The configuration update over arbitrary bytes of the three data files: no
// file may change its length, and a byte may change only inside a field the
// update writes (the length byte and the new text, never the rest).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/config_update.h"
#include "modes/plain_progress.h"

namespace {

std::string scratch;

// The update replaces each file with a new one, so every run writes and
// reads them by name.
enum DataFile { kConfig, kMsgBases, kFileBases };
const char* const kNames[] = {"zarvek.dat", "mbases.dat", "fbases.dat"};

void WriteFile(DataFile which, const uint8_t* data, size_t size) {
  const int fd = open((scratch + kNames[which]).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) abort();
}

std::vector<uint8_t> ReadFile(DataFile which, size_t expected) {
  const int fd = open((scratch + kNames[which]).c_str(), O_RDONLY);
  if (fd < 0) abort();
  std::vector<uint8_t> bytes(expected + 1);
  const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
  if (got < 0) abort();
  close(fd);
  bytes.resize(static_cast<size_t>(got));  // one byte more than expected shows growth
  return bytes;
}

// Aborts when a byte outside the fields of each `record`-sized record
// changed; of a text field, only the length byte and the new characters may
// change. The check itself is no code under test: it stays out of the
// coverage feedback.
__attribute__((no_sanitize("coverage"))) void CheckChanges(const std::vector<uint8_t>& before,
                                                          const std::vector<uint8_t>& after,
                                                          size_t record, const RecordFields& fields) {
  if (before.size() != after.size()) abort();
  if (before.empty()) return;  // no bytes, and no buffers to compare
  const uint8_t* b = before.data();
  const uint8_t* a = after.data();
  const size_t whole = before.size() / record * record;
  // The partial tail is never touched.
  if (std::memcmp(b + whole, a + whole, before.size() - whole) != 0) abort();
  for (size_t base = 0; base < whole; base += record) {
    size_t from = base;  // start of the stretch that must be unchanged
    for (const RecordField& f : fields) {
      const size_t width = f.Value == FieldValue::Zero ? f.Width : 1u + a[base + f.Offset];
      if (width > f.Width) abort();  // a length byte beyond the field
      if (std::memcmp(b + from, a + from, base + f.Offset - from) != 0) abort();
      from = base + f.Offset + width;
    }
    if (std::memcmp(b + from, a + from, base + record - from) != 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // tmpfs where there is one: the run is bound by file system calls.
  char shm[] = "/dev/shm/zarvek-fuzz-config-XXXXXX", tmp[] = "/tmp/zarvek-fuzz-config-XXXXXX";
  const char* made = mkdtemp(shm);
  if (!made) made = mkdtemp(tmp);
  if (!made) abort();
  scratch = std::string(made) + "/";
  // The scratch directory goes when the run ends normally; after a crash it
  // stays to be looked at.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  InstallPaths.SystemPath = scratch;
  InstallPaths.DataPath = scratch;
  InstallPaths.LogsPath = scratch + "logs/";
  InstallPaths.MsgsPath = scratch + "msgs/";
  InstallPaths.ThemePath = scratch + "themes/";
  InstallPaths.SemaphorePath = scratch + "semaphore/";
  InstallPaths.InboundPath = scratch + "echomail/in/";
  InstallPaths.UnsecurePath = scratch + "echomail/in/unsecure/";
  InstallPaths.OutboundPath = scratch + "echomail/out/primary/";
  InstallPaths.QwkPath = scratch + "localqwk/";
  // The update reports unusable files on standard output; keep the run quiet.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first bytes say how the rest is shared among the three files.
  size_t a = (data[0] | data[1] << 8) % (size - 3);
  size_t b = (data[2] | data[3] << 8) % (size - 3 - a + 1);
  const uint8_t* rest = data + 4;
  size_t n = size - 4;
  if (a > n) a = n;
  if (b > n - a) b = n - a;
  // zarvek.dat is made a full record when the input is short, so the update
  // of a real record is exercised too.
  std::vector<uint8_t> config(rest, rest + a);
  if (config.size() < ConfigRecordSize && (data[0] & 1)) config.resize(ConfigRecordSize, 0x5A);
  std::vector<uint8_t> mb(rest + a, rest + a + b), fb(rest + a + b, rest + n);
  // Either the installation's own files are updated, or the release's copies
  // replace them; then a copy that cannot be configured leaves the
  // installation's file as it was.
  const bool from_release = data[3] & 0x80;
  ReleaseConfigCopies release;
  static const uint8_t kOwn[] = {'o', 'w', 'n'};
  if (from_release) {
    release.Content = {config, mb, fb};
    for (DataFile f : {kConfig, kMsgBases, kFileBases}) WriteFile(f, kOwn, sizeof kOwn);
  } else {
    WriteFile(kConfig, config.data(), config.size());
    WriteFile(kMsgBases, mb.data(), mb.size());
    WriteFile(kFileBases, fb.data(), fb.size());
  }

  PlainProgress progress;
  UpdateConfigData(release, progress);

  if (from_release && config.size() < ConfigRecordSize) {
    if (ReadFile(kConfig, sizeof kOwn) != std::vector<uint8_t>(kOwn, kOwn + sizeof kOwn)) abort();
  } else {
    CheckChanges(config, ReadFile(kConfig, config.size()), ConfigRecordSize, ConfigRecordFields);
  }
  CheckChanges(mb, ReadFile(kMsgBases, mb.size()), MsgBaseRecordSize, MsgBaseRecordFields);
  CheckChanges(fb, ReadFile(kFileBases, fb.size()), FileBaseRecordSize, FileBaseRecordFields);
  return 0;
}
