// The restores a person makes from the Restore tab in the set-up scripts/try-windows makes for them
// (TryWindowsSession), by mouse and keys from outside, each into a folder chosen in the "Where to Restore?"
// dialog: a ticked folder (every file of it comes back as it is now) and an earlier version of a file
// changed since, chosen in the file's versions pane (it comes back as it was). A screenshot is kept of
// every step (build/tests/monitor/screenshots/try-windows-*.png).
#include <filesystem>
#include <map>
#include <string>

#include "tests/monitor/TryWindowsSession.h"

namespace try_windows_restores {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::WindowDriver;

class TryWindowsRestoresEndToEnd : public testsupport::TryWindowsSession {
 protected:
  // The versions pane below the tree once a file is selected: its first version's row.
  static constexpr int kFirstVersionX = 337, kFirstVersionY = 523;

  // The regular files below a folder by their path inside it, and what they hold.
  static std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
      if (entry.is_regular_file()) found[entry.path().lexically_relative(folder).string()] = TempDir::read(entry.path());
    return found;
  }
  // The folder of that name below another, wherever the restore put it; empty when there is none.
  static std::string folderNamed(const std::string& below, const std::string& name) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(below, error))
      if (entry.is_directory() && entry.path().filename() == name) return entry.path().string();
    return {};
  }
};

TEST_F(TryWindowsRestoresEndToEnd, ATickedFolderAndAnEarlierVersionComeBackIntoChosenFolders) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(backUp("r03-backup-summary"));
  // letter-1.txt changed and backed up again: the account holds two versions of it.
  const std::string letter = home_ + "/Documents/letter-1.txt";
  const std::string first = TempDir::read(letter);
  ASSERT_FALSE(first.empty());
  ASSERT_NO_FATAL_FAILURE(writeAsUser(letter, "The first letter, written again and longer than before.\n"));
  ASSERT_NO_FATAL_FAILURE(backUp("r04-second-backup-summary"));

  // The Documents folder ticked and restored into a folder of the person's own.
  ASSERT_NO_FATAL_FAILURE(openDocumentsInRestoreTab());
  driver_->click(kCheckBoxX, rowY(4));  // Documents
  driver_->shot("r05-folder-ticked");
  const std::string folderTarget = home_ + "/Whole folder";
  ASSERT_NO_FATAL_FAILURE(makeFolderAsUser(folderTarget));
  ASSERT_NO_FATAL_FAILURE(chooseRestoreFolder(folderTarget, "r06-where-to-restore-the-folder"));
  ASSERT_NO_FATAL_FAILURE(restoreToSummary("r07-folder-restore-summary"));
  const std::string restored = folderNamed(folderTarget, "Documents");
  ASSERT_FALSE(restored.empty()) << "no Documents below " << folderTarget;
  EXPECT_EQ(filesBelow(restored), filesBelow(home_ + "/Documents"));

  // The earlier version of letter-1.txt, chosen in its versions pane, into another folder.
  driver_->focusMain();
  driver_->click(kCheckBoxX, rowY(4));  // Documents no longer ticked
  driver_->click(kNameX, rowY(6));      // letter-1.txt, selected: its versions are listed below the tree
  driver_->shot("r08-versions-pane");
  driver_->click(kFirstVersionX, kFirstVersionY);  // version 1
  driver_->shot("r09-version-chosen");
  const std::string versionTarget = home_ + "/Earlier";
  ASSERT_NO_FATAL_FAILURE(makeFolderAsUser(versionTarget));
  ASSERT_NO_FATAL_FAILURE(chooseRestoreFolder(versionTarget, "r10-where-to-restore-the-version"));
  ASSERT_NO_FATAL_FAILURE(pressRestore());
  EXPECT_TRUE(WindowDriver::waitFor([&] { return TempDir::read(versionTarget + "/letter-1.txt") == first; }, 120s))
      << story() << daemonTraces();
  driver_->shot("r11-version-restored");
}

}  // namespace try_windows_restores
