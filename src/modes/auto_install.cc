// install auto <root> [options]: the whole installation without interaction,
// reported as plain lines.
#include <string>

#include "engine/install_run.h"
#include "modes/modes.h"
#include "modes/plain_progress.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

// Spaces off both ends, then every control character; a separator is
// appended unless the value ends with one (an empty value becomes one).
ShortString CleanDirValue(const std::string& value) {
  return AddPathSeparator(StripLow(ShortString(StripBoth(value, ' '))));
}

}  // namespace

int AutoInstall() {
  WriteLine();
  WriteLine("Zarvek automated installation");
  WriteLine();

  ShortString root(ProgramArgs[1]);
  ShortString msgs, data, theme;
  bool overwrite = false;

  // Options are read left to right; a directory option is tested for
  // existence when it is read, so only an earlier "overwrite" lets it pass.
  for (size_t i = 2; i < ProgramArgs.size(); ++i) {
    std::string value = ProgramArgs[i];
    const std::string key = LowerStr(ShortString(TakeToken(value, '='))).str();
    ShortString* option = nullptr;
    const char* what = nullptr;
    if (key == "msgs") {
      option = &msgs;
      what = "Msgs";
    } else if (key == "data") {
      option = &data;
      what = "Data";
    } else if (key == "theme") {
      option = &theme;
      what = "Theme";
    } else if (key == "overwrite") {
      overwrite = true;
      continue;
    } else {
      continue;
    }
    *option = CleanDirValue(value);
    // Kept on purpose: the "already exists" stops end with exit code 0; scripts may rely on it.
    if (!overwrite && IsDirectory(*option)) {
      WriteLine(std::string(what) + " directory already exists: " + option->str());
      return 0;
    }
  }

  if (!overwrite && IsDirectory(root)) {
    WriteLine("Install directory already exists: " + root.str());
    return 0;
  }

  root = AddPathSeparator(root);
  WriteLine("Base directory: " + root.str());
  WriteLine();

  // Existing directories are taken as they are ("overwrite", or none of
  // them there), and the release notes are copied before the update.
  PlainProgress progress;
  if (!RunInstallSteps({root, data, ShortString(), msgs, theme},
                       {ExistingDirectories::Accepted, NotesCopy::AfterGroups}, progress))
    return 1;
  WriteLine();
  WriteLine("Installation complete");
  return 0;
}
