// The file layer's operations on a place, the same on both platforms: each
// reaches the place through its base's path followed by the path below.
#include "platform/file_system.h"

namespace platform {

namespace {

// `head` followed by `tail` in one string made at its length: a string
// appended to grows by a second allocation and copy, once for each file.
std::string Concatenated(const std::string& head, const std::string& tail) {
  std::string text;
  text.reserve(head.size() + tail.size());
  text += head;
  text += tail;
  return text;
}

}  // namespace

std::string Place::Joined() const { return Concatenated(base, below); }

Place Place::Parent() const {
  const size_t cut = below.find_last_of(kPathSep);
  return {base, cut == std::string::npos ? std::string() : below.substr(0, cut + 1)};
}

Place Place::Child(const std::string& name) const { return {base, Concatenated(below, name)}; }

bool File::OpenRead(const Place& place, int* error) { return OpenRead(place.Joined(), error); }

bool NewFile::CreateFor(const Place& target, int* error) {
  // The directory's path is the start of the target's: Parent().Joined()
  // without the two strings of a Place made for it.
  const std::string path = target.Joined();
  const size_t cut = target.below.find_last_of(kPathSep);
  return CreateNamed(path, path.substr(0, target.base.size() + (cut == std::string::npos ? 0 : cut + 1)), error);
}

int NewFile::Publish(const Place& target, int* unflushed) { return Publish(target.Joined(), unflushed); }

int NewFile::TakeAfter(const Place& place) { return TakeAfter(place.Joined()); }

bool IsDirectoryPath(const Place& place) { return IsDirectoryPath(place.Joined()); }

int MakeDirectory(const Place& place) { return MakeDirectory(place.Joined()); }

int RemoveEmptyDirectory(const Place& place) { return RemoveEmptyDirectory(place.Joined()); }

int RemoveFile(const Place& place) { return RemoveFile(place.Joined()); }

int RenameOver(const Place& source, const Place& target, int* unflushed) {
  return RenameOver(source.Joined(), target.Joined(), unflushed);
}

int CheckReplaceable(const Place& target) { return CheckReplaceable(target.Joined()); }

int FlushDirectory(const Place& dir) { return FlushDirectory(dir.Joined()); }

}  // namespace platform
