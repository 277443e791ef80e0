#include "daemon/remote/ConsoleRestores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/foundation/ConsoleProtocol.h"
#include "platform/PropertyList.h"
#include "tests/daemon/remote/PageTestRig.h"

namespace velmor::daemon::channel_test {
namespace {

namespace fs = std::filesystem;

class ConsoleRestoresTest : public ::testing::Test, public PageRig {
 protected:
  ConsoleRestoresTest() { fs::create_directories(dest); }

  std::string restoreCommand(const std::string& cmd, const std::string& path, const std::string& content,
                             const std::string& extra = "") const {
    return "<item channel=\"restore\" cmd=\"" + cmd + "\" path=\"" + path + "\" " + extra + " content=\"" + content + "\"/>";
  }
  // The size list and the set of the restore request that was made last.
  platform::PlistArray lastSizes() {
    const auto value = platform::PropertyList::readFile(operations.back()["operationData"]["restoreSetSizePath"]);
    return value && value->asArray() ? *value->asArray() : platform::PlistArray();
  }
  platform::PlistDict lastSet() {
    const auto value = platform::PropertyList::readFile(operations.back()["operationData"]["restoreSetPath"]);
    return value && value->asDict() ? *value->asDict() : platform::PlistDict();
  }
  std::string restorePathFile() const { return accountFolder() + "/RestorePath"; }

  const std::string dest = home + "/Restored";
};

TEST_F(ConsoleRestoresTest, ListLinesBecomeRelativeSetEntriesAndClimbingOrControlLinesRefuseTheRestore) {
  const ConsoleRestores restores(pageChannel()->context());
  struct Row {
    const char* line;
    bool snapshot;
    std::optional<ConsoleRestores::Entry> entry;  // nullopt: refused
  };
  const std::vector<Row> rows = {
      {"/Users/a/Documents/", false, ConsoleRestores::Entry{"Users/a/Documents", true, "0", {}}},
      {"/Users/a/x.txt:1024", false, ConsoleRestores::Entry{"Users/a/x.txt", false, "1024", {}}},
      {"/Users/a/y.txt", false, ConsoleRestores::Entry{"Users/a/y.txt", false, "0", {}}},
      {"/a/b:10:3", true, ConsoleRestores::Entry{"a/b", false, "10", "3"}},
      {"/a/b:10:3", false, ConsoleRestores::Entry{"a/b", false, "10", {}}},
      {"/a/../../etc/shadow", false, std::nullopt},
      {"/../x", false, std::nullopt},
      {"//etc/passwd", false, std::nullopt},
      {"/a/b\x01c", false, std::nullopt},
      {"/a//b/./c/", false, ConsoleRestores::Entry{"a/b/c", true, "0", {}}},
      {"./", false, std::nullopt},
      // A "~" is a name in the backup, never a home of this machine.
      {"/~", false, ConsoleRestores::Entry{"~", false, "0", {}}},
      {"/~/x", false, ConsoleRestores::Entry{"~/x", false, "0", {}}},
      {"/~root/x:7", false, ConsoleRestores::Entry{"~root/x", false, "7", {}}},
      {"~root/.ssh/", false, ConsoleRestores::Entry{"~root/.ssh", true, "0", {}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const auto entries = restores.entriesOfList(std::string(row.line) + "\r\n", row.snapshot);
    if (!row.entry) {
      EXPECT_FALSE(entries);
      continue;
    }
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].path, row.entry->path);
    EXPECT_EQ((*entries)[0].isFolder, row.entry->isFolder);
    EXPECT_EQ((*entries)[0].size, row.entry->size);
    EXPECT_EQ((*entries)[0].version, row.entry->version);
  }
}

TEST_F(ConsoleRestoresTest, AnOnlineRestoreWritesItsOwnSetAndSizeListAndReachesTheSwitch) {
  const auto channel = pageChannel();
  channel->parseWebSockData(restoreCommand("restore", dest, "/Users/a/Documents/\r\n/Users/a/x.txt:1024\r\n"));
  ASSERT_EQ(operations.size(), 1u);
  const auto& request = operations[0];
  EXPECT_EQ(request["actionType"], 0);
  EXPECT_EQ(request["operationType"], 2);
  EXPECT_EQ(request["operationDetailedType"], 2);
  EXPECT_EQ(request["operationStartType"], 0);
  EXPECT_EQ(request["operationData"]["restoreLocation"], fs::canonical(dest).string());
  EXPECT_EQ(request["operationData"]["isRemoteAction"], true);
  const std::string setPath = request["operationData"]["restoreSetPath"];
  EXPECT_TRUE(setPath.starts_with(accountFolder() + "/RestoreSet-B1-")) << setPath;
  const auto set = lastSet();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_FALSE(set.at("Users/a/Documents").boolValue(true));
  EXPECT_TRUE(set.at("Users/a/x.txt").boolValue(false));
  const auto sizes = lastSizes();
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[1].find("FileName")->stringValue(), "Users/a/x.txt");
  EXPECT_EQ(sizes[1].find("FileType")->stringValue(), "File");
  EXPECT_EQ(sizes[1].find("fileSize")->stringValue(), "1024");
  EXPECT_EQ(testsupport::TempDir::read(restorePathFile()), fs::canonical(dest).string());
  // The application hears of it before the restore starts.
  ASSERT_EQ(toApplication.size(), 1u);
  EXPECT_EQ(toApplication[0]["message"]["data"]["ChannelType"], "RefreshRestoreTreeView");
  EXPECT_EQ(toApplication[0]["tag"], 100);
}

TEST_F(ConsoleRestoresTest, TheRawListKeepsItsLineBreaksAndItsReferencesAreRead) {
  pageChannel()->parseWebSockData(restoreCommand("restore", dest, "/a/Tom &amp; Jerry.txt:5&#13;&#10;/b/c.txt\r\n/d/"));
  ASSERT_EQ(operations.size(), 1u);
  const auto sizes = lastSizes();
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].find("FileName")->stringValue(), "a/Tom & Jerry.txt");
  EXPECT_EQ(sizes[0].find("fileSize")->stringValue(), "5");
  EXPECT_EQ(sizes[1].find("FileName")->stringValue(), "b/c.txt");
  EXPECT_EQ(sizes[2].find("FileType")->stringValue(), "Folder");
  // A reference that makes a control character refuses the list like the character itself.
  pageChannel()->parseWebSockData(restoreCommand("restore", dest, "/a/b&#1;c"));
  EXPECT_EQ(operations.size(), 1u);
}

TEST_F(ConsoleRestoresTest, ASnapshotRestoreKeepsVersionsAndItsEndDateInMicrosecondsWithinSixtyFourBits) {
  const auto channel = pageChannel();
  channel->parseWebSockData(
      restoreCommand("restore", dest, "/a/b:10:3", "IsSnapShotRestore=\"1\" SnapShotEndDate=\"1000000000\""));
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0]["operationDetailedType"], 5);
  EXPECT_EQ(operations[0]["operationData"]["snapShotEndDate"], "1000000000000000");
  EXPECT_EQ(lastSizes()[0].find("fileVersion")->stringValue(), "3");
  EXPECT_TRUE(std::string(operations[0]["operationData"]["restoreSetSizePath"]).find("RestoreSetSizeSnapshot-") !=
              std::string::npos);
  // The flag is a boolean text: "True", "Y", " 02" are on, "0", "no" and "false" off.
  for (const auto& [text, on] : std::vector<std::pair<std::string, bool>>{
           {"True", true}, {"Y", true}, {" 02", true}, {"0", false}, {"no", false}, {"false", false}}) {
    SCOPED_TRACE(text);
    operations.clear();
    channel->parseWebSockData(restoreCommand("restore", dest, "/a/b:10", "IsSnapShotRestore=\"" + text + "\""));
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0]["operationDetailedType"], on ? 5 : 2);
  }
  operations.clear();
  channel->parseWebSockData(
      restoreCommand("restore", dest, "/a/b:10:3", "IsSnapShotRestore=\"1\" SnapShotEndDate=\"1000000000\""));
  // Seconds whose microseconds overflow, or no number, start nothing.
  for (const char* end : {"9300000000000", "12ab", "-5"}) {
    SCOPED_TRACE(end);
    channel->parseWebSockData(restoreCommand("restore", dest, "/a/b:10:3",
                                             std::string("IsSnapShotRestore=\"1\" SnapShotEndDate=\"") + end + "\""));
    EXPECT_EQ(operations.size(), 1u);
  }
}

TEST_F(ConsoleRestoresTest, AnEmptyListRemovesTheSharedFilesOfTheRestoresOwnKindAndStillRestores) {
  struct Row {
    const char* name;
    std::string extra;
    std::vector<std::string> removed, kept;
  };
  const std::vector<Row> rows = {
      {"online", "", {"RestoreSet.plist", "RestoreSetSize.plist"}, {"RestoreSetSnapshot.plist", "RestoreSetSizeSnapshot.plist"}},
      {"snapshot", "IsSnapShotRestore=\"1\"", {"RestoreSetSnapshot.plist", "RestoreSetSizeSnapshot.plist"},
       {"RestoreSet.plist", "RestoreSetSize.plist"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* name : {"RestoreSet.plist", "RestoreSetSize.plist", "RestoreSetSnapshot.plist", "RestoreSetSizeSnapshot.plist"})
      writeAccountFile(name, "stale");
    operations.clear();
    pageChannel()->parseWebSockData("<item channel=\"restore\" cmd=\"restore\" path=\"" + dest + "\" " + row.extra + "/>");
    for (const auto& name : row.removed) EXPECT_FALSE(fs::exists(accountFolder() + "/" + name)) << name;
    for (const auto& name : row.kept) EXPECT_TRUE(fs::exists(accountFolder() + "/" + name)) << name;
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_TRUE(lastSizes().empty());
    EXPECT_TRUE(lastSet().empty());
  }
}

TEST_F(ConsoleRestoresTest, ADedupAccountNamesItsDeviceOnlyWithBothDeviceIdAndNickName) {
  namespace protocol = velmor::console_protocol;
  const std::string framed = std::string(protocol::kDeviceIdPrefix) + "D42" + std::string(protocol::kDeviceIdSuffix);
  struct Row {
    const char* name;
    int userType;
    std::string cmd, extra;
    std::optional<std::string> deviceId;
  };
  const std::vector<Row> rows = {
      {"online, framed", 2, "restore", "device_id=\"D42\" nick_name=\"laptop\"", framed},
      {"local, as given", 1, "lrestore", "device_id=\"D42\" nick_name=\"laptop\"", std::string("D42")},
      {"no nick name", 2, "restore", "device_id=\"D42\"", std::nullopt},
      {"not a dedup account", 0, "restore", "device_id=\"D42\" nick_name=\"laptop\"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    userType = row.userType;
    operations.clear(), toApplication.clear();
    pageChannel()->parseWebSockData(restoreCommand(row.cmd, dest, "/a/x", row.extra));
    ASSERT_EQ(operations.size(), 1u);
    const auto& data = operations[0]["operationData"];
    const auto& told = toApplication.at(0)["message"]["data"];
    if (!row.deviceId) {
      EXPECT_FALSE(data.contains("deviceID"));
      EXPECT_FALSE(data.contains("nickName"));
      EXPECT_FALSE(told.contains("device_id"));
      continue;
    }
    EXPECT_EQ(data["deviceID"], *row.deviceId);
    EXPECT_EQ(data["nickName"], "laptop");
    EXPECT_EQ(told["device_id"], *row.deviceId);
  }
}

TEST_F(ConsoleRestoresTest, DestinationsOutsideTheUsersReachAreRefusedAndNothingIsWrittenOrStarted) {
  ASSERT_TRUE(useOwnUser()) << "needs a root test process";
  fs::create_directories(dir.file("home/bob"));
  fs::create_directories(dir.file("outside"));
  fs::create_symlink(dir.file("outside"), home + "/link");
  fs::create_directories(home + "/readonly");  // root's, 0755: the user cannot write there
  ::chmod((home + "/readonly").c_str(), 0755);
  ::chown(dest.c_str(), uid, gid);
  const std::string volume = mountVolume("USB1");
  ::chown(volume.c_str(), uid, gid);
  const std::string unmounted = dir.file("media/Gone");
  fs::create_directories(unmounted);
  ::chown(unmounted.c_str(), uid, gid);
  struct Row {
    std::string name, path;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"a system folder", "/etc", false},
      {"another user's home", dir.file("home/bob"), false},
      {"a climb out of the home", home + "/../bob", false},
      {"a link in the home pointing out", home + "/link/inside", false},
      {"a folder the user may not write", home + "/readonly", false},
      {"a volume no longer mounted", unmounted, false},
      {"relative", "Restored", false},
      {"a folder of the home", dest, true},
      {"a folder yet to be made in the home", home + "/New/Deeper", true},
      {"a mounted volume", volume + "/Restores", true},
  };
  const auto channel = pageChannel();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    operations.clear();
    fs::remove_all(accountFolder());
    channel->parseWebSockData(restoreCommand("restore", row.path, "/a/x.txt"));
    EXPECT_EQ(operations.size(), row.accepted ? 1u : 0u);
    EXPECT_EQ(fs::exists(restorePathFile()), row.accepted);
    if (!row.accepted) {
      EXPECT_FALSE(fs::exists(accountFolder()));
    }
  }
  // What was written is the user's own.
  struct stat info {};
  ASSERT_EQ(::stat(restorePathFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, uid);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(std::string(operations.back()["operationData"]["restoreSetSizePath"]).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, uid);
}

TEST_F(ConsoleRestoresTest, TwoBrowsersRestoringAtOnceEachGetTheirOwnList) {
  const auto first = pageChannel("B1");
  const auto second = pageChannel("B2");
  first->parseWebSockData(restoreCommand("restore", dest, "/one.txt"));
  second->parseWebSockData(restoreCommand("restore", dest, "/two.txt"));
  first->parseWebSockData(restoreCommand("restore", dest, "/three.txt"));
  ASSERT_EQ(operations.size(), 3u);
  std::set<std::string> files;
  const std::vector<std::string> expected = {"one.txt", "two.txt", "three.txt"};
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const std::string sizes = operations[i]["operationData"]["restoreSetSizePath"];
    files.insert(sizes);
    const auto value = platform::PropertyList::readFile(sizes);
    ASSERT_TRUE(value && value->asArray());
    ASSERT_EQ(value->asArray()->size(), 1u);
    EXPECT_EQ((*value->asArray())[0].find("FileName")->stringValue(), expected[i]);
  }
  EXPECT_EQ(files.size(), 3u);
}

TEST_F(ConsoleRestoresTest, TheDestinationIsReadBackAndSetpathTellsTheApplication) {
  const auto channel = pageChannel();
  EXPECT_EQ(channel->parseWebSockData("<item channel=\"restore\" cmd=\"getpath\"/>"), "<item cmd=\"setpath\" path=\"\"/>");
  channel->parseWebSockData("<item channel=\"restore\" cmd=\"setpath\" path=\"" + dest + "\"/>");
  EXPECT_EQ(channel->parseWebSockData("<item channel=\"restore\" cmd=\"getpath\"/>"),
            "<item cmd=\"setpath\" path=\"" + fs::canonical(dest).string() + "\"/>");
  ASSERT_EQ(toApplication.size(), 1u);
  EXPECT_EQ(toApplication[0]["message"]["data"]["ChannelType"], "RestoreChannel");
  EXPECT_EQ(toApplication[0]["message"]["data"]["UserName"], "acct");
  EXPECT_TRUE(operations.empty());
}

}  // namespace
}  // namespace velmor::daemon::channel_test
