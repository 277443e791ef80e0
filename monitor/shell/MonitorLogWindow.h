// The monitor's log window: the shared log viewer over the user's session-log folder as the content of a
// window of its own. At start the older logs move into their operation folders and the index of older
// versions is built once; the live rows of running operations and the web console's deletions reach the
// viewer through here. The window shows when the person asks for the logs (menu, notification, the
// application's marker), once the viewer has listed the period. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QSettings>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "common/widgets/LogViewController.h"
#include "common/widgets/LogViewOwner.h"
#include "platform/Clock.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class MonitorLogWindow : public QWidget, public widgets::LogViewOwner {
 public:
  struct Options {
    // The user's session-log folder (standardized); its "LOGXML" holds the index.
    std::string sessionLogsFolder;
    std::string homeFolder;
    std::shared_ptr<platform::Clock> clock;
    // The period notifications' center; null keeps the period to this window.
    platform::DistributedNotificationCenter* center = nullptr;
    // Where the viewer keeps "logsFrom" and "onlyonce"; the program's settings when null.
    QSettings* settings = nullptr;
    std::string title;
    // The summary's "Scheduler" link.
    std::function<void()> manageSchedules;
    // The viewer's help item: the service's help page for logs.
    std::function<void()> onlineHelp;
    // Where the older logs' system-wide folders lie (tests); "/" when empty.
    std::string systemRoot;
  };

  explicit MonitorLogWindow(Options options);
  ~MonitorLogWindow() override;

  // The start: older logs moved, the one-time index of older versions, the list from period 0.
  void start();
  // `viewSessionLog:`: lists the stored period again and shows the window once it is listed.
  void viewSessionLog();
  // The application's "viewLogs" marker: the period from the start, the window in front.
  void showLogsFrom(int period);
  void orderFront();

  // The live notices (the daemon's "InProgressLog", the application's log notification), the lost link's
  // clearing and the web console's deletions.
  void receivelogNotification(const nlohmann::json& notice);
  void receivelogNotification(const platform::PlistDict& notice);
  void removeInprogressLog() { viewer_->removeInprogressLog(); }
  // A new link: the next loss clears the live rows again.
  void setRemovedCalledOnce(bool value) { viewer_->setRemovedCalledOnce(value); }
  bool deleteLogFromRemote(const nlohmann::json& logFile, const nlohmann::json& operation);

  widgets::LogViewController& viewer() { return *viewer_; }

  // LogViewOwner
  void showLogsWindow() override;
  void manageSchedules() override {
    if (options_.manageSchedules) options_.manageSchedules();
  }
  void onlineHelp() override {
    if (options_.onlineHelp) options_.onlineHelp();
  }

 private:
  Options options_;
  widgets::LogViewController* viewer_;
  bool showLogs_ = false;
};

}  // namespace velmor::monitor
