#include "zrvpack.h"

#include <cstdio>
#include <string>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/plain_output.h"

namespace {

const char* const kUsage[] = {
    "Usage: zrvpack create ARCHIVE DIR   pack DIR into ARCHIVE, one subfolder per file group",
    "       zrvpack create --interleaved ARCHIVE DIR",
    "                                    the same, the groups' files taken in turn",
    "       zrvpack list ARCHIVE         show every entry: group, size, name",
    "       zrvpack verify ARCHIVE       check every entry; name the first damage",
    "",
    "The group folders ROOT, DATA, TEXT, MENUS, SCRIPT and DOCS come first, in",
    "that order, then any other folder by name; the files of each folder are",
    "packed in name order.",
};

}  // namespace

int Fail(const std::string& message) {
  WriteReason(std::string(), message);
  return 1;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return EndsWithSeparator(dir) ? dir + name : dir + PathSep + name;
}

int main(int argc, char** argv) {
  platform::PrepareProcess();
  SetProgramName("zrvpack");
  const std::string command = argc > 1 ? argv[1] : "";
  int code;
  if (command == "create" && argc == 4) {
    code = CreateCommand(argv[2], argv[3], false);
  } else if (command == "create" && argc == 5 && std::string(argv[2]) == "--interleaved") {
    code = CreateCommand(argv[3], argv[4], true);
  } else if (command == "list" && argc == 3) {
    code = ListCommand(argv[2]);
  } else if (command == "verify" && argc == 3) {
    code = VerifyCommand(argv[2]);
  } else if ((command == "--help" || command == "-h" || command == "help") && argc == 2) {
    for (const char* line : kUsage) WriteLine(line);
    code = 0;
  } else {
    // Standard error keeps the C runtime's text mode, which writes the line ends.
    for (const char* line : kUsage) std::fprintf(stderr, "%s\n", line);
    code = 1;
  }
  return FinishOutput(code);
}
