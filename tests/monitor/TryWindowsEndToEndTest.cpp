// A person's main paths in the set-up scripts/try-windows makes for them (TryWindowsSession), by mouse and
// keys from outside: sign in, back up, restore a file of the Restore tab into a folder chosen in the "Where
// to Restore?" dialog (the same bytes as the original), save a schedule, sign out from the account panel,
// sign in again in the same window, back up once more, and back up from the tray's menu. A second start of
// the application in between brings the window forward and ends. A screenshot is kept of every
// step (build/tests/monitor/screenshots/try-windows-*.png).
#include <chrono>
#include <string>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "tests/monitor/TryWindowsSession.h"

namespace try_windows {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::WindowDriver;

class TryWindowsEndToEnd : public testsupport::TryWindowsSession {
 protected:
  std::vector<velmor::VelmorScheduleItem> scheduled() const {
    const auto entries = velmor::ScheduleArchive::read(work_ + "/var/lib/velmor/SchedulerSettings.plist");
    return entries ? velmor::ScheduleArchive::items(*entries) : std::vector<velmor::VelmorScheduleItem>{};
  }
};

TEST_F(TryWindowsEndToEnd, SignInBackUpRestoreAFileIntoAFolderScheduleSignOutAndSignInAgain) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(backUp("03-backup-summary"));

  // A file restored into a folder of the person's own: letter-3.txt ticked in the tree opened by keyboard.
  ASSERT_NO_FATAL_FAILURE(openDocumentsInRestoreTab());
  driver_->shot("04-restore-tree");
  driver_->click(kCheckBoxX, rowY(8));  // letter-3.txt
  driver_->shot("05-restore-ticked");
  const std::string chosen = home_ + "/Chosen";
  ASSERT_NO_FATAL_FAILURE(makeFolderAsUser(chosen));
  ASSERT_NO_FATAL_FAILURE(chooseRestoreFolder(chosen, "06-where-to-restore"));
  ASSERT_NO_FATAL_FAILURE(restoreToSummary("07-restore-summary"));
  const std::string original = TempDir::read(home_ + "/Documents/letter-3.txt");
  ASSERT_FALSE(original.empty());
  EXPECT_EQ(TempDir::read(chosen + "/letter-3.txt"), original);

  // A second start of the application by the same user brings this window forward and ends.
  {
    platform::Process again("/usr/sbin/runuser",
                            {"-u", user_, "--", "env", "DISPLAY=" + display_->display(), "HOME=" + home_,
                             "QT_QPA_PLATFORM=xcb", "VELMOR_BUNDLE_DIR=" + work_ + "/app-bundle",
                             testsupport::env("VELMOR_TEST_BINARY_DIR") + "/app/VelmorApp"});
    again.setWorkingDirectory(home_);
    again.setTimeout(60s);
    const platform::ProcessResult result = again.run();
    EXPECT_EQ(result.exitStatus, 0) << result.error;
    EXPECT_EQ(display_->findWindowsByClass("^VelmorApp$"), std::vector<unsigned long>{driver_->main()});
  }

  // A schedule saved from the Scheduler tab: its start time typed into the field, then Save.
  driver_->focusMain();
  driver_->click(kTabX, kSchedulerTabY);
  const auto start = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + 3h;
  driver_->click(kStartHourX, kStartHourY);
  driver_->type(WindowDriver::typedClock(start));
  driver_->key("Return");
  driver_->key("alt+v");  // Save
  EXPECT_TRUE(WindowDriver::waitFor(
      [&] {
        for (const auto& item : scheduled())
          if (item.profileName() == user_ && item.scheduleTime() == start) return true;
        return false;
      },
      30s))
      << story();
  driver_->shot("08-schedule-saved");

  // Log out from the account panel under the title bar's account button: the sign-in form comes back.
  driver_->click(kTabX, kBackupTabY);
  // Leaving the Scheduler may ask whether to save the changes just saved: Yes, its default.
  if (const unsigned long question = driver_->otherWindow("^Velmor$", 3s); question != 0) {
    driver_->focus(question);
    driver_->key("Return");
  }
  driver_->focusMain();
  driver_->click(kAccountButtonX, kAccountButtonY);
  driver_->shot("09-account-panel");
  driver_->click(kLogOutX, kLogOutY);
  ASSERT_TRUE(WindowDriver::waitFor([&] { return signedOut(); }, 30s)) << story();
  driver_->shot("10-signed-out");

  // Signing in again in the same window: the password typed into the form (over a remembered one), Return.
  const int before = registrations();
  driver_->key("ctrl+a");
  driver_->typeSecret(password_);
  driver_->key("Return");
  ASSERT_TRUE(WindowDriver::waitFor([&] { return !signedOut() && registrations() > before; }, 90s)) << story();
  driver_->shot("11-signed-in-again");
  ASSERT_NO_FATAL_FAILURE(backUp("12-backup-after-signing-in-again"));
  // Still the one window of the application, its login window gone with the sign-in.
  EXPECT_EQ(display_->findWindowsByClass("^VelmorApp$"), std::vector<unsigned long>{driver_->main()});

  // The tray: one monitor, whose menu's first item, Back Up Now, has the daemon back this profile up now.
  EXPECT_EQ(monitors().size(), 1u);
  const auto icons = display_->findWindowsByClass("VelmorMonitor");
  ASSERT_FALSE(icons.empty());
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(icons.front()), "8", "8", "click", "1"}), 0);
  EXPECT_TRUE(WindowDriver::waitFor([&] { return display_->findWindowsByClass("VelmorMonitor").size() > 1; }, 20s));
  driver_->shot("13-tray-menu");
  driver_->key("Down");
  driver_->key("Return");
  EXPECT_TRUE(WindowDriver::waitFor(
      [&] {
        for (const auto& item : scheduled())
          if (item.profileName() == user_ && item.frequency() == velmor::VelmorScheduleItem::kImmediate) return true;
        return false;
      },
      30s))
      << TempDir::read(work_ + "/var/log/velmor/MonitorTrace.log");
  driver_->shot("14-tray-backup-now");
}

}  // namespace try_windows
