// The scheduled backups of a profile's online and local sets as the web console's scheduler records: rendered
// from the shared schedule archive, the profile's notification settings and the account's cut-off settings,
// and a received record applied back (the item updated, created or removed, the notification and cut-off
// settings written). The archive changes in one locked update per apply, and the notification settings
// under the lock the application and the monitor take, so the other programs' changes are kept; no item
// carries a password; restore schedules are never touched. Safe to call from any thread; applies hold the
// store's lock.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "daemon/remote/ConsoleStoreHost.h"
#include "daemon/remote/ConsoleTimeTexts.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ConsoleSchedulerRecord {
 public:
  enum class Set { None, Online, Local };
  // Longer freq texts are refused.
  static constexpr std::size_t kMaxFreqText = 32;

  // Requires: host and lock outlive this object.
  ConsoleSchedulerRecord(ConsoleStoreHost& host, std::recursive_mutex& lock,
                         ConsoleTimeTexts times = ConsoleTimeTexts());

  // backupType "online" or "local": the online record's text followed by the local one's, or (inXmlFormat
  // false) a JSON array of the record objects.
  std::string updateSchedulerInPresesistance(const std::string& profile, const std::string& account,
                                             const std::string& backupType, bool inXmlFormat) const;
  // A record (or an array whose first element is one) applied to the profile's schedule of its set. A
  // record naming neither set is refused.
  void updateSchedulerDetailsInClient(const std::string& profile, const std::string& account,
                                      const nlohmann::json& contentFromServer);
  // Only the notification attributes of the record, for its set.
  void updateNotificationDetails(const std::string& profile, const std::string& account,
                                 const nlohmann::json& record);
  // The files' dictionaries (the account is the part before any ": "); nullopt when missing.
  std::optional<platform::PlistDict> notificationDetailsForUser(const std::string& account,
                                                                const std::string& profile) const;
  std::optional<platform::PlistDict> cutoffDetailsForUser(const std::string& account,
                                                          const std::string& profile) const;

  Set setOf(const std::string& bksetname, const std::string& profile) const;

 private:
  using Entries = velmor::ScheduleArchive::Entries;
  // A new item of the set from the record, added to the entries in place of the key's item of that set.
  void createNewScheduleFromUI(Set set, const std::string& account, const std::string& profile,
                               const nlohmann::json& record, Entries& entries);
  // The record's schedule values set on the item (repeat rule, days, next run) from the given time patterns.
  void applyTiming(velmor::VelmorScheduleItem& item, const nlohmann::json& record,
                   std::initializer_list<std::string_view> patterns) const;
  // The notification attributes written into the dictionary under the set's keys.
  static void applyNotifications(platform::PlistDict& details, Set set, const nlohmann::json& record);
  void writeNotifications(const std::string& profile, const std::string& account, Set set,
                          const nlohmann::json& record);
  // cutoff of the record, read with the set's patterns.
  void writeCutoff(const std::string& account, Set set, const nlohmann::json& record) const;
  // "Immediate" or week-day digits ("1" Sunday to "7" Saturday); the empty text deletes.
  static bool isFreqText(const std::string& freq);
  nlohmann::json recordOf(Set set, const std::string& profile, const std::string& account,
                          const std::optional<velmor::VelmorScheduleItem>& item) const;

  ConsoleStoreHost& host_;
  std::recursive_mutex& lock_;
  ConsoleTimeTexts times_;
};

}  // namespace velmor::daemon
