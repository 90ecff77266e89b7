// install.sum on disk: read from an installation's root, published there
// whole, or taken away. The text is engine/install_record.h's.
#pragma once

#include <optional>
#include <string>

#include "archive/sum_list.h"
#include "engine/install_record.h"

// The record in `root` (a directory path ending with a separator, or ""):
// "" and *record set, "" and *record empty when there is none, or why it
// cannot be read or taken ("line N: what").
// `name` is install.sum, or the record of an upgrade under way.
std::string ReadRecordFile(const std::string& root, std::optional<SumList>* record,
                           const char* name = InstallRecordName);
// Publishes `record` as root's install.sum (or `name`), in one step: "" or
// why not (PublishContent).
std::string PublishRecordFile(const std::string& root, const SumList& record, const char* name = InstallRecordName);
// Publishes `record` as root's upgrade.sum, its content and its name sent
// to the disk before it returns: "" or why not, and then none is left.
std::string PublishUnderWay(const std::string& root, const SumList& record);
// Removes root's install.sum (or `name`), if there is one: "" or why it stays.
std::string RemoveRecordFile(const std::string& root, const char* name = InstallRecordName);
// The line that tells of an upgrade of `root` to release `version` that
// was interrupted, and how to finish it.
std::string InterruptedUpgradeLine(const std::string& root, const std::string& version);
