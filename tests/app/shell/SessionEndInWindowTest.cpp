// The end of an account's use in the real window: the web console's block, as the daemon forwards it over
// the link, and the log-out put the screens at rest, disabled on the backup view, tell the monitor on the
// session bus to disable its preferences and stop reloading the account's quota.
#include <QApplication>
#include <QListWidget>
#include <QTest>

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

// The account panel lies inside the main window, whose every press first closes the panel: a click on
// its Log out must still reach the button and sign out, and the panel is reached and left by keyboard.
TEST_F(SessionEndInWindow, TheAccountPanelsButtonsAnswerClicksAndTheKeyboard) {
  auto controller = signedInAndEnabled();
  QPushButton* account = controller->mainWindow()->mTabViewController()->loginButton();
  auto& windows = login->windows();
  const auto focused = [] { return QApplication::focusWidget(); };

  // The account button opens the panel, and a second click on it closes it again.
  QTest::mouseClick(account, Qt::LeftButton);
  ASSERT_TRUE(windows.isDisconnectWindowVisible());
  QTest::mouseClick(account, Qt::LeftButton);
  EXPECT_FALSE(windows.isDisconnectWindowVisible());

  // By keyboard: the panel takes the focus, Tab goes round its own buttons (not on to the window behind
  // it) and Escape closes it, the focus back on the account button.
  account->setFocus();
  QTest::keyClick(account, Qt::Key_Space);
  ASSERT_TRUE(windows.isDisconnectWindowVisible());
  velmor::app::AccountPanelView& panel = windows.accountPanel();
  EXPECT_EQ(focused(), panel.firstButton());
  std::vector<QWidget*> reached;
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(focused(), Qt::Key_Tab);
    reached.push_back(focused());
    EXPECT_TRUE(windows.disconnectWindow()->isAncestorOf(focused())) << i;
  }
  EXPECT_NE(std::find(reached.begin(), reached.end(), panel.logOutButton()), reached.end());
  EXPECT_NE(std::find(reached.begin(), reached.end(), panel.differentUserButton()), reached.end());
  EXPECT_NE(std::find(reached.begin(), reached.end(), panel.firstButton()), reached.end());  // round again
  QTest::keyClick(focused(), Qt::Key_Escape);
  EXPECT_FALSE(windows.isDisconnectWindowVisible());
  EXPECT_EQ(focused(), account);
  EXPECT_FALSE(login->isDisconnected());

  // A click on Log out signs out: the sign-in form is back in the same window.
  QTest::mouseClick(account, Qt::LeftButton);
  ASSERT_TRUE(windows.isDisconnectWindowVisible());
  QTest::mouseClick(panel.logOutButton(), Qt::LeftButton);
  EXPECT_TRUE(login->isDisconnected());
  EXPECT_FALSE(windows.isDisconnectWindowVisible());
  EXPECT_TRUE(windows.isFloatingWindowVisible());
  EXPECT_FALSE(tabList(*controller)->isEnabled());
}

// "Login as a different user" in the panel: asked first, then the sign-in form with empty fields, the name
// field open for another account.
TEST_F(SessionEndInWindow, TheAccountPanelsDifferentUserOpensAnEmptySignIn) {
  auto controller = signedInAndEnabled();
  QPushButton* account = controller->mainWindow()->mTabViewController()->loginButton();
  auto& windows = login->windows();
  QTest::mouseClick(account, Qt::LeftButton);
  ASSERT_TRUE(windows.isDisconnectWindowVisible());
  QTest::mouseClick(windows.accountPanel().differentUserButton(), Qt::LeftButton);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions.back().find("switch your account"), std::string::npos) << questions.back();
  EXPECT_FALSE(windows.isDisconnectWindowVisible());
  EXPECT_TRUE(windows.isFloatingWindowVisible());
  EXPECT_EQ(windows.userNameField(), "");
  EXPECT_EQ(windows.passwordField(), "");
  EXPECT_TRUE(windows.isUserNameFieldEnabled());
}

}  // namespace
}  // namespace vdmain_test
