// The texts of the notices after a scheduled job: the e-mail's form (addresses, subject and content) and the
// next scheduled item the desktop notice names. Every format passes the English strings table first, so the
// texts never depend on the person's language. Stateless; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::daemon {

class ScheduleNoticeTexts {
 public:
  // The entry of the bundle's English strings table ("en.strings.plist") for key, else the key itself.
  static std::string loadLanguageString(std::string_view key);

  // The address list with every ";" and every blank turned into "," ("a@x; b@y" gives "a@x,,b@y").
  static std::string commaSeparatedAddresses(std::string_view addresses);

  // What the subject and content say of the job.
  struct Facts {
    std::string account;
    std::int32_t operationType = 0;  // 0 online backup, 1 local backup, 2 online restore, 3 local restore
    std::string status;              // "Success", "Success*", "Failure", "Cancelled"
    std::uint64_t successCount = 0, consideredCount = 0, syncCount = 0;
    std::string computerName;        // the machine's name as people see it
    std::string label;               // "Scheduled backup", ...
    std::string detailName;          // "Backup", "Local backup", ...
    std::string typeName;            // "Backup" or "Restore"
    std::string location;
    std::optional<std::string> startTime, endTime;
    std::string fileCountInfoStr, finalStatusStr, errorStr, opExtraData;
    std::int64_t errorCode = 0;
    bool powerOff = false;
  };

  // The subject without its form name, for example "Backup Status Report [jane] [Successful Backup]".
  static std::string subject(const Facts& facts);
  // The mail's text, from the greeting to the release date.
  static std::string content(const Facts& facts);
  // The request body "EMAIL=...&SUBJECT=...&CONTENT=...": each value built plain, then percent-escaped
  // once as a whole, so the service decodes exactly these texts ("+", "%", "&" and "=" included).
  static std::string formBody(std::string_view commaAddresses, std::string_view subjectText,
                              std::string_view contentText);

  // The next scheduled run among items: the smallest whole-minute distance from now among items with a
  // repeat rule, then the first item in archive order at that distance. Times already past are never
  // "next"; none when no item lies ahead.
  static std::optional<VelmorScheduleItem> nextScheduledItem(const std::vector<VelmorScheduleItem>& items,
                                                             std::chrono::system_clock::time_point now);
};

}  // namespace velmor::daemon
