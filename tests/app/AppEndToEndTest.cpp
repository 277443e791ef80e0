// The real VelmorApp against the real VelmorDaemon, as a throwaway user on a private X display: the stored
// sign-in registers the account with the daemon, the main window is found by its title, "Backup now"
// pressed by its keyboard mnemonic reaches the daemon, and the daemon's progress reaches the panel.
// Needs root (the daemon and the throwaway user); skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/app/SignedInAppSession.h"

namespace {

using AppEndToEnd = testsupport::SignedInAppSession;

TEST_F(AppEndToEnd, TheStoredSignInRegistersAndBackupNowReachesTheDaemon) {
  std::string error;
  EXPECT_FALSE(display_->screenshot("signed-in-main-window", window_, error).empty()) << error;

  // "Backup now" by its mnemonic: the request reaches the daemon for the account and the profile.
  ASSERT_EQ(display_->xdotool({"key", "alt+b"}), 0);
  // The daemon starts the backup and its first progress message prepares the screen, whose panel shows.
  const bool progressed = waitFor(
      [&] {
        return appTrace().find("Adding Job at Client at first message received for operation OnlineBackupOp") !=
               std::string::npos;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(progressed) << daemonTraces() << appTrace();
  EXPECT_FALSE(display_->screenshot("backup-now-progress", window_, error).empty()) << error;
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
