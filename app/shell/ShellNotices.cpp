/*
 * Turns notices from two centers into calls of typed handlers, and posts notices to the other
 * programs by resource key. The two observe methods register callbacks that capture this object,
 * and the destructor takes them back through the stored tokens. A handler that was not given is
 * skipped.
 */
#include "app/shell/ShellNotices.h"

#include "common/apphelpers/AppLocalizedString.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

using Notice = platform::NotificationCenter::Notification;

ShellNotices::ShellNotices(platform::DistributedNotificationCenter& between,
                           platform::NotificationCenter& within, Handlers handlers)
    : between_(between), within_(within), handlers_(std::move(handlers)) {}

ShellNotices::~ShellNotices() {
  for (const auto token : tokens_) between_.removeObserver(token);
  if (destinationToken_) within_.removeObserver(destinationToken_);
}

// Meant to be called once: a second call would register the five observers again and deliver each
// notice twice.
void ShellNotices::observeOtherPrograms() {
  for (const char* key :
       {"ShowLastWeekLogs", "ShowLastTwoWeeksLogs", "ShowLastOneMonthLogs", "ShowLogsFromTheBeginning"}) {
    if (auto token = between_.observe(
            DKLocalizedString(key),
            [this](const Notice& notice) {
              // The handler gets the looked-up text the notice was posted under, not the resource
              // key, so it has to compare with DKLocalizedString values.
              if (handlers_.logPeriod) handlers_.logPeriod(notice.name);
            },
            platform::DispatchQueue::main()))
      tokens_.push_back(token);
  }
  if (auto token = between_.observe(
          DKLocalizedString("changeLanguage"),
          [this](const Notice& notice) {
            nlohmann::json userInfo = nlohmann::json::object();
            // An entry that is not a text keeps only its key: {"a": "x", "b": 5} arrives as {"a":
            // "x", "b": true}.
            for (const auto& [key, value] : notice.userInfo)
              userInfo[key] = value.isString() ? nlohmann::json(value.stringValue()) : nlohmann::json(true);
            if (handlers_.changeLanguage) handlers_.changeLanguage(userInfo);
          },
          platform::DispatchQueue::main()))
    tokens_.push_back(token);
}

void ShellNotices::observeDestination() {
  if (destinationToken_) return;
  destinationToken_ = within_.addObserver(
      "DestinationDriveSelected",
      [this](const Notice& notice) {
        // Stays empty when the entry is missing or not a text, which the handler can tell apart
        // from an empty path.
        std::optional<std::string> unmounted;
        if (auto it = notice.userInfo.find("UnmountedVolumnPath");
            it != notice.userInfo.end() && it->second.isString())
          unmounted = it->second.stringValue();
        bool wifi = false;
        if (auto it = notice.userInfo.find("WifiVolumeMounted"); it != notice.userInfo.end())
          wifi = it->second.boolValue();
        if (handlers_.destinationDriveSelected) handlers_.destinationDriveSelected(unmounted, wifi);
      },
      platform::DispatchQueue::main());
}

void ShellNotices::post(const std::string& key) { between_.post(DKLocalizedString(key)); }

}  // namespace velmor::app
