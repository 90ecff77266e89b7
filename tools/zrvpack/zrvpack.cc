/*
 * The command line of zrvpack: main picks a command by its name and argument count, runs it and
 * turns its result into the exit code. For create, ParseCreate sorts the arguments into
 * CreateOptions and CheckedCreate vets the version before any packing starts. Whatever fits no
 * command gets the usage text and exit code 1. Fail and JoinPath serve the other commands as well.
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

// Printed both for help and after a wrong command line. The group names and their order repeat
// kKnownGroups in create.cc, so the two must change together.
const char* const kUsage[] = {
    "Usage: zrvpack create --version VERSION ARCHIVE DIR",
    "                                    pack DIR into ARCHIVE, one subfolder per file",
    "                                    group, and release.sum last: the release",
    "                                    version and every entry's SHA-256",
    "       zrvpack create ... --group NAME ...",
    "                                    pack the subfolder NAME too, a group of its own",
    "       zrvpack create ... --interleaved ...",
    "                                    the groups' files taken in turn",
    "       zrvpack unpack ARCHIVE DIR   write the tree create takes (release.sum left",
    "                                    out) into DIR, a new or empty folder",
    "       zrvpack list ARCHIVE         show every entry: group, size, name",
    "       zrvpack verify ARCHIVE       check every entry; name the first damage, or the",
    "                                    first entry whose data release.sum does not list",
    "",
    "The group folders ROOT, DATA, TEXT, MENUS, SCRIPT and DOCS come first, in",
    "that order, then the folders named with --group by name; the files of each",
    "folder are packed in name order. SUMS is zrvpack's own group: release.sum alone.",
};

// zrvpack create [--interleaved] [--version VERSION] [--group NAME]...
// ARCHIVE DIR, the options in any order; false on anything else.
bool ParseCreate(int argc, char** argv, CreateOptions* options, bool* versioned) {
  std::vector<std::string> operands;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // A second --interleaved fails this test, falls through to the check for leading dashes and is
    // refused there, as are a second --version and an option lacking its value.
    if (arg == "--interleaved" && !options->interleaved) {
      options->interleaved = true;
    } else if (arg == "--version" && !*versioned && i + 1 < argc) {
      *versioned = true;
      options->version = argv[++i];
    } else if (arg == "--group" && i + 1 < argc) {
      // May be given repeatedly. The increment consumes the value, so it is not taken for an
      // operand on the next round.
      options->other_groups.push_back(argv[++i]);
    } else if (arg.compare(0, 2, "--") == 0) {
      return false;
    } else {
      operands.push_back(arg);
    }
  }
  // With "create --version 3.1 out tree" the loop takes 3.1 as the value and leaves out and tree,
  // in that order. On false the options may be partly filled and must not be used.
  if (operands.size() != 2) return false;
  options->archive = operands[0];
  options->dir = operands[1];
  return true;
}

// A release always carries its checksums, and the packer cannot take the
// version from the tree: the release's own zarvek.dat may hold an older one
// on purpose.
int CheckedCreate(const CreateOptions& options, bool versioned) {
  // ParseCreate accepts a command line without --version, so that its absence gets this message
  // and not the whole usage text.
  if (!versioned)
    return Fail("create needs --version VERSION: the release's version, which release.sum records");
  const std::string problem = VersionProblem(options.version);
  if (!problem.empty()) return Fail("--version \"" + options.version + "\": the version " + problem);
  return CreateCommand(options);
}

}  // namespace

// Returns the exit code, so a command can report and leave in one statement; Report in
// list_verify.cc calls it repeatedly to print several problems.
int Fail(const std::string& message) {
  WriteReason(std::string(), message);
  return 1;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty name yields the folder with a separator at its end, a form the unpacking code uses to
  // say where its temporary file goes.
  return EndsWithSeparator(dir) ? dir + name : dir + PathSep + name;
}

int main(int argc, char** argv) {
  platform::PrepareProcess();
  SetProgramName("zrvpack");
  // Without arguments the command is empty, matches nothing below and ends in the usage text.
  const std::string command = argc > 1 ? argv[1] : "";
  int code;
  CreateOptions options;
  bool versioned = false;
  // Parsing is part of the condition: when it fails, no other branch matches "create" and the last
  // one prints the usage.
  if (command == "create" && ParseCreate(argc, argv, &options, &versioned)) {
    code = CheckedCreate(options, versioned);
  } else if (command == "unpack" && argc == 4) {
    code = UnpackCommand(argv[2], argv[3]);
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
  // Each branch sets code and does not return, so that every run passes through FinishOutput.
  return FinishOutput(code);
}
