#include "engine/install_run.h"

#include "archive/package_archive.h"
#include "engine/config_update.h"
#include "engine/fresh_tree.h"
#include "engine/owner_identity.h"
#include "engine/run_record.h"

namespace {

// Installs every file group in turn, and closes the archive's file; its
// entries' names stay for the record.
StepResult InstallGroups(PackageArchive& archive, InstallProgress& progress, ReleaseConfigCopies& config,
                         RunRecord& record) {
  StepResult failure;
  for (int group = 0; group < FileGroupCount && !failure; ++group) {
    progress.Step(RunStep::Group, group);
    failure = InstallGroup(archive, group, config, record);
  }
  archive.CloseFile();
  return failure;
}

StepResult InstallSteps(const PathChoice& choice, const RunRules& rules, InstallProgress& progress,
                        ReleaseNoteFiles& notes) {
  // Every path must fit its 80-character field, and the archive must open
  // whole, before anything is created: a release that cannot be installed
  // creates nothing.
  if (StepResult failure = SetInstallPaths(choice)) return failure;
  PackageArchive archive;
  RunRecord record;
  if (const ArchiveFailure refused = OpenRelease(archive, &record.sums))
    return ArchiveRefusal(refused, "Unable to find install_data.zrv");
  OpenReleaseNotes(&notes);
  if (StepResult refused = WorkAsOwner(InstallationPlaces())) return refused;
  record.Begin(archive);
  progress.Step(RunStep::Tree, -1);
  // What is not there yet is built beside its place and moved in at the
  // end; a run that stops before leaves nothing at the place, and takes
  // what it built away.
  FreshTrees fresh;
  if (StepResult failure = fresh.Begin()) return failure;
  if (StepResult failure = CreateInstallTree(rules.existing)) return failure;
  // A run that takes existing directories may run over an installation
  // ("overwrite"): its record goes before the first file, and this run's is
  // published last. A tree made new holds none.
  if (rules.existing == ExistingDirectories::Accepted && !fresh.SystemIsNew()) {
    if (StepResult failure = ForgetRecord()) return failure;
  }
  ReleaseConfigCopies config;
  if (StepResult failure = InstallGroups(archive, progress, config, record)) return failure;
  if (rules.notes == NotesCopy::AfterGroups) CopyReleaseNotes(notes);
  progress.Step(RunStep::Update, -1);
  MoveThemeIni(record);
  UpdateConfigData(config, progress, &record);
  // Last of the files the record names (the release notes are not among
  // them); its lines are told by the archive's entries.
  PublishRecord(record, progress);
  archive.Close();
  return fresh.Finish();
}

}  // namespace

bool RunInstallSteps(const PathChoice& choice, const RunRules& rules, InstallProgress& progress,
                     ReleaseNoteFiles& notes) {
  const StepResult failure = InstallSteps(choice, rules, progress, notes);
  if (failure) progress.Failure(*failure);
  return !failure;
}
