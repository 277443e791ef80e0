// Small readers the scheduler's sources share: a file's presence, a text of a property list, the account
// and local-user parts of an owner label and the kind of an item's keys in the notification and cut-off
// files. Main thread.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/foundation/ScheduleNotificationFiles.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/PropertyList.h"

namespace velmor::monitor::scheduler_detail {

inline bool fileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

inline std::string textIn(const platform::PlistDict& dict, const std::string& key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

// "account: local user" gives "account"; a label without ": " is the account itself.
inline std::string accountPart(const std::string& label) {
  const auto cut = label.find(": ");
  return cut == std::string::npos ? label : label.substr(0, cut);
}

// Whether an owner label "account: local user" is this local user's: the part after ": " is the user's
// name, so a name inside another user's account part ("joanne@x.com: joanne" for "ann") is no match.
inline bool labelIsOwnedBy(const std::string& label, const std::string& localUser) {
  const auto cut = label.find(": ");
  return !localUser.empty() && cut != std::string::npos && label.compare(cut + 2, std::string::npos, localUser) == 0;
}

// The kind of an item's e-mail keys: restore items theirs, backups by target; nullopt for anything else.
inline std::optional<ScheduleNotificationFiles::Kind> notificationKindOf(const VelmorScheduleItem& item) {
  using Kind = ScheduleNotificationFiles::Kind;
  if (item.scheduleType() == 1) return Kind::restore;
  if (item.scheduleType() != 0) return std::nullopt;
  switch (item.backupType()) {
    case 0: return Kind::online;
    case 1: return Kind::local;
    case 2: return Kind::networkDrive;
    default: return std::nullopt;
  }
}

}  // namespace velmor::monitor::scheduler_detail
