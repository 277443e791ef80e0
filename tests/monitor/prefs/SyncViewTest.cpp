#include "monitor/prefs/SyncViewController.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <filesystem>

#include "monitor/prefs/SyncViewWidget.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using velmor::monitor::SyncViewController;

class SyncViewTest : public ::testing::Test {
 protected:
  SyncViewController::Options options() {
    SyncViewController::Options o;
    o.files.folderReference = dir.file("home/.config/velmor/SyncFolderReference.plist");
    o.files.syncState = dir.file("home/.config/velmor/SyncState.plist");
    o.files.detailsFormat = "%@/.config/velmor/%@/SyncDetails.plist";
    o.files.loggedDetails = dir.file("home/.config/velmor/LoggedSyncDetails.plist");
    o.home = dir.file("home");
    o.chooseFolder = [this](const std::string&) { return chosen; };
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    std::filesystem::create_directories(dir.file("home/.config/velmor/ann@example.com"));
    return o;
  }
  PlistDict read(const std::string& rest) const {
    return platform::PropertyList::readDictionary(dir.file(rest)).value_or(PlistDict{});
  }

  testsupport::TempDir dir;
  velmor::monitor::SyncViewWidget view;
  std::optional<std::string> chosen;
  std::vector<std::string> traces;
};

TEST_F(SyncViewTest, WithoutAStoredFolderTheHomesSyncFolderShowsAndAChoiceWithoutDetailsGoesToTheReferenceOnly) {
  SyncViewController controller(options(), view);
  view.setController(&controller);
  controller.setUserName("ann@example.com");
  controller.loadSyncPreference();
  EXPECT_EQ(view.pathField->text().toStdString(), dir.file("home/VelmorSync"));
  EXPECT_FALSE(view.syncOn());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(view, "monitor-sync-view", "monitor").empty());

  // A cancelled picker changes nothing; a chosen folder is stored for the account alone.
  controller.chooseSyncLocation();
  EXPECT_FALSE(std::filesystem::exists(dir.file("home/.config/velmor/SyncFolderReference.plist")));
  chosen = dir.file("elsewhere");
  controller.chooseSyncLocation();
  EXPECT_EQ(view.pathField->text().toStdString(), dir.file("elsewhere"));
  EXPECT_EQ(read("home/.config/velmor/SyncFolderReference.plist").at("ann@example.com").stringValue(), dir.file("elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("home/.config/velmor/ann@example.com/SyncDetails.plist")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("home/.config/velmor/LoggedSyncDetails.plist")));
  controller.loadSyncPreference();
  EXPECT_EQ(view.pathField->text().toStdString(), dir.file("elsewhere"));

  // With details, both copies get the folder and keep their other keys.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("home/.config/velmor/ann@example.com/SyncDetails.plist"),
                                                PlistValue(PlistDict{{"Sync container path", "/old"}, {"device", "d1"}})));
  controller.storeSyncFolder(dir.file("third"));
  for (const char* file : {"home/.config/velmor/ann@example.com/SyncDetails.plist", "home/.config/velmor/LoggedSyncDetails.plist"}) {
    EXPECT_EQ(read(file).at("Sync container path").stringValue(), dir.file("third")) << file;
    EXPECT_EQ(read(file).at("device").stringValue(), "d1") << file;
  }
}

TEST_F(SyncViewTest, SwitchingSyncOffRemovesTheCopyAndOnBringsItBack) {
  SyncViewController controller(options(), view);
  view.setController(&controller);
  controller.setUserName("ann@example.com");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("home/.config/velmor/ann@example.com/SyncDetails.plist"),
                                                PlistValue(PlistDict{{"Sync container path", "/sync"}})));
  const std::string copy = dir.file("home/.config/velmor/Sync.plist");
  EXPECT_EQ(controller.syncCopy(), copy);
  view.syncBox->setChecked(true);
  EXPECT_EQ(read("home/.config/velmor/Sync.plist").at("Sync container path").stringValue(), "/sync");
  EXPECT_TRUE(read("home/.config/velmor/SyncState.plist").at("ann@example.com").boolValue());
  view.syncBox->setChecked(false);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(read("home/.config/velmor/SyncState.plist").at("ann@example.com").boolValue());
  EXPECT_EQ(traces, (std::vector<std::string>{"Enabling sync for the user ann@example.com",
                                              "Disabling sync for the user ann@example.com"}));
  // A link in the copy's place goes, and what it pointed at stays.
  dir.write("target.txt", "keep");
  std::filesystem::create_symlink(dir.file("target.txt"), copy);
  view.syncBox->setChecked(true);
  EXPECT_FALSE(std::filesystem::is_symlink(copy));
  EXPECT_EQ(testsupport::TempDir::read(dir.file("target.txt")), "keep");
  // A name that would leave the settings folder names no file.
  controller.setUserName("../x");
  EXPECT_EQ(controller.detailsFile(), "");
}

}  // namespace
