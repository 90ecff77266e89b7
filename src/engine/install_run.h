// One run of the installing steps, for install auto and the full-screen run:
// the paths, the way into the release, the record, the tree, the file
// groups, the theme.ini move, the configuration update and the record
// published. Each mode gives the run what differs for it and the style its
// progress is shown in.
#pragma once

#include "engine/install_engine.h"
#include "engine/install_progress.h"

// When the run copies the release notes into the installation's docs
// directory: after the file groups (install auto), or not at all, left to
// the caller, who copies them once it has shown its closing texts.
enum class NotesCopy { AfterGroups, ByCaller };

struct RunRules {
  ExistingDirectories existing;
  NotesCopy notes;
};

// Installs into the directories of `choice`. A failure stops the run where
// it happens, shown through progress.Failure; returns whether the run
// completed. The release notes are opened into `notes` with the archive,
// before the run may take the identity of the installation's owner
// (engine/owner_identity.h), for a caller that copies them itself.
bool RunInstallSteps(const PathChoice& choice, const RunRules& rules, InstallProgress& progress,
                     ReleaseNoteFiles& notes);
