/*
 * Takes the two-step sign-in windows through one sitting: a counting verification window, the same
 * window expired, then the one-time code window. One object serves the whole test and each step
 * builds on the one before, so the order matters. The callbacks just count, which shows what was
 * reported and how often.
 */
#include "app/login/TwoStepWindows.h"

#include <gtest/gtest.h>

#include <QTest>

#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::app::TwoStepWindows;

TEST(TwoStepWindowsTest, TheWindowsCountingExpiredAndForAnAuthenticatorCode) {
  QWidget main;
  main.resize(900, 560);
  main.show();
  TwoStepWindows windows;
  windows.setParentWindow(&main);
  int closed = 0, verified = 0;
  windows.setActions({.verify = [&] { ++verified; }, .closed = [&] { ++closed; }});

  windows.setTitles("Enter the verification code sent to your registered email address", "***********@example.com");
  windows.setEmailOptionShown(false);
  windows.setTimerText("Your verification code will expire in 04:12 minutes");
  windows.showVerificationWindow();
  ASSERT_TRUE(windows.isVerificationWindowVisible());
  EXPECT_EQ(windows.verificationWindow()->windowTitle(), TwoStepWindows::kVerificationTitle);
  QTest::keyClicks(windows.codeField(), "123456");
  // The count is read straight after the key event, so Return has to run the verify action at
  // once.
  QTest::keyClick(windows.codeField(), Qt::Key_Return);
  EXPECT_EQ(verified, 1);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*windows.verificationWindow(), "two-step-counting").empty());

  windows.setExpired(true);
  EXPECT_FALSE(windows.verifyButton()->isEnabled());
  EXPECT_FALSE(windows.codeField()->isEnabled());
  EXPECT_TRUE(windows.trustBox()->isHidden());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*windows.verificationWindow(), "two-step-expired").empty());

  // Closed by the sign-in itself: not reported; closed by the user: reported once.
  windows.closeWindows();
  EXPECT_EQ(closed, 0);
  windows.showOneTimeWindow();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*windows.oneTimeWindow(), "two-step-one-time-code").empty());
  // Rejecting the dialog stands for the user dismissing it, so the count goes from 0 to 1.
  windows.oneTimeWindow()->reject();
  EXPECT_EQ(closed, 1);
}

}  // namespace
