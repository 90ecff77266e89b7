// The configuration data files and the fields the installer writes into
// them. Records are changed in place: a string[N] field gets its length byte
// and text, every other byte of the record keeps what it held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "install/install_engine.h"

constexpr size_t ConfigRecordSize = 8192;    // zarvek.dat, one record
constexpr size_t MsgBaseRecordSize = 768;    // mbases.dat, one per message base
constexpr size_t FileBaseRecordSize = 640;   // fbases.dat, one per file base

constexpr size_t MsgBasePathOffset = 179;
constexpr size_t FileBaseNameOffset = 124;
constexpr size_t FileBasePathOffset = 424;

// Writes the version, the two zeros and the eleven path fields.
void UpdateConfigRecord(uint8_t* record, const TInstallPaths& paths);
// Writes the message base directory.
void UpdateMsgBaseRecord(uint8_t* record, const TInstallPaths& paths);
// Writes SystemPath + "files" + separator + the base's name + separator,
// cut to 80 characters.
void UpdateFileBaseRecord(uint8_t* record, const TInstallPaths& paths);
