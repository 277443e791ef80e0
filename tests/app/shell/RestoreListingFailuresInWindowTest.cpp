// The Restore tab's listing in the signed-in main window, when the storage utility refuses it: for the
// private key, the window asks for the key again (and says so); as of a cancelled account, the account is
// signed out and the sign-in window says why.
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;

class RestoreListingFailuresInWindow : public RestoreTabInWindow {};

TEST_F(RestoreListingFailuresInWindow, AListingRefusedForTheKeyAsksForItAgain) {
  storeFiles({"/notes.txt"});
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  alerts.clear();
  utility.setScript("error error: Encryption verification failed\n");
  ASSERT_NE(listedTab(*controller), nullptr);
  ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); })) << testing::PrintToString(traces);
  EXPECT_EQ(alerts, std::vector<std::string>{
                        "Unable to continue the operation as the private encryption key verification has failed."});
  EXPECT_TRUE(controller->state().isEncyptionVerificationFailed);
  EXPECT_EQ(controller->loginController()->windows().currentPage(), velmor::app::SignInView::Page::keyEntry);
}

TEST_F(RestoreListingFailuresInWindow, AListingRefusedAsOfACancelledAccountSignsItOut) {
  storeFiles({"/notes.txt"});
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  utility.setScript("error error: ACCESS A CANCELED ACCOUNT\n");
  ASSERT_NE(listedTab(*controller), nullptr);
  ASSERT_TRUE(spinUntil([&] { return controller->loginController()->windows().isFloatingWindowVisible(); }))
      << testing::PrintToString(traces);
}

}  // namespace
