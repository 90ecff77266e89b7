// install auto <root> [options]: the whole installation without interaction,
// reported as plain lines.
#include <string>
#include <vector>

#include "engine/install_run.h"
#include "modes/modes.h"
#include "modes/run_guard.h"
#include "modes/plain_progress.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

// An argument after the root: its key (the text before '=', in any case)
// and the text after it.
struct Option {
  std::string key, value;
};

Option ReadOption(const std::string& argument) {
  Option option{std::string(), argument};
  option.key = LowerStr(ShortString(TakeToken(option.value, '='))).str();
  return option;
}

// The directory options: their key, the word of their "already exists"
// line, and the directory of the choice they set.
struct DirOption {
  const char* key;
  const char* what;
  ShortString PathChoice::*dir;
};
constexpr DirOption kDirOptions[] = {
    {"msgs", "Msgs", &PathChoice::Msgs},
    {"data", "Data", &PathChoice::Data},
    {"theme", "Theme", &PathChoice::Theme},
};

const DirOption* FindDirOption(const std::string& key) {
  for (const DirOption& d : kDirOptions)
    if (key == d.key) return &d;
  return nullptr;
}

// The root and every directory option as typed must fit a path's 255
// characters ("Path too long: ", as the other modes refuse a directory).
bool DirectoriesFit(const std::string& root, const std::vector<Option>& options) {
  if (!DirectoryFits(root)) return false;
  for (const Option& option : options)
    if (FindDirOption(option.key) != nullptr && !DirectoryFits(option.value)) return false;
  return true;
}

// Spaces off both ends, then every control character; a separator is
// appended unless the value ends with one (an empty value becomes one).
ShortString CleanDirValue(const std::string& value) {
  return AddPathSeparator(StripLow(ShortString(StripBoth(value, ' '))));
}

}  // namespace

int AutoInstall(const std::vector<std::string>& args) {
  WriteLine();
  WriteLine("Zarvek automated installation");
  WriteLine();

  std::vector<Option> options;
  for (size_t i = 2; i < args.size(); ++i) options.push_back(ReadOption(args[i]));
  if (!DirectoriesFit(args[1], options)) return 1;

  ShortString root(args[1]);
  PathChoice choice;
  bool overwrite = false;
  // Options are read left to right; a directory option is tested for
  // existence when it is read, so only an earlier "overwrite" lets it pass.
  for (const Option& option : options) {
    if (option.key == "overwrite") overwrite = true;
    const DirOption* d = FindDirOption(option.key);
    if (d == nullptr) continue;
    const ShortString& dir = choice.*d->dir = CleanDirValue(option.value);
    // Kept on purpose: the "already exists" stops end with exit code 0; scripts may rely on it.
    if (!overwrite && IsDirectory(dir)) {
      WriteLine(std::string(d->what) + " directory already exists: " + dir.str());
      return 0;
    }
  }

  if (!overwrite && IsDirectory(root)) {
    WriteLine("Install directory already exists: " + root.str());
    return 0;
  }

  choice.System = AddPathSeparator(root);
  // Only "overwrite" gets here with the root there: an installation to guard.
  platform::RunLock lock;
  if (!LockForRun(choice.System.str(), &lock)) return 1;
  WriteLine("Base directory: " + choice.System.str());
  WriteLine();

  // Existing directories are taken as they are ("overwrite", or none of
  // them there), and the release notes are copied before the update.
  PlainProgress progress;
  ReleaseNoteFiles notes;
  if (!RunInstallSteps(choice, {ExistingDirectories::Accepted, NotesCopy::AfterGroups}, progress, notes))
    return 1;
  WriteLine();
  WriteLine("Installation complete");
  return 0;
}
