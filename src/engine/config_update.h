// The configuration data files and the fields the installer writes into
// them. Records are changed in place: a string[N] field gets its length byte
// and text, every other byte of the record keeps what it held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/install_engine.h"

constexpr size_t ConfigRecordSize = 8192;    // zarvek.dat, one record
constexpr size_t MsgBaseRecordSize = 768;    // mbases.dat, one per message base
constexpr size_t FileBaseRecordSize = 640;   // fbases.dat, one per file base

// The name of a file base's directory: a length byte and its text, read.
constexpr size_t FileBaseNameOffset = 124;

// One field the update writes: where it lies in its record, how many bytes
// it spans (a string[N] field: N + 1), and what goes into it.
enum class FieldValue {
  Version,       // ReleaseVersion, string[8]
  Zero,          // every byte 0
  Path,          // the InstallPaths member `Path`, string[80]
  FileBasePath,  // SystemPath + "files" + separator + the base's name + separator
};
struct RecordField {
  size_t Offset;
  size_t Width;
  FieldValue Value;
  Path80 TInstallPaths::*Path;  // for FieldValue::Path
};
// The fields of each kind of record, in file order; every other byte of a
// record keeps what it held.
struct RecordFields {
  const RecordField* Fields;
  size_t Count;
  const RecordField* begin() const { return Fields; }
  const RecordField* end() const { return Fields + Count; }
};
extern const RecordFields ConfigRecordFields, MsgBaseRecordFields, FileBaseRecordFields;

// Each writes the fields of its table into one record: the version, the two
// zeros and the eleven paths; the message base directory; the file base's
// directory, cut to 80 characters.
void UpdateConfigRecord(uint8_t* record, const TInstallPaths& paths);
void UpdateMsgBaseRecord(uint8_t* record, const TInstallPaths& paths);
void UpdateFileBaseRecord(uint8_t* record, const TInstallPaths& paths);

// One configuration file as the update treats it: where it lies under the
// current paths, its records, whether only the first is updated (then a
// file without one is left alone), and the update of one record.
struct ConfigFile {
  ShortString Path;
  size_t RecordSize;
  bool FirstOnly;
  void (*Update)(uint8_t* record, const TInstallPaths& paths);
};
constexpr int ConfigFileCount = 3;
// zarvek.dat, mbases.dat and fbases.dat, in the order they are updated.
std::array<ConfigFile, ConfigFileCount> ConfigFileTable();
// Their places in an installation's record (engine/install_record.h), in
// the same order; the table's paths are these places under the current
// paths (PlaceOnDisk).
constexpr const char* ConfigFilePlaces[ConfigFileCount] = {"system/zarvek.dat", "data/mbases.dat",
                                                           "data/fbases.dat"};

// The version field of a ConfigRecord (offset 0, string[8]): its text, a
// length byte beyond the field read as the whole field; and setting it,
// every other byte of the record left as it was.
std::string ConfigVersion(const uint8_t* record);
void SetConfigVersion(uint8_t* record, const std::string& version);

// The reverse of UpdateConfigRecord: the paths a ConfigRecord holds in the
// fields the update writes, into `paths`. Returns the first path field that
// holds no directory the update could have written (a length byte beyond
// the field, or a text without a final separator), or null.
const RecordField* ReadConfigPaths(const uint8_t* record, TInstallPaths* paths);

// The release's copies of the configuration files, in ConfigFileTable's
// order, taken from the archive in memory while the groups are installed:
// the installation's own files stay as they are until UpdateConfigData
// publishes these with this installation's paths written into them.
struct ReleaseConfigCopies {
  std::array<std::optional<std::vector<uint8_t>>, ConfigFileCount> Content;
};
// Which configuration file of ConfigFileTable `target` is, or -1 (Windows:
// names compare in any case, as the file system does).
int ConfigFileIndex(const ShortString& target);

// Writes the version and the paths into zarvek.dat, mbases.dat and
// fbases.dat: the release's copy of each where `release` holds one, else the
// installation's own file. Each file is published whole, at once. One whose
// records cannot be configured (no file, a zarvek.dat shorter than its
// record) or that cannot be written is left as it was and reported as
// a notice, "Unable to update: " and its path; the run goes on. Each file published
// is given a line in `record`, when given: the checksum of the bytes written.
void UpdateConfigData(const ReleaseConfigCopies& release, InstallProgress& progress, RunRecord* record = nullptr);
