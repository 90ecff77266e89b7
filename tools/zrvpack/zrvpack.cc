/*
 * Turns the command line into one call of the create, list or verify command and its result into
 * the exit code. main picks the branch by the command word and the argument count, and whatever
 * fits no branch prints the usage to standard error and gives 1. Fail and JoinPath are shared with
 * the command files. The output set-up comes before any command runs, and FinishOutput comes after
 * all output.
 */
#include "zrvpack.h"

#include <cstdio>
#include <string>
#include <vector>

#include "archive/sum_list.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/plain_output.h"

namespace {

const char* const kUsage[] = {
    "Usage: zrvpack create ARCHIVE DIR   pack DIR into ARCHIVE, one subfolder per file group",
    "       zrvpack create --version VERSION ARCHIVE DIR",
    "                                    the same, and release.sum last: the release",
    "                                    version and every entry's SHA-256",
    "       zrvpack create --interleaved ARCHIVE DIR",
    "                                    the groups' files taken in turn (with --version too)",
    "       zrvpack list ARCHIVE         show every entry: group, size, name",
    "       zrvpack verify ARCHIVE       check every entry; name the first damage, or the",
    "                                    first entry whose data release.sum does not list",
    "",
    "The group folders ROOT, DATA, TEXT, MENUS, SCRIPT and DOCS come first, in",
    "that order, then any other folder by name; the files of each folder are",
    "packed in name order. SUMS is zrvpack's own group: release.sum alone.",
};

// zrvpack create [--interleaved] [--version VERSION] ARCHIVE DIR, the
// options in any order; false on anything else.
bool ParseCreate(int argc, char** argv, bool* interleaved, bool* versioned, std::string* version,
                 std::string* archive, std::string* dir) {
  std::vector<std::string> operands;
  // Arguments 0 and 1 are the program and the command word.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // A repeated option fails its own test and falls through to the refusal of unknown options
    // below. So does --version as the last word, since no value follows it.
    if (arg == "--interleaved" && !*interleaved) {
      *interleaved = true;
    } else if (arg == "--version" && !*versioned && i + 1 < argc) {
      *versioned = true;
      *version = argv[++i];
    } else if (arg.compare(0, 2, "--") == 0) {
      // An operand can therefore not begin with two dashes; one dash is accepted.
      return false;
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) return false;
  *archive = operands[0];
  *dir = operands[1];
  return true;
}

}  // namespace

// Returns 1 so that a command can report and leave in one statement; callers with more than one
// problem may call it repeatedly.
int Fail(const std::string& message) {
  WriteReason(std::string(), message);
  return 1;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // Avoids a doubled separator: with / as the separator, both d and d/ joined with a give d/a.
  return EndsWithSeparator(dir) ? dir + name : dir + PathSep + name;
}

int main(int argc, char** argv) {
  platform::PrepareProcess();
  SetProgramName("zrvpack");
  const std::string command = argc > 1 ? argv[1] : "";
  int code;
  // ParseCreate relies on both flags starting false, as it uses them to notice repeats.
  bool interleaved = false, versioned = false;
  std::string version, archive, dir;
  // When ParseCreate refuses the arguments, no later branch matches create, so control reaches the
  // usage text.
  if (command == "create" && ParseCreate(argc, argv, &interleaved, &versioned, &version, &archive, &dir)) {
    // versioned tells an empty VERSION argument from a missing option. CreateCommand sees only the
    // string and takes an empty one as no version, so the check has to happen here.
    const std::string problem = versioned ? VersionProblem(version) : std::string();
    code = problem.empty() ? CreateCommand(archive, dir, interleaved, version)
                           : Fail("--version \"" + version + "\": the version " + problem);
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
  // The exit status is what FinishOutput returns, not code directly, so each branch sets code
  // instead of returning.
  return FinishOutput(code);
}
