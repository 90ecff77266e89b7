/*
 * Turns the command line into one run of a mode and an exit code. The first argument is compared
 * in upper case, and a word that matches no mode prints the general syntax. Auto, verify and
 * upgrade hand back their own exit codes, while extract and replace return nothing, so their
 * branches end in 0 even when the mode was refused.
 */
#include <string>
#include <vector>

#include "modes/modes.h"
#include "screens/main_menu.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

void PrintLines(std::initializer_list<const char*> lines) {
  for (const char* line : lines) WriteLine(line);
}

void GeneralUsage() {
  PrintLines({"",
              "Syntax:",
              "",
              "  install                         Begin full installation",
              "  install auto <root> [options]   Automated install to <root>",
              "  install replace <dir>           Replace system files in <dir> with latest",
              "  install extract <mask> <dir>    Extract file or mask into <dir>",
              "  install verify <dir>            Compare <dir> with this release",
              "  install upgrade <dir>           Upgrade <dir> to this release",
              "",
              "Examples:",
              "",
              "  install replace c:\\zarvek",
              "  install extract userchat* c:\\zarvek\\text",
              "  install auto c:\\zarvek",
              "  install auto c:\\zarvek overwrite",
              "  install auto c:\\zarvek theme=c:\\zarvekthemes data=c:\\zarvekdata",
              "  install auto c:\\zarvek msgs=c:\\zarvekmsgs overwrite"});
}

}  // namespace

bool DirectoryFits(const std::string& path) {
  // Must run before a path becomes a ShortString: 255 characters pass, 256 are refused.
  if (path.size() <= ShortString::kMax) return true;
  WriteLine("Path too long: " + path);
  WriteReason(path, "longer than the 255 characters a path may have here");
  return false;
}

int Dispatch(const std::vector<std::string>& args) {
  // The count includes the mode word: "extract a b" gives 3, with the directory in args[2].
  const size_t n = args.size();
  if (n == 0) {
    MainMenu();
    return 0;
  }
  // Extract is tested before replace, so a word holding both, such as "replaceextract", extracts;
  // the later modes need the whole word.
  const std::string mode = UpperStr(args[0]);
  // Kept on purpose: the word may stand anywhere ("reextract" extracts); scripts may rely on it.
  if (mode.find("EXTRACT") != std::string::npos) {
    if (n >= 2) {
      // The count is tested first so that args[2] is read only when given; without it the empty
      // destination means the current directory.
      if (n < 3 || DirectoryFits(args[2]))
        ExtractMode(ShortString(args[1]), n >= 3 ? ShortString(args[2]) : ShortString());
    } else {
      PrintLines({"", " Syntax: install extract filename_or_mask [destination directory]",
                  "Example: install extract msg_index* c:\\zarvek\\text"});
    }
  } else if (mode.find("REPLACE") != std::string::npos) {
    if (n >= 2) {
      if (DirectoryFits(args[1])) ReplaceMode(ShortString(args[1]));
    } else {
      PrintLines({"", " Syntax: install replace <root Zarvek dir>",
                  "Example: install replace c:\\zarvek"});
    }
  } else if (mode == "AUTO") {
    if (n >= 2) return AutoInstall(args);
    PrintLines({"", " Syntax: install auto <root Zarvek dir> [options]",
                  "Example: install auto c:\\zarvek"});
  } else if (mode == "VERIFY") {
    if (n >= 2) return VerifyMode(args[1]);
    PrintLines({"", " Syntax: install verify <root Zarvek dir>", "Example: install verify c:\\zarvek"});
  } else if (mode == "UPGRADE") {
    // The one word that may follow: an older release goes in only when asked.
    const bool downgrade = n == 3 && UpperStr(args[2]) == "DOWNGRADE";
    // With "upgrade dir" n is 2 and downgrade stays false; "upgrade dir now" has n 3 without the
    // word, so nothing runs and the syntax is shown.
    if (n == 2 || downgrade) return DirectoryFits(args[1]) ? UpgradeMode(args[1], downgrade) : 2;
    PrintLines({"", " Syntax: install upgrade <root Zarvek dir> [downgrade]", "Example: install upgrade c:\\zarvek"});
    // Unusable extra arguments give 2, as a too long path does; the bare word "upgrade" only asks
    // for the syntax and gives 0.
    if (n >= 2) return 2;
  } else {
    GeneralUsage();
  }
  return 0;
}
