/*
 * Works out which users own an installation's places and, when root runs over one other user's
 * tree, moves the process to that user. InstallationPlaces builds the list from InstallPaths as
 * they stand when it is called, so those must be set first. WorkAsOwner then marks the directories
 * as trusted, gathers the owners through OtherOwners, and goes on, refuses or changes identity by
 * how many there are.
 */
#include "engine/owner_identity.h"

#include <cstdint>

#include "engine/config_update.h"
#include "platform/file_system.h"
#include "platform/identity.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

struct Owner {
  uint32_t uid, gid;
  std::string place;  // the first place it owns
};

// Users are told apart by uid alone, and the first place seen fixes the gid and the place shown:
// uids 0, 1000, 1000 give one Owner, with the gid and path of the second place.
std::vector<Owner> OtherOwners(const std::vector<OwnedPlace>& places) {
  std::vector<Owner> owners;
  for (const OwnedPlace& place : places) {
    uint32_t uid = 0, gid = 0;
    if (platform::OwnerOf(place.path, place.follow, &uid, &gid) != 0 || uid == 0) continue;
    bool known = false;
    for (const Owner& o : owners) known = known || o.uid == uid;
    if (!known) owners.push_back({uid, gid, place.path});
  }
  return owners;
}

}  // namespace

std::string NearestExisting(const std::string& dir) {
  std::string at = dir;
  while (!at.empty() && !platform::IsDirectoryPath(at)) {
    // Up one level: the part before the last separator that ends a name.
    const std::string parent = DirectoryPart(EndsWithSeparator(at) ? at.substr(0, at.size() - 1) : at);
    // A parent that is no shorter would come round for ever, so the climb ends there.
    if (parent.size() >= at.size()) break;
    at = parent;
  }
  return at;
}

std::vector<OwnedPlace> InstallationPlaces() {
  std::vector<OwnedPlace> places = {{NearestExisting(InstallPaths.SystemPath.str()), true},
                                    {InstallPaths.SystemPath.str() + "zarvek.dat", false}};
  for (const RecordField& f : ConfigRecordFields)
    if (f.Value == FieldValue::Path) places.push_back({NearestExisting((InstallPaths.*f.Path).str()), true});
  return places;
}

StepResult WorkAsOwner(const std::vector<OwnedPlace>& places) {
  // Done before the test for root, so that an ordinary user's run gets its trusted bases too.
  for (const OwnedPlace& place : places)
    if (place.follow) platform::TrustDirectory(place.path);
  if (!platform::RunsAsRoot()) return std::nullopt;
  const std::vector<Owner> owners = OtherOwners(places);
  if (owners.empty()) return std::nullopt;
  if (owners.size() > 1) {
    std::string names, detail;
    for (const Owner& o : owners) {
      const std::string name = platform::LookUpAccount(o.uid, o.gid).name;
      names += (names.empty() ? "" : " and ") + name;
      detail += (detail.empty() ? "" : ", ") + name + " owns " + o.place;
    }
    return StepFailure{ShortString("Refused: the installation belongs to " + MaskControls(names)), owners[0].place,
                       "belongs to more than one user (" + detail + "); root works only as one installation's owner"};
  }
  const platform::Account account = platform::LookUpAccount(owners[0].uid, owners[0].gid);
  if (const int error = platform::TakeIdentity(account))
    return StepFailure{ShortString("Unable to work as " + MaskControls(account.name)), owners[0].place,
                       "cannot take the identity of its owner " + account.name + ": " + platform::ErrorText(error)};
  WriteReason("", "working as " + account.name + ", the owner of " + owners[0].place);
  return std::nullopt;
}
