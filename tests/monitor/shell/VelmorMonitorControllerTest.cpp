#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <string>
#include <vector>

#include "common/widgets/QtMainQueue.h"
#include "monitor/shell/VelmorMonitorController.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/ClientLinkStandIn.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using velmor::monitor::VelmorMonitorController;

template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(10000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

class NoTray : public velmor::monitor::TrayIcon {
 public:
  void setIcon(const QIcon&) override {}
  void setToolTip(const QString&) override {}
  void setMenu(QMenu*) override {}
  void show() override {}
  bool isAvailable() const override { return false; }
};

class VelmorMonitorControllerTest : public ::testing::Test {
 protected:
  VelmorMonitorController::Options options() {
    VelmorMonitorController::Options o;
    o.tray = std::make_unique<NoTray>();
    o.link.portFilePath = portFile;
    o.link.trustedOwner = ::getuid();
    o.link.clock = clock;
    o.link.trace = [this](const std::string& line) { traces.push_back(line); };
    o.clock = clock;
    o.files = {dir.file("cfg/MonitorCommand.txt"), dir.file("cfg/viewLogs"), dir.file("cfg/remoteInstall"),
               dir.file("cfg/viewManageScheduleJobs"), dir.file("cfg/silentInstall.txt"),
               dir.file("cfg/SchedulesState.txt")};
    o.texts = {"Velmor", "DisablePrefs"};
    o.loginDetailsPath = dir.file("cfg/LastLoginDetails.plist");
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    return o;
  }
  void signIn() {
    platform::PlistDict details;
    details["VelmorUsername"] = platform::PlistValue(std::string("ann@example.com"));
    details["Username"] = platform::PlistValue(std::string("ann"));
    dir.write("cfg/.keep", "");
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("cfg/LastLoginDetails.plist"), platform::PlistValue(details)));
  }
  bool traced(const std::string& part) const {
    for (const auto& line : traces)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  std::string portFile = dir.file("port.plist");
  testsupport::ClientLinkStandIn standIn{portFile};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<std::string> traces;
};

TEST_F(VelmorMonitorControllerTest, ASignedInStartConnectsAsTheProfilesMonitorAndAPauseReachesTheDaemon) {
  signIn();
  dir.write("cfg/SchedulesState.txt", "2");
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 1 && controller.daemonLink()->isConnected(); }));
  const json ping = standIn.received()[0];
  EXPECT_EQ(ping["type"], "PingFromMonitor");
  EXPECT_EQ(ping["data"]["velmorUserName"], "ann@example.com");
  EXPECT_EQ(controller.statusItem().toolTip(), "Scheduled backup is paused");
  EXPECT_EQ(controller.statusItem().item(9122013)->text(), "Resume the scheduled job");
  EXPECT_TRUE(controller.statusItem().item(2013)->isEnabled());
  // Without a tray the monitor goes on.
  EXPECT_TRUE(traced("No system tray"));

  // The daemon's pause: the core request goes back, and the view shows the pause at once.
  ASSERT_TRUE(standIn.send(json{{"type", "SetPauseState"}, {"data", json::object()}}));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 2; }));
  EXPECT_EQ(standIn.received()[1]["data"]["actionType"], 1);
  EXPECT_TRUE(controller.isSchedulePaused());
  EXPECT_EQ(controller.statusItem().imageKey(), "PauseMenuIcon");
  // A second pause while paused changes nothing.
  ASSERT_TRUE(standIn.send(json{{"type", "SetPauseState"}, {"data", json::object()}}));
  ASSERT_TRUE(standIn.send(json{{"type", "SetResumeState"}, {"data", json::object()}}));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 3; }));
  EXPECT_EQ(standIn.received()[2]["data"]["actionType"], 2);
  EXPECT_FALSE(controller.isSchedulePaused());
}

TEST_F(VelmorMonitorControllerTest, ASignedOutStartActsOnTheCommandThenSignsOutWithoutALink) {
  dir.write("cfg/MonitorCommand.txt", "ViewExclude");
  dir.write("cfg/silentInstall.txt", "");
  dir.write("cfg/viewLogs", "");
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  EXPECT_EQ(controller.daemonLink(), nullptr);
  for (int tag : {2013, 320, 310}) EXPECT_FALSE(controller.statusItem().item(tag)->isEnabled()) << tag;
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("cfg/MonitorCommand.txt")));
  EXPECT_EQ(controller.statusItem().toolTip(), "Velmor");
  EXPECT_EQ(controller.popovers(), (std::vector<std::string>{"Velmor is up-to-date"}));
  // The markers wait for their second.
  EXPECT_TRUE(testsupport::TempDir::exists(dir.file("cfg/viewLogs")));
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return !testsupport::TempDir::exists(dir.file("cfg/viewLogs")); }));
  EXPECT_EQ(standIn.connectionCount(), 0);
}

}  // namespace
