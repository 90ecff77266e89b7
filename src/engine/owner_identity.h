// Whose installation a run works on. Run as root over a tree that another
// user owns, the program takes that user's identity for everything after
// opening the release, so that what the user planted in the tree leads only
// where the user could go anyway, and what the run creates is the user's.
#pragma once

#include <string>
#include <vector>

#include "engine/install_engine.h"

// A place whose owner tells whose installation it is: a directory the
// operator named or the installation records (a link to it is followed:
// such a directory may itself be a link), or a file read from the
// installation (a link there is its planter's: not followed).
struct OwnedPlace {
  std::string path;
  bool follow;
};

// The directory itself when it exists, else its nearest existing ancestor
// (the current directory for a relative path with none): the base of an
// installation still to be made.
std::string NearestExisting(const std::string& dir);

// Makes each directory of `places` a trusted base, below which no link is
// followed (platform::TrustDirectory). Run as root, reads the owners of
// `places` (one that cannot be opened has
// none). One user other than root among them: takes that user's identity,
// and one line on standard error says so ("install: working as bbs, the
// owner of /opt/zarvek/"). Two or more: refused, naming each with a place
// it owns. Only root, or not run as root: nothing changes. The identity
// cannot be taken back: call it once the release is open.
StepResult WorkAsOwner(const std::vector<OwnedPlace>& places);
// The places of the installation that InstallPaths describe: the system
// directory (or its nearest existing ancestor) first, its zarvek.dat, then
// each other directory, or its nearest existing ancestor.
std::vector<OwnedPlace> InstallationPlaces();
