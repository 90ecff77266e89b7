/*
 * Turns a file group's entry, a record's place or a refreshed file's name into a Placement.
 * PlaceEntry, PlacePath and RefreshPlacement all end in Make, which alone settles Config and
 * Refreshed, so a file is judged alike whichever way it was asked for. Paths below a base stay '/'
 * parted in the Placement and get the native separator when a path is asked for. BaseDir is a copy
 * taken when the Placement is made: a later change of the current paths does not reach it.
 */
#include "engine/placement.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "engine/config_update.h"
#include "engine/fresh_tree.h"
#include "engine/install_record.h"

namespace {

// The default theme's theme.ini: written by the display files' group, kept
// one level up (MoveThemeIni).
constexpr const char* kThemeIniGroup = "TEXT";
constexpr const char* kThemeIniName = "theme.ini";
constexpr const char* kThemeIniBelow = "default/theme.ini";

// The files `replace` refreshes: the nine programs (base name + ".exe")
// in the system directory, and prompts.dat in the data directory.
constexpr const char* kReplacePrograms[] = {"zvd",     "zutil",   "zarvek", "nodemon", "zmigrate",
                                            "netpoll", "pktpoll", "zsc",    "zide"};
constexpr const char* kPromptFileName = "prompts.dat";

// The length is tested first, so that size() - 4 cannot wrap below zero on a short name: "zvd.exe"
// must be 3 + 4 = 7 characters before its two parts are compared.
bool IsProgramFile(const std::string& name) {
  for (const char* base : kReplacePrograms)
    if (name.size() == std::strlen(base) + 4 && name.compare(0, name.size() - 4, base) == 0 &&
        name.compare(name.size() - 4, 4, ".exe") == 0)
      return true;
  return false;
}

// A path below a base with the native separator ('/' in the tables and
// the record).
std::string Native(std::string below) {
  for (char& c : below)
    if (c == '/') c = PathSep;
  return below;
}

std::string RecordPlaceOf(GroupBase base, const std::string& below) {
  return std::string(RecordBases[static_cast<int>(base)]) + "/" + below;
}

// Path() cut as the configuration table's paths are, made without a
// string of its own: it is asked for every entry.
ShortString ShortPath(const std::string& base_dir, const std::string& below) {
  ShortString path(base_dir);
  for (const char c : below) path += c == '/' ? PathSep : c;
  return path;
}

Placement Make(GroupBase base, std::string base_dir, std::string below, std::string arrival) {
  Placement p;
  p.Base = base;
  p.BaseDir = std::move(base_dir);
  p.Below = std::move(below);
  p.Arrival = std::move(arrival);
  // A configuration file is known by its whole path, not by its group, so the path must be cut to
  // the table's length before the two are compared.
  p.Config = ConfigFileIndex(ShortPath(p.BaseDir, p.Below));
  p.Refreshed = (base == GroupBase::System && IsProgramFile(p.Below)) ||
                (base == GroupBase::Data && p.Below == kPromptFileName);
  return p;
}

}  // namespace

std::string Placement::Place() const {
  // The table's spelling is used because a path may match it in another case on Windows, and the
  // record needs one spelling for each file.
  return IsConfig() ? ConfigFilePlaces[Config] : RecordPlaceOf(Base, Below);
}

std::string Placement::ArrivalPlace() const {
  return IsConfig() ? ConfigFilePlaces[Config] : RecordPlaceOf(Base, Arrival);
}

std::string Placement::Path() const { return BaseDir + Native(Below); }

std::string Placement::ArrivalPath() const { return BaseDir + Native(Arrival); }

// WrittenPath is asked at each call and not kept, so one Placement gives the right base both while
// the tree is staged and afterwards.
platform::Place Placement::FilePlace() const { return {WrittenPath(BaseDir), Native(Below)}; }

platform::Place Placement::ArrivalFilePlace() const { return {WrittenPath(BaseDir), Native(Arrival)}; }

Placement PlaceEntry(int index, const std::string& name) {
  const FileGroup& group = FileGroups[index];
  std::string arrival = group.Below + name;
  // The one entry whose two paths differ: Arrival is the group's directory and "theme.ini", Below
  // is "default/theme.ini". Both hang from the group's own base, so moving the file never crosses
  // from one base to another.
  const bool theme_ini = std::strcmp(group.Group, kThemeIniGroup) == 0 && name == kThemeIniName;
  std::string below = theme_ini ? std::string(kThemeIniBelow) : arrival;
  return Make(group.Base, BaseDirectory(group.Base).str(), std::move(below), std::move(arrival));
}

platform::Place ArrivalDirectory(int index) {
  const FileGroup& group = FileGroups[index];
  return {WrittenPath(BaseDirectory(group.Base).str()), Native(group.Below)};
}

void AppendArrivalPlace(int index, std::string_view name, std::string* text) {
  const FileGroup& group = FileGroups[index];
  *text += RecordBases[static_cast<int>(group.Base)];
  *text += '/';
  *text += group.Below;
  *text += name;
}

namespace {

// A record's place as its base and the path below it.
std::pair<GroupBase, std::string> SplitPlace(const std::string& place) {
  // "theme/default/theme.ini" has its first slash at 5: the five characters before it are matched
  // against RecordBases, and "default/theme.ini" is left as the path below. The index found is
  // cast to GroupBase, so the table and the enum must keep the same order.
  const size_t slash = place.find('/');
  int base = 0;
  for (int i = 0; i < static_cast<int>(std::size(RecordBases)); ++i)
    if (place.compare(0, slash, RecordBases[i]) == 0) base = i;
  return {static_cast<GroupBase>(base), place.substr(slash + 1)};
}

}  // namespace

Placement PlacePath(const std::string& place) {
  const auto [base, below] = SplitPlace(place);
  // A record's place says nothing of where a group writes the file, so Arrival is the same as
  // Below here, even for theme.ini; ThemeIniPlacement gives both.
  return Make(base, BaseDirectory(base).str(), below, below);
}

std::string PlaceOnDisk(const std::string& place) {
  const auto [base, below] = SplitPlace(place);
  return BaseDirectory(base).str() + Native(below);
}

Placement ThemeIniPlacement() { return PlaceEntry(FileGroupIndex(PString<6>(kThemeIniGroup)), kThemeIniName); }

Placement ReleaseNoteCopy(const char* note) { return PlaceEntry(FileGroupIndex(PString<6>("DOCS")), note); }

// Uses the directories handed in, not the current paths. Each must end with a separator, since
// Path joins the parts without adding one.
std::optional<Placement> RefreshPlacement(const std::string& name, const std::string& system_dir,
                                          const std::string& data_dir) {
  if (IsProgramFile(name)) return Make(GroupBase::System, system_dir, name, name);
  if (name == kPromptFileName) return Make(GroupBase::Data, data_dir, name, name);
  return std::nullopt;
}
