// The older form of a schedule item, as archives of earlier versions hold it (element class
// "DKScheduleItem"). No program makes one any more; readers take its fields into a VelmorScheduleItem, and
// writers carry its element through unchanged but for the password, which is never kept: it is dropped
// when read and written empty. It has no backup type, edit marker, notify-me choice or restart flag.
// A plain value; one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"
#include "platform/PlistValue.h"

namespace velmor {

class DKScheduleItem {
 public:
  using Time = std::chrono::system_clock::time_point;
  static constexpr const char* kClassName = "DKScheduleItem";

  // The monitor's defaults: a daily backup now, "None" names, "MyDunmeer" destination.
  explicit DKScheduleItem(Time now = std::chrono::system_clock::now());

  // The element's item; nullopt for anything else. Missing keys read 0, NO or ""; the time is cut to
  // whole seconds; the password is not read.
  static std::optional<DKScheduleItem> fromArchive(const platform::PlistValue& element);
  // Its 22 keys and "class"; "password" is "".
  platform::PlistDict toArchive() const;
  // An element of this class as a writer carries it: every key kept, "password" made "".
  static platform::PlistDict carried(const platform::PlistDict& element);
  static bool isElement(const platform::PlistValue& element);

  // The shared fields as a schedule item (backup type 0, no password).
  VelmorScheduleItem toScheduleItem() const;

  // Every archived field copied but the time settings and the day list, which keep their new values.
  DKScheduleItem copy() const;
  // Same kind; this item's time 0 to 60 seconds after the other's; then status, owner label, destination,
  // addresses and the five notification options equal.
  bool isEqualToScheduleItem(const DKScheduleItem& other) const;

  std::optional<std::string> scheduleTypeString() const;
  std::string frequencyString() const;
  std::string statusString() const;
  std::string scheduledDays() const;

  // YES exactly when the text is "YES".
  void setSSL(std::string_view text) { isUseSSL_ = text == "YES"; }

  std::uint32_t scheduleType = 0;
  Time scheduleTime;
  std::uint32_t frequency = VelmorScheduleItem::kDaily;
  std::uint32_t status = VelmorScheduleItem::kScheduled;
  std::string destination = "MyDunmeer";
  std::string username = "None";
  std::string velmorUserName = "None";
  std::string profileName = "None";
  std::string userAtServer;
  std::string serverName;
  std::string processReferenceFile;
  std::string emailids;
  bool displayDesktopNotification = false;
  bool sendEmailNotification = false;
  bool isBackupNow = false;
  std::uint32_t scheduleTimeSettings = 0;
  std::vector<std::int64_t> selectedDaysForSchedule;
  std::string quotaServerName;
  bool sendLogExtract = false;
  bool notifyOnFailure = false;
  bool shouldStartMissedScheduleBackup = false;

  bool isUseSSL() const { return isUseSSL_; }

 private:
  bool isUseSSL_ = false;
};

}  // namespace velmor
