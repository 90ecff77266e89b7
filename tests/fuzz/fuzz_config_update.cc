// The configuration update over arbitrary bytes of the three data files: no
// file may change its length, and a byte may change only inside a field the
// update writes (the length byte and the new text, never the rest).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/install_engine.h"

namespace {

std::string scratch;

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) abort();
  uint8_t block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + got);
  fclose(f);
  return bytes;
}

struct Field {
  size_t offset;
  size_t width;
  bool text;  // a length-prefixed text: only the length byte and the new characters may change
};

// Aborts when a byte outside the fields of each `record`-sized record changed.
// The check itself is no code under test: left out of the coverage feedback.
__attribute__((no_sanitize("coverage"))) void CheckChanges(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                  size_t record, const std::vector<Field>& fields) {
  if (before.size() != after.size()) abort();
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    size_t whole = before.size() / record * record;
    if (i >= whole) abort();  // the partial tail is never touched
    size_t in_record = i % record;
    bool allowed = false;
    size_t base = i - in_record;
    for (const Field& f : fields) {
      size_t width = f.text ? 1u + after[base + f.offset] : f.width;
      if (width > f.width) abort();  // a length byte beyond the field
      allowed |= in_record >= f.offset && in_record < f.offset + width;
    }
    if (!allowed) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/dev/shm/zarvek-fuzz-config-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  scratch = std::string(tmpl) + "/";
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
  if (config.size() < 8192 && (data[0] & 1)) config.resize(8192, 0x5A);
  WriteFile(scratch + "zarvek.dat", config.data(), config.size());
  WriteFile(scratch + "mbases.dat", rest + a, b);
  WriteFile(scratch + "fbases.dat", rest + a + b, n - a - b);
  std::vector<uint8_t> mb(rest + a, rest + a + b), fb(rest + a + b, rest + n);

  UpdateConfigData(true);

  std::vector<Field> config_fields = {{0, 9, true}, {9, 4, false}, {1247, 1, false}};
  for (size_t off : {17, 98, 179, 260, 341, 584, 665, 746, 827, 4974, 5055})
    config_fields.push_back({off, 81, true});
  CheckChanges(config, ReadFile(scratch + "zarvek.dat"), 8192, config_fields);
  CheckChanges(mb, ReadFile(scratch + "mbases.dat"), 768, {{179, 81, true}});
  CheckChanges(fb, ReadFile(scratch + "fbases.dat"), 640, {{424, 81, true}});
  return 0;
}
