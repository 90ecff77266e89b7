#include "engine/record_file.h"

#include <cstdint>

#include "engine/install_record.h"
#include "platform/file_system.h"
#include "support/files.h"

std::string ReadRecordFile(const std::string& root, std::optional<SumList>* record) {
  record->reset();
  platform::File file;
  int error = 0;
  if (!file.OpenRead(root + InstallRecordName, &error))
    return platform::IsNotFoundError(error) ? std::string() : platform::ErrorText(error);
  std::string text;
  if (std::string reason = ReadWholeFile(file, &text); !reason.empty()) return reason;
  SumList list;
  const std::string problem = ParseInstallRecord(text, &list);
  if (!problem.empty()) return problem;
  *record = std::move(list);
  return std::string();
}

std::string PublishRecordFile(const std::string& root, const SumList& record) {
  const std::string text = FormatSumList(record);
  return PublishContent(root + InstallRecordName, text.data(), text.size());
}

std::string RemoveRecordFile(const std::string& root) {
  const int error = platform::RemoveFile(root + InstallRecordName);
  return error == 0 || platform::IsNotFoundError(error) ? std::string() : platform::ErrorText(error);
}
