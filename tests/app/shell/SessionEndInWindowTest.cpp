// The end of an account's use in the real window: the web console's block, as the daemon forwards it over
// the link, and the log-out put the screens at rest, disabled on the backup view, tell the monitor on the
// session bus to disable its preferences and stop reloading the account's quota.
#include <QListWidget>

#include "common/foundation/DKLocalizedString.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace vdmain_test {
namespace {

class SessionEndInWindow : public VDMainControllerTest {
 protected:
  SessionEndInWindow() { quotaDisplay = &quota; }
  // Whether the shell keeps the account's quota up to date.
  struct RecordingQuota : velmor::app::QuotaDisplay {
    void startQuotaDisplay(bool) override { kept = true; }
    void stopQuotaDisplay() override { kept = false; }
    bool kept = false;
  } quota;

  // Signed in from the stored details; the window's tab list enabled.
  std::unique_ptr<VDMainController> signedInAndEnabled() {
    auto controller = signedIn();
    EXPECT_TRUE(spinUntil([&] { return tabList(*controller)->isEnabled(); }));
    return controller;
  }
  static QListWidget* tabList(VDMainController& controller) {
    return controller.mainWindow()->mTabViewController()->getTabTableView();
  }
  // Follows the monitor's notice on the session bus.
  void listen() {
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    monitor = std::make_unique<platform::DistributedNotificationCenter>(
        platform::DistributedNotificationCenter::Bus::session, bus.address());
    ASSERT_NE(monitor->observe(velmor::DKLocalizedString("DisablePreferencesNotification"),
                               [this](const platform::DistributedNotificationCenter::Notification&) { ++disables; }),
              0u);
  }

  std::unique_ptr<platform::DistributedNotificationCenter> monitor;
  std::atomic<int> disables{0};
};

TEST_F(SessionEndInWindow, ABlockFromTheWebConsolePutsTheWindowAtRestAndDisablesTheMonitorsPreferences) {
  auto controller = signedInAndEnabled();
  ASSERT_NO_FATAL_FAILURE(listen());
  controller->mainWindow()->mTabViewController()->displayRestoreView();
  ASSERT_TRUE(quota.kept);

  ASSERT_TRUE(standIn.send({{"type", "RemoteManage"}, {"data", {{"ChannelType", "StartStop"}}}}));
  ASSERT_TRUE(spinUntil([&] { return !tabList(*controller)->isEnabled(); })) << testing::PrintToString(traces);
  EXPECT_TRUE(spinUntil([&] { return disables.load() == 1; }));
  EXPECT_EQ(controller->mainWindow()->mTabViewController()->mTabView()->currentIndex(),
            velmor::app::VDTabViewController::kBackupItem);
  EXPECT_TRUE(login->isDisconnected());
  EXPECT_FALSE(quota.kept);
}

TEST_F(SessionEndInWindow, TheLogOutDisablesTheMonitorsPreferencesToo) {
  auto controller = signedInAndEnabled();
  ASSERT_NO_FATAL_FAILURE(listen());
  ASSERT_TRUE(quota.kept);
  login->DisconnectAccount();
  EXPECT_FALSE(tabList(*controller)->isEnabled());
  EXPECT_TRUE(spinUntil([&] { return disables.load() == 1; }));
  EXPECT_FALSE(quota.kept);
}

}  // namespace
}  // namespace vdmain_test
