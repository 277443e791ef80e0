// The notices the shell follows: the monitor's four log periods and its language change (between the
// programs, over the session bus) and the local backup screen's destination choice (inside this program).
// Each reaches its handler on the main queue, turned into the handler's terms. Observing stops when the
// object goes. Main thread only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/DistributedNotificationCenter.h"
#include "platform/NotificationCenter.h"

namespace velmor::app {

class ShellNotices {
 public:
  struct Handlers {
    // The notice's name (one of the four period keys' values).
    std::function<void(const std::string& period)> logPeriod;
    // The notice's user information: every entry, a text where it is one.
    std::function<void(const nlohmann::json& userInfo)> changeLanguage;
    std::function<void(const std::optional<std::string>& unmountedVolumePath, bool wifiVolumeMounted)>
        destinationDriveSelected;
  };

  // The centers are not owned and outlive this object.
  ShellNotices(platform::DistributedNotificationCenter& between, platform::NotificationCenter& within,
               Handlers handlers);
  ~ShellNotices();
  ShellNotices(const ShellNotices&) = delete;
  ShellNotices& operator=(const ShellNotices&) = delete;

  // The other programs' notices (the start-up's registration).
  void observeOtherPrograms();
  // The local backup screen's destination notice (registered later in the start-up).
  void observeDestination();
  // A notice to the other programs, by its resource key.
  void post(const std::string& key);

 private:
  platform::DistributedNotificationCenter& between_;
  platform::NotificationCenter& within_;
  Handlers handlers_;
  std::vector<platform::DistributedNotificationCenter::ObserverToken> tokens_;
  platform::NotificationCenter::ObserverToken destinationToken_ = 0;
};

}  // namespace velmor::app
