// The Restore tab's listing in the signed-in main window, when the storage utility refuses it: for the
// private key, the window asks for the key again (and says so); as of a cancelled account, the account is
// signed out and the sign-in window says why.
#include <algorithm>

#include "common/foundation/LoginSecrets.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;

class RestoreListingFailuresInWindow : public RestoreTabInWindow {};

// The key typed then is the one the daemon and the utility are given, once a listing with it ended well.
TEST_F(RestoreListingFailuresInWindow, AListingRefusedForTheKeyAsksForItAgainAndStoresTheKeyThatLists) {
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
  velmor::app::LoginWindows& windows = controller->loginController()->windows();
  ASSERT_EQ(windows.currentPage(), velmor::app::SignInView::Page::keyEntry);

  utility.setScript("");
  windows.keyEntryView().keyField()->setText("my-own-key");
  windows.keyEntryView().acceptButton()->click();
  const auto storedKey = [&] {
    return secrets()->secret(me(), "ann@example.com", velmor::LoginSecrets::kPrivateKeyFile);
  };
  EXPECT_TRUE(spinUntil([&] { return storedKey() == std::optional<std::string>("my-own-key"); }))
      << testing::PrintToString(traces);
  EXPECT_FALSE(controller->state().isEncyptionVerificationFailed);
  EXPECT_TRUE(spinUntil([&] {
    return std::find(traces.begin(), traces.end(), "File Listing finished successfully with login") != traces.end();
  }));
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
