// install.sum on disk: read from an installation's root, published there
// whole, or taken away. The text is engine/install_record.h's.
#pragma once

#include <optional>
#include <string>

#include "archive/sum_list.h"

// The record in `root` (a directory path ending with a separator, or ""):
// "" and *record set, "" and *record empty when there is none, or why it
// cannot be read or taken ("line N: what").
std::string ReadRecordFile(const std::string& root, std::optional<SumList>* record);
// Publishes `record` as root's install.sum, in one step: "" or why not
// (PublishContent).
std::string PublishRecordFile(const std::string& root, const SumList& record);
// Removes root's install.sum, if there is one: "" or why it stays.
std::string RemoveRecordFile(const std::string& root);
