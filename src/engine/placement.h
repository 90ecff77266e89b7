// Where each file of an installation goes, decided once: for an archive
// entry's group and name (PlaceEntry), and back from a record's place
// (PlacePath). Every mode asks here; nothing else composes a destination or
// a place. Built from the file groups' table (FileGroups) and one rule
// beside it: the default theme's theme.ini, which its group writes into
// the text directory and the installation keeps one level up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/install_engine.h"
#include "platform/file_system.h"

struct Placement {
  GroupBase Base = GroupBase::System;
  std::string BaseDir;  // the base's directory, ending with a separator
  std::string Below;    // where the installation keeps it below BaseDir, '/' parted
  std::string Arrival;  // where its group writes it: Below, but for theme.ini
  // The configuration file of ConfigFileTable it is, or -1; compared as the
  // file system compares names (Windows: in any case).
  int Config = -1;
  // Whether `replace` refreshes the file at this place: a program file in
  // the system directory, prompts.dat in the data directory, by name byte
  // for byte on both platforms (ZVD.EXE is no program file).
  bool Refreshed = false;

  bool IsConfig() const { return Config >= 0; }
  // Its place in the installation's record: "system/", "data/" or "theme/"
  // and Below ("theme/default/theme.ini"; a configuration file's as
  // ConfigFilePlaces spells it).
  std::string Place() const;
  std::string ArrivalPlace() const;
  // The path the operator's lines show, and the one they show for the
  // file where its group writes it.
  std::string Path() const;
  std::string ArrivalPath() const;
  // For the file layer: the base directory and the path below it, the
  // base where it is written now (WrittenPath: in its staging directory
  // while a fresh tree is built).
  platform::Place FilePlace() const;
  platform::Place ArrivalFilePlace() const;
};

// Where file `name` of file group `index` goes under the current paths.
Placement PlaceEntry(int index, const std::string& name);
// The directory file group `index` writes its files in, where the tree is
// built now: that of the ArrivalFilePlace of each of its entries.
platform::Place ArrivalDirectory(int index);
// The record's place of file `name` of file group `index` where the group
// writes it (the ArrivalPlace of PlaceEntry's placement, for a file that is
// no configuration file), appended to *text without a placement made.
void AppendArrivalPlace(int index, std::string_view name, std::string* text);
// The placement of a record's place under the current paths; a place read
// from a record begins with one of RecordBases.
Placement PlacePath(const std::string& place);
// The path of a record's place under the current paths, the same as
// PlacePath(place).Path(), for the configuration files' own table, which
// PlacePath asks.
std::string PlaceOnDisk(const std::string& place);
// The placement of the default theme's theme.ini.
Placement ThemeIniPlacement();
// Where the copy of a release note (ReleaseNotes) goes: the documentation's
// directory, as the group's own files.
Placement ReleaseNoteCopy(const char* note);
// Where `replace` refreshes an entry called `name`, whatever its group:
// a program file below `system_dir`, prompts.dat below `data_dir`; none for
// any other name.
std::optional<Placement> RefreshPlacement(const std::string& name, const std::string& system_dir,
                                          const std::string& data_dir);
