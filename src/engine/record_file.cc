/*
 * Keeps an installation's record on disk: reads it, publishes it and removes it. Each of these
 * functions answers with a reason, empty on success. PublishUnderWay is the strict way to publish:
 * it succeeds only once content and name are both flushed, and otherwise takes the record away
 * again.
 */
#include "engine/record_file.h"

#include <cstdint>

#include "engine/install_record.h"
#include "platform/file_system.h"
#include "support/files.h"

std::string ReadRecordFile(const std::string& root, std::optional<SumList>* record, const char* name) {
  // Emptied first, so that a failure never leaves the caller an older record. An empty reason
  // alone does not mean that a record was found: *record must be looked at too.
  record->reset();
  platform::File file;
  int error = 0;
  if (!file.OpenRead(root + name, &error))
    return platform::IsNotFoundError(error) ? std::string() : platform::ErrorText(error);
  std::string text;
  if (std::string reason = ReadWholeFile(file, &text); !reason.empty()) return reason;
  // Parsed into a local list, so that a text refused halfway hands over none of its lines.
  SumList list;
  const std::string problem = ParseInstallRecord(text, &list);
  if (!problem.empty()) return problem;
  *record = std::move(list);
  return std::string();
}

std::string PublishRecordFile(const std::string& root, const SumList& record, const char* name) {
  const std::string text = FormatSumList(record);
  return PublishContent(root + name, text.data(), text.size());
}

std::string PublishUnderWay(const std::string& root, const SumList& record) {
  const std::string text = FormatSumList(record);
  platform::NewFile fresh;
  int error = 0;
  if (!fresh.Create(root, &error)) return platform::ErrorText(error);
  // A short write may come without an error code; it is then reported as a lack of room, so that
  // the reason is not empty.
  if (fresh.file().Write(text.data(), text.size()) != static_cast<int64_t>(text.size()))
    return platform::ErrorText(platform::LastError() != 0 ? platform::LastError() : platform::NoRoomError());
  // The content must reach the disk before the name does, or a crash between the two could leave
  // the name on an incomplete record.
  if ((error = fresh.file().Sync()) != 0) return platform::ErrorText(error);
  int unflushed = 0;
  if ((error = fresh.Publish(root + UpgradeRecordName, &unflushed)) != 0) return PublishErrorText(error);
  // A name new in the directory is not flushed by the publishing.
  if (unflushed == 0) unflushed = platform::FlushDirectory(root);
  if (unflushed == 0) return std::string();
  // On the disk, or not at all: a record under way that may vanish would
  // let another release over a half-done upgrade.
  RemoveRecordFile(root, UpgradeRecordName);
  return platform::ErrorText(unflushed);
}

std::string RemoveRecordFile(const std::string& root, const char* name) {
  const int error = platform::RemoveFile(root + name);
  // A file already gone counts as removed, so the call can be repeated.
  return error == 0 || platform::IsNotFoundError(error) ? std::string() : platform::ErrorText(error);
}

std::string InterruptedUpgradeLine(const std::string& root, const std::string& version) {
  return "An upgrade of " + root + " to release " + version + " was interrupted: run install upgrade " + root +
         " again from release " + version + "'s directory to finish it";
}
