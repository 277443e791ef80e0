#include "daemon/remote/ConsoleFolderTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "daemon/remote/ConsoleDrives.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/daemon/remote/PageTestRig.h"

namespace velmor::daemon::channel_test {
namespace {

namespace fs = std::filesystem;

class ConsoleFolderTreeTest : public ::testing::Test, public PageRig {
 protected:
  std::string tree(const std::string& name) {
    return pageChannel()->parseWebSockData("<item channel=\"treeview\" name=\"" + name + "\"/>");
  }
  static std::size_t lines(const std::string& answer) {
    std::size_t count = 0;
    for (std::size_t at = answer.find("\r\n"); at != std::string::npos; at = answer.find("\r\n", at + 2)) ++count;
    return count;
  }
  void showHidden(bool shown) {
    fs::create_directories(home + "/.config/velmor");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        home + "/.config/velmor/Velmor.plist",
        platform::PlistValue(platform::PlistDict{{"acct", platform::PlistDict{{"ShowHiddenFilesKey ", shown}}}}), 0600));
  }
  static constexpr const char* kEmpty = "<item type=\"\" name=\"\"/>\r\n";
};

TEST_F(ConsoleFolderTreeTest, TheRootListsTheDefaultFoldersAndTheMountedLocalVolumesButNotANetworkShare) {
  const std::string usb = mountVolume("USB1");
  const std::string nas = mountVolume("NAS");
  network.insert(nas + "/");
  std::filesystem::create_directories(dir.file("media/Gone"));
  const std::string answer = tree("root");
  const std::string media = dir.file("media");
  EXPECT_EQ(answer, "<item type=\"d\" name=\"" + home + "/Documents/\"/>\r\n<item type=\"d\" name=\"" + home +
                        "/Music/\"/>\r\n<item type=\"d\" name=\"" + home + "/Pictures/\"/>\r\n<item type=\"d\" name=\"" +
                        home + "/Desktop/\"/>\r\n<item type=\"d\" name=\"" + home + "/Library/\"/>\r\n<item type=\"drive\" name=\"" +
                        media + "/USB1/\"/>\r\n");
}

TEST_F(ConsoleFolderTreeTest, HiddenNamesFollowTheAccountsSettingAndNamesAreEscaped) {
  fs::create_directories(home + "/Work/.cache");
  fs::create_directories(home + "/Work/Sub");
  dir.write("home/alice/Work/a\"b&c.txt", "x");
  dir.write("home/alice/Work/.secret", "x");
  struct Row {
    std::optional<bool> shown;
    std::set<std::string> names;
  };
  const std::vector<Row> rows = {
      {std::nullopt, {"<item type=\"d\" name=\"Sub/\"/>", "<item type=\"f\" name=\"a&quot;b&amp;c.txt\"/>"}},
      {false, {"<item type=\"d\" name=\"Sub/\"/>", "<item type=\"f\" name=\"a&quot;b&amp;c.txt\"/>"}},
      {true,
       {"<item type=\"d\" name=\"Sub/\"/>", "<item type=\"f\" name=\"a&quot;b&amp;c.txt\"/>",
        "<item type=\"d\" name=\".cache/\"/>", "<item type=\"f\" name=\".secret\"/>"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown ? (*row.shown ? "shown" : "hidden") : "no setting");
    if (row.shown) showHidden(*row.shown);
    std::set<std::string> got;
    const std::string answer = tree(home + "/Work/");
    for (std::size_t start = 0, end; (end = answer.find("\r\n", start)) != std::string::npos; start = end + 2)
      got.insert(answer.substr(start, end - start));
    EXPECT_EQ(got, row.names);
  }
}

TEST_F(ConsoleFolderTreeTest, ALinkToAFolderCanBeOpenedAndOtherLinksAreFiles) {
  fs::create_directories(home + "/Work/Sub");
  dir.write("home/alice/Work/a.txt", "x");
  fs::create_directory_symlink(home + "/Work/Sub", home + "/Work/ToSub");
  fs::create_symlink(home + "/Work/a.txt", home + "/Work/ToFile");
  fs::create_symlink(home + "/Work/gone", home + "/Work/Dangling");
  std::set<std::string> got;
  const std::string answer = tree(home + "/Work");
  for (std::size_t start = 0, end; (end = answer.find("\r\n", start)) != std::string::npos; start = end + 2)
    got.insert(answer.substr(start, end - start));
  EXPECT_EQ(got, (std::set<std::string>{"<item type=\"d\" name=\"Sub/\"/>", "<item type=\"d\" name=\"ToSub/\"/>",
                                        "<item type=\"f\" name=\"a.txt\"/>", "<item type=\"f\" name=\"ToFile\"/>",
                                        "<item type=\"f\" name=\"Dangling\"/>"}));
}

TEST_F(ConsoleFolderTreeTest, AFolderOfFiveThousandEntriesGivesOneThousandAndOne) {
  fs::create_directories(home + "/Many");
  for (int i = 0; i < 5000; ++i) dir.write("home/alice/Many/f" + std::to_string(i), "");
  EXPECT_EQ(lines(tree(home + "/Many")), 1001u);
}

TEST_F(ConsoleFolderTreeTest, TheHomeLeavesOutTheFoldersTheRootShowsAlready) {
  fs::create_directories(home + "/Documents");
  fs::create_directories(home + "/Projects");
  EXPECT_EQ(tree(home), "<item type=\"d\" name=\"Projects/\"/>\r\n");
}

TEST_F(ConsoleFolderTreeTest, FoldersOutsideTheHomeAndTheVolumesOrNotListableByTheUserAreRefused) {
  ASSERT_TRUE(useOwnUser()) << "needs a root test process";
  fs::create_directories(dir.file("home/bob/Private"));
  dir.write("home/bob/Private/letter.txt", "x");
  fs::create_directories(home + "/Locked");
  dir.write("home/alice/Locked/inside.txt", "x");
  ::chmod((home + "/Locked").c_str(), 0700);  // root's, closed to the user
  fs::create_symlink(dir.file("home/bob"), home + "/bob-link");
  const std::string usb = mountVolume("USB1");
  dir.write("media/USB1/photo.jpg", "x");
  fs::create_directories(dir.file("media/Gone"));
  dir.write("media/Gone/left.txt", "x");
  struct Row {
    std::string name, answer;
  };
  const std::vector<Row> rows = {
      {"/etc", kEmpty},
      {dir.file("home/bob/Private"), kEmpty},
      {home + "/../bob/Private", kEmpty},
      {home + "/bob-link/Private", kEmpty},
      {home + "/Locked", kEmpty},
      {dir.file("media/Gone"), kEmpty},
      {usb, "<item type=\"f\" name=\"photo.jpg\"/>\r\n"},
      {"\\" + usb.substr(1), "<item type=\"f\" name=\"photo.jpg\"/>\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tree(row.name), row.answer);
  }
}

TEST_F(ConsoleFolderTreeTest, LrootListsTheVolumesMountedNow) {
  mountVolume("USB1");
  mountVolume("Backup Disk");
  fs::create_directories(dir.file("media/Gone"));
  fs::create_directories(dir.file("media/.hidden"));
  mounted.insert(dir.file("media/.hidden"));
  const std::string answer = tree("lroot");
  EXPECT_EQ(lines(answer), 2u);
  EXPECT_NE(answer.find("<item type=\"d\" name=\"USB1\"/>\r\n"), std::string::npos);
  EXPECT_NE(answer.find("<item type=\"d\" name=\"Backup Disk\"/>\r\n"), std::string::npos);
  mounted.clear();
  EXPECT_EQ(tree("lroot"), "");
}

class ConsoleDrivesTest : public ConsoleFolderTreeTest {
 protected:
  ConsoleDrivesTest() {
    pages.drives.isApplicationRunning = [this](const std::string&) { return applicationRunning; };
    pages.drives.uploadLocalBackupQuota = [this](const std::string& account, const std::string& profile) {
      quotaUploads.push_back(account + "/" + profile);
    };
  }
  void setdrive(const std::string& name) {
    pageChannel()->parseWebSockData("<item channel=\"info\" cmd=\"setdrive\" drive=\"" + name + "\"/>");
  }
  void permissions(const platform::PlistDict& list) {
    fs::create_directories(home + "/.local/share/velmor");
    ASSERT_TRUE(platform::PropertyList::writeFile(home + "/.local/share/velmor/localDrivesPermissions.plist",
                                                  platform::PlistValue(list), 0600));
  }
  std::string marker() const { return accountFolder() + "/DestinationDrivePermissionCheck"; }
  std::string driveFile() const { return accountFolder() + "/DestinationDrive.plist"; }

  bool applicationRunning = false;
  std::vector<std::string> quotaUploads;
};

TEST_F(ConsoleDrivesTest, ThePermissionEntryOfTheDriveSetsOrClearsTheMarkerAndAnUnknownDriveLeavesIt) {
  mountVolume("USB1");
  struct Row {
    const char* name;
    std::optional<platform::PlistDict> list;
    bool markerBefore, markerAfter;
  };
  const std::vector<Row> rows = {
      {"permission 1", platform::PlistDict{{"USB1", 1}}, false, true},
      {"permission 0", platform::PlistDict{{"USB1", 0}}, true, false},
      {"unknown drive", platform::PlistDict{{"Other", 0}}, true, true},
      {"no list", std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home + "/.local");
    if (row.list) permissions(*row.list);
    if (row.markerBefore) writeAccountFile("DestinationDrivePermissionCheck", "");
    setdrive("USB1");
    EXPECT_EQ(testsupport::TempDir::read(driveFile()), dir.file("media/USB1"));
    EXPECT_EQ(fs::exists(marker()), row.markerAfter);
  }
  const auto state = platform::LockedPlist::read(dir.file("state/MultiplePCState.plist"));
  ASSERT_TRUE(state);
  const platform::PlistValue& entry = state->at("acct");
  EXPECT_EQ(entry.find("EnableMultipleMacBackupKey")->stringValue(), "1");
  EXPECT_EQ(entry.find("LocalBackupPath")->stringValue(), "USB1");
  ASSERT_FALSE(toApplication.empty());
  EXPECT_EQ(toApplication.back()["message"]["data"]["ChannelType"], "LogChannel");
  EXPECT_EQ(quotaUploads.size(), rows.size());
}

TEST_F(ConsoleDrivesTest, TheAccountsOtherStateIsKeptAndARunningApplicationReportsTheUsageItself) {
  mountVolume("USB1");
  ASSERT_TRUE(platform::LockedPlist::update(dir.file("state/MultiplePCState.plist"), [](platform::PlistDict& table) {
    table["acct"] = platform::PlistDict{{"MultipleMacFolderName", "box"}};
    table["other"] = platform::PlistDict{{"LocalBackupPath", "Theirs"}};
  }));
  applicationRunning = true;
  setdrive("USB1");
  const auto state = platform::LockedPlist::read(dir.file("state/MultiplePCState.plist"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("acct").find("MultipleMacFolderName")->stringValue(), "box");
  EXPECT_EQ(state->at("acct").find("LocalBackupPath")->stringValue(), "USB1");
  EXPECT_EQ(state->at("other").find("LocalBackupPath")->stringValue(), "Theirs");
  EXPECT_TRUE(quotaUploads.empty());
}

TEST_F(ConsoleDrivesTest, ADriveNameThatIsNoMountedVolumeChangesNothing) {
  mountVolume("USB1");
  fs::create_directories(dir.file("media/Gone"));
  for (const char* name : {"USB1/../..", "..", ".", "a/b", "", "Gone"}) {
    SCOPED_TRACE(name);
    setdrive(name);
    EXPECT_FALSE(fs::exists(driveFile()));
    EXPECT_FALSE(fs::exists(dir.file("state/MultiplePCState.plist")));
  }
  EXPECT_TRUE(toApplication.empty());
  EXPECT_TRUE(quotaUploads.empty());
}

}  // namespace
}  // namespace velmor::daemon::channel_test
