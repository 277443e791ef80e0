#include <gtest/gtest.h>

#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/remote/RequestChannel.h"
#include "platform/PropertyList.h"
#include "tests/daemon/remote/ChannelTestRig.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::channel_test {
namespace {

namespace fs = std::filesystem;

class RecordPushTest : public ::testing::Test, public ChannelRig {
 protected:
  RecordPushTest() : resource_(platform::PlistDict{{"ApplicationSupportFolderPath", "%@/.local/share/velmor"},
                                      {"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
                                      {"LocalBackupsetPath", "%@/.local/share/velmor/%@/LocalBackupSet.plist"},
                                      {"ConsoleLocalBackupsetCopyPath", "%@/.local/share/velmor/%@/TempLocalBackupSet.plist"}}) {
    fs::create_directories(home + "/a");
    dir.write("home/alice/a/f", "x");
    fs::create_directories(dir.file("elsewhere"));
    fs::create_symlink(dir.file("elsewhere"), home + "/link");
  }
  std::shared_ptr<RequestChannel> channel() { return std::make_shared<RequestChannel>(params(), host); }
  void writeReference(const std::string& name, const std::vector<std::string>& paths) {
    const std::string file = home + "/.local/share/velmor/acct/" + name;
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(file, platform::PlistValue(platform::PlistArray(paths.begin(), paths.end())), 0600));
  }
  void push(const Json& request) {
    const auto pushing = channel();
    pushing->appendRequest(request);
    pushing->sendRequestQueueData(request.value("channelName", ""));
  }

 private:
  testsupport::TestResource resource_;
};

TEST_F(RecordPushTest, ABackupSetGoesUnderItsSetsChannelWithFoldersMarked) {
  writeReference("BackupSet.plist", {home + "/online"});
  writeReference("LocalBackupSet.plist", {home + "/a", home + "/a/f", home + "/link", home + "/gone"});
  push({{"type", "LocalBackupSet"}, {"channelName", "Backupset"}});
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].api, "push");
  EXPECT_EQ(requests[0].cname, prefix() + "LocalBackupSet_alice");
  // A link to a folder is no folder of the set.
  EXPECT_EQ(requests[0].content, home + "/a/\r\n" + home + "/a/f\r\n" + home + "/link\r\n" + home + "/gone\r\n");
}

TEST_F(RecordPushTest, AMissingListPushesTheEmptyTextAndAnotherTypeNothing) {
  push({{"type", "OnlineBackupSet"}, {"channelName", "Backupset"}});
  push({{"type", "Settings"}, {"channelName", "Backupset"}});
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].cname, prefix() + "Default BackupSet_alice");
  EXPECT_EQ(ScriptedConsole::field(requests[0].body, "content"), "");
}

TEST_F(RecordPushTest, RenderedRecordsAreScrambledOnThePollingRouteAndBase64OtherwiseAndAnEmptyScheduleSendsNothing) {
  store->schedulerRecord = "";
  push({{"type", "Scheduler"}, {"channelName", "Scheduler"}, {"BackupType", "Online"}});
  EXPECT_TRUE(console.requests().empty());

  store->schedulerRecord = "<item s=\"1\"/>";
  store->settingsRecord = "<item t=\"1\"/>";
  store->cleanupRecord = "<item c=\"1\"/>";
  session->polling = false;
  for (const char* kind : {"Scheduler", "Settings"}) push({{"type", kind}, {"channelName", kind}});
  push({{"type", "archivecleanup"}, {"channelName", "archivecleanup"}});
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(ScriptedConsole::field(requests[0].body, "content"),
            velmor::DKUtility::getBase64EncodedStringFromString("<item s=\"1\"/>"));
  EXPECT_EQ(ScriptedConsole::field(requests[1].body, "content"),
            velmor::DKUtility::getBase64EncodedStringFromString("<item t=\"1\"/>"));
  // The periodic-cleanup record is scrambled on both routes.
  EXPECT_EQ(requests[2].content, "<item c=\"1\"/>");
}

}  // namespace
}  // namespace velmor::daemon::channel_test
