// The device re-index from the Restore tab against the storage-utility stand-in: the refusals before it,
// the marker file and flags while it runs, the daemon told of the rebuilt database only after a clean end
// (its path made of checked parts), and the archive-cleanup database's rebuild request.
#include "app/restore/DeviceReindex.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/remote/DeviceDatabaseQuery.h"
#include "app/restore/RestoreTab.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/RecordingCoreOperationSender.h"
#include "tests/support/TestResource.h"

namespace {

namespace fs = std::filesystem;
using velmor::app::DeviceReindex;

// Each hook captures the fixture and reads its members when called, so a test can change an
// answer, such as whether the drive is mounted, after the re-index object has been built. What the
// re-index reports back collects in the lists and counters below.
class DeviceReindexTest : public ::testing::Test {
 protected:
  // The file manager is one shared object, so the user name and drive have to be set before a
  // re-index asks it for paths. With the drive at media/Disk and the user Ann, the LDBLocalFolder
  // pattern gives media/Disk/Velmor/Ann/LDBNEW, which lies inside folder().
  DeviceReindexTest() : resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"}}) {
    auto& files = velmor::app::VDSupportFileManager::vdFileManager();
    files.setVelmorUserName("Ann");
    files.setDestinationDrive(rig.standIn.dir().file("media/Disk"));
    fs::create_directories(folder());
    // The marker lies in a state folder of its own, which must exist before the re-index can write
    // the file there.
    fs::create_directories(fs::path(marker()).parent_path());
  }
  // The shared file manager outlives the fixture, so the drive is cleared to keep later tests off
  // this test's temporary folder.
  ~DeviceReindexTest() override { velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(""); }
  std::string folder() const { return rig.standIn.dir().file("media/Disk/Velmor/Ann"); }
  std::string marker() const { return rig.standIn.dir().file("state/ReIndexing.plist"); }

  // Builds a re-index whose hooks all lead back to the fixture. The fixture must outlive the
  // returned object, since the hooks hold a plain pointer to it.
  std::shared_ptr<DeviceReindex> reindexer() {
    DeviceReindex::Hooks h;
    h.utilityPath = testsupport::StandInUtility::program();
    h.driveMounted = [this] { return mounted; };
    h.scheduledBackupRuns = [this] { return scheduled; };
    h.confirm = [this](const std::string& question) {
      questions.push_back(question);
      return yes;
    };
    h.alert = [this](const std::string& text) { alerts.push_back(text); };
    h.treeShown = [this](bool shown) { treeShown = shown; };
    h.flags = [this](bool running) { flags.push_back(running); };
    // Looks for the marker at the moment the operation name is set, which proves that the file is
    // written before the operation is announced. Other names are ignored, so a later change of
    // name cannot overwrite the finding.
    h.operationName = [this](const std::string& name) {
      if (name == DeviceReindex::kOperationName) markerAtStart = fs::exists(marker());
    };
    h.listAgain = [this] { ++listed; };
    h.sendData = [this](const nlohmann::json& message) { sent.push_back(message); };
    h.markerFile = marker();
    h.deviceFolder = [this] { return folder(); };
    h.databaseFolder = [](const std::string& id) { return velmor::app::DeviceDatabaseQuery::deviceDatabaseFolder(id); };
    h.consoleUser = "ann-local";
    h.userName = "Ann";
    h.mpcName = "/MacBook";
    return DeviceReindex::create(std::move(h));
  }
  // The re-index goes on after its start has returned, so the main queue is pumped until it
  // reports its end. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void awaitEnd(DeviceReindex& reindex) { ASSERT_TRUE(rig.pump.runUntil([&] { return !reindex.isReIndexing(); })); }

  remote_test::RemoteTestRig rig;
  testsupport::TestResource resource;
  // The defaults let a re-index start: mounted, no scheduled backup, and Yes to the question.
  // treeShown begins as true, so a tree that is hidden and not brought back shows up as false at
  // the end.
  bool mounted = true, scheduled = false, yes = true, treeShown = true, markerAtStart = false;
  int listed = 0;
  std::vector<std::string> questions, alerts;
  std::vector<bool> flags;
  std::vector<nlohmann::json> sent;
};

// Every refusal returns false and leaves the utility uncalled. The cases differ in what the person
// sees: an alert, the question alone, or nothing.
TEST_F(DeviceReindexTest, RefusalsBeforeTheReIndexStartNothing) {
  struct Case {
    const char* name;
    bool mounted, scheduled, yes, dedup;
    std::string deviceId, alert;
    bool asked;
  };
  // The first three cases stop before the question is asked. An id such as "../x" would lead out
  // of the user's folder once joined to a path, and it is refused without an alert. Only the last
  // case gets as far as the question, where No ends it silently.
  const std::vector<Case> cases{
      {"volume ejected", false, false, true, false, "", "Unable to proceed as destination volume ejected.", false},
      {"scheduled backup", true, true, true, false, "", DeviceReindex::kScheduledBackup, false},
      {"a device id that is a path", true, false, true, true, "../x", "", false},
      {"the person says No", true, false, false, false, "", "", true},
  };
  for (const auto& c : cases) {
    mounted = c.mounted;
    scheduled = c.scheduled;
    yes = c.yes;
    alerts.clear();
    questions.clear();
    auto reindex = reindexer();
    EXPECT_FALSE(reindex->reIndexLocalDisk(c.dedup, c.deviceId)) << c.name;
    EXPECT_EQ(alerts, c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert}) << c.name;
    EXPECT_EQ(questions.size(), c.asked ? 1u : 0u) << c.name;
    // The rig is shared by all the cases and its call count is not reset, so zero here also covers
    // the cases before.
    EXPECT_EQ(rig.standIn.callCount(), 0) << c.name;
  }
}

TEST_F(DeviceReindexTest, ACleanEndTellsTheDaemonWhichDatabaseWasRebuilt) {
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  // The backed-up file lies below dev1 because a deduplicated device keeps its data in a folder
  // named after the device id, the same id that is passed to the re-index.
  rig.standIn.dir().write("media/Disk/Velmor/Ann/dev1/MacBook/Docs/b.txt_DKVER1", "b");
  auto reindex = reindexer();
  // True means only that the re-index has begun; its results can be checked after awaitEnd.
  ASSERT_TRUE(reindex->reIndexLocalDisk(true, "dev1"));
  EXPECT_EQ(questions, std::vector<std::string>{DeviceReindex::kQuestion});
  awaitEnd(*reindex);
  EXPECT_TRUE(markerAtStart);
  EXPECT_FALSE(fs::exists(marker()));
  // The running flag goes up once and down once, in that order.
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
  EXPECT_TRUE(treeShown);
  EXPECT_EQ(listed, 1);
  // The device id reaches the utility as its server root, so the listing is limited to that
  // device.
  EXPECT_EQ(remote_test::RemoteTestRig::option(*rig.standIn.call(1), "--server-root"), "dev1");
  ASSERT_EQ(sent.size(), 1u);
  // DBPath is built from the filled-in database folder, the device id and the user name: folder()
  // + "/LDBNEW", then "dev1", then "Ann.dkenc".
  EXPECT_EQ(sent[0], (nlohmann::json{{"type", "LocalReIndexing"},
                                     {"data",
                                      {{"Profile", "ann-local"},
                                       {"mpcName", "/MacBook"},
                                       {"UserName", "Ann"},
                                       {"DBPath", folder() + "/LDBNEW/dev1/Ann.dkenc"}}}}));
  // The path sent to the daemon has to be that of a database really on disk.
  EXPECT_TRUE(fs::exists(folder() + "/LDBNEW/dev1/Ann.dkenc"));
}

// Two endings in one test: first the utility reports an error, then the person stops the run. Both
// lower the flag and remove the marker, and neither sends a message.
TEST_F(DeviceReindexTest, AFailureOrAStopClearsEverythingAndTellsTheDaemonNothing) {
  rig.standIn.dir().write("media/Disk/Velmor/Ann/MacBook/Docs/a.txt_DKVER1", "a");
  rig.standIn.setScript("error-text vdzts error: read failure\n");
  auto reindex = reindexer();
  ASSERT_TRUE(reindex->reIndexLocalDisk(false, ""));
  awaitEnd(*reindex);
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(sent.empty());
  // A failed re-index still lists the device again, because the drive is mounted.
  EXPECT_EQ(listed, 1);

  // A slow script keeps the utility busy, so that the stop meets a re-index still under way.
  rig.standIn.setScript("slow 60000\n");
  flags.clear();
  mounted = false;  // gone meanwhile: nothing is listed again
  auto stopped = reindexer();
  // The mounted hook is read at the start, and an ejected volume would be refused there, so the
  // drive has to be back before reIndexLocalDisk.
  mounted = true;
  ASSERT_TRUE(stopped->reIndexLocalDisk(false, ""));
  // Waits for the first flag, which shows that the re-index is running, before the drive goes and
  // the stop is asked for.
  ASSERT_TRUE(rig.pump.runUntil([&] { return flags.size() == 1; }));
  mounted = false;
  stopped->stopReIndexing();
  awaitEnd(*stopped);
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(sent.empty());
  // Still 1 from the failure above: with the drive gone, the stopped run adds no listing.
  EXPECT_EQ(listed, 1);
}

// The request lives in a property list on disk. Sending the rebuild message clears it, while a
// direct call sends the message whether or not a request is recorded.
TEST(RecreateCleanupDatabaseTest, TheRequestIsRecordedAndSentOnce) {
  testsupport::TempDir dir;
  testsupport::RecordingCoreOperationSender sender;
  std::vector<nlohmann::json> sent;
  velmor::app::RestoreTab::Options o;
  o.destination = {dir.file("RestorePath"), dir.file("home/Velmor Restore"), dir.file("home"), dir.file("media"),
                   [] { return std::vector<std::string>{}; }};
  // The tab gets a plain pointer, so the sender is declared before the tab and is destroyed after
  // it.
  o.sender = &sender;
  o.clock = std::make_shared<platform::ManualClock>();
  o.sendData = [&](const nlohmann::json& message) { sent.push_back(message); };
  o.profile = "ann-local";
  o.mpcName = [] { return std::string("/MacBook"); };
  o.recreateDBFile = dir.file("ArchiveCleanupRecreateDB.plist");
  velmor::app::RestoreTab tab(std::move(o));
  tab.state().userName = "Ann";
  EXPECT_FALSE(tab.shouldRecreateDB());
  // Written after the tab was built, so the next check shows that the tab reads the file when
  // asked and not just once at construction.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("ArchiveCleanupRecreateDB.plist"),
                                                platform::PlistValue(platform::PlistDict{{"ShouldRecreateDB", true}})));
  EXPECT_TRUE(tab.shouldRecreateDB());
  ASSERT_TRUE(tab.RecreateArchiveCleanupDB());
  EXPECT_FALSE(tab.shouldRecreateDB());
  tab.state().isDedup = true;
  // No request is recorded any more, yet this call sends a second message. With isDedup set, that
  // message leaves out MPCName.
  ASSERT_TRUE(tab.RecreateArchiveCleanupDB());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (nlohmann::json{{"type", "RecreateArchiveCleanupDB"},
                                     {"data",
                                      {{"ProfileName", "ann-local"},
                                       {"UserName", "Ann"},
                                       {"isDedup", false},
                                       {"MPCName", "/MacBook"}}}}));
  EXPECT_FALSE(sent[1]["data"].contains("MPCName"));
  EXPECT_EQ(sent[1]["data"]["isDedup"], true);
}

}  // namespace
