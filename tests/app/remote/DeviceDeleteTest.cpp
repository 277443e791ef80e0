// Deletes from a local destination: the stored names looked up in a fixture device database, one run per
// look-up below its own computer folder, and how the delete ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/remote/ZTSDeleteController.h"
#include "common/apphelpers/DKUtilityCrypto.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

using velmor::app::UtilityArguments;
using velmor::app::ZTSDeleteController;
using velmor::app::ZTSDeleteControllerDelegate;
using velmor::app::ZTSSearchController;
namespace fs = std::filesystem;

namespace remote_test {

// Puts starts, ends and per-path failures into one ordered list of texts, so that a test compares
// the whole sequence at once and an extra or repeated ending shows up. Deleted paths go to a list
// of their own, because their order and number would otherwise blur that comparison.
class DeviceDeleteRecorder : public ZTSDeleteControllerDelegate {
 public:
  void deleteDidStart(ZTSDeleteController&) override { events.push_back("start"); }
  void deleteDidReceiveData(const std::string& path) override { deleted.push_back(path); }
  void deleteDidReceiveErrors(const std::string& path) override { events.push_back("failed " + path); }
  void deleteDidFinishSuccessfully(ZTSDeleteController&) override { events.push_back("finished"); }
  void deleteDidFailWithError(const std::string& error, ZTSDeleteController&) override {
    events.push_back("failure: " + error);
  }
  void deleteDidCancel(ZTSDeleteController&) override { events.push_back("cancel"); }
  // True as soon as the latest event is something other than "start". A "failed ..." entry for a
  // single path therefore counts as an end too.
  bool ended() const { return !events.empty() && events.back() != "start"; }

  std::vector<std::string> events, deleted;
};

class DeviceDeleteTest : public ::testing::Test {
 protected:
  // The resource's paths come from rig, so rig has to stay declared above resource: members are
  // built in declaration order. The media files lie under the stored folder and file names, such
  // as fid7/enc-report.pdf, while the tests select by the readable ones, such as MacBook/Docs; the
  // fixture database links the two.
  DeviceDeleteTest()
      : resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"},
                                     {"DeleteFolderRefFilePath", rig.standIn.dir().file("spool")},
                                     {"EncKeyPath", rig.standIn.dir().file("keys/%@/key")},
                                     {"RootUserFolder", rig.standIn.dir().file("keys/%@")}}) {
    auto& files = velmor::app::VDSupportFileManager::vdFileManager();
    files.setVelmorUserName("Ann");
    files.setDestinationDrive(rig.standIn.dir().file("media/Disk"));
    makeDeviceDatabase(destination() + "/LDBNEW/", "Ann");
    for (const char* file : {"MacBook/fid7/enc-report.pdf", "MacBook/fid7/enc-a_b.txt", "MacBook/fid7/enc-axb.txt",
                             "MacBook/fid7/enc-hidden.txt", "iMac/fid9/enc-photo.jpg"})
      rig.standIn.dir().write(std::string("media/Disk/Velmor/Ann/") + file, "x");
  }
  std::string destination() const { return rig.standIn.dir().file("media/Disk/Velmor/Ann"); }
  std::shared_ptr<ZTSDeleteController> controller() {
    auto made = ZTSDeleteController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    made->setDestinationPath(destination());
    return made;
  }
  // A failed ASSERT in here returns from this helper alone. After a timeout the calling test goes
  // on, and its own expectations then fail on the incomplete events.
  void waitForEnd() { ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ended(); })); }
  bool stored(const std::string& file) const { return fs::exists(destination() + "/" + file); }

  RemoteTestRig rig;
  testsupport::TestResource resource;
  std::shared_ptr<DeviceDeleteRecorder> recorder = std::make_shared<DeviceDeleteRecorder>();
};

TEST_F(DeviceDeleteTest, ADeviceRunNamesTheComputerFolderAndTheDefaultKeyOnlyWhenTheChecksumsHold) {
  std::string error;
  const auto blocks = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(blocks) << error;
  const auto deletion = controller();
  const std::string dest = destination();
  // Builds the full argument list in order with the default-key argument as the one variable part,
  // so that a missing, extra or moved argument fails the comparison. The bracketed words are the
  // placeholders found in the list that golden returns.
  auto expected = [&](std::vector<std::string> defLocal) {
    std::vector<std::string> a{"--delete-items", "--timeout=900", "--xml-output", "--encode", "--enc-opt", "--mask-name",
                               "--portable"};
    a.insert(a.end(), defLocal.begin(), defLocal.end());
    // The elements of a braced list in a range-for must share one type, hence the std::string
    // wrappers: a bare literal next to the concatenated strings would not compile.
    for (const std::string& rest : {"--portable-dest=" + dest, std::string("--proxy="), std::string("--port=443"),
                                   std::string("<PWD>"), std::string("<KEY>"), std::string("<LIST>"),
                                   "ann@store.example::home/" + dest + "/MacBook"})
      a.push_back(rest);
    return a;
  };
  // Without recorded checksums the default-key argument is left out.
  EXPECT_EQ(RemoteTestRig::golden(deletion->deviceDeleteArguments(*blocks, "/run/list", "MacBook")), expected({}));

  // The stored key and the account as recorded: it is there, 1 for an account with the default key.
  const auto files = velmor::app::DKUtility::checkSumFilesForUser("Ann");
  rig.standIn.dir().write("keys/Ann/keyENCL", "the stored key");
  ASSERT_EQ(files.storedKey, rig.standIn.dir().file("keys/Ann/keyENCL"));
  // Copying the freshly made temporaries over the references makes both pairs, key and account,
  // equal. That equality is what lets the argument appear below, where the same call left it out
  // above.
  velmor::app::DKUtility::createTempCheckSums("Ann");
  fs::copy_file(files.keyTemporary, files.keyReference);
  fs::copy_file(files.accountTemporary, files.accountReference);
  for (const bool defaultKey : {false, true}) {
    velmor::User::sharedUser().setISDefaultKey(defaultKey);
    EXPECT_EQ(RemoteTestRig::golden(deletion->deviceDeleteArguments(*blocks, "/run/list", "MacBook")),
              expected({defaultKey ? "--def-local=1" : "--def-local=0"}));
  }
  // The shared user outlives this test, so the flag is put back for the tests that run after it in
  // the same process.
  velmor::User::sharedUser().setISDefaultKey(false);
}

TEST_F(DeviceDeleteTest, EachLookUpBecomesOneRunUnderItsOwnComputerAndTheDeleteFinishesOnce) {
  auto deletion = controller();
  // Two folders and one file set make three look-ups and so three runs. report.pdf is selected
  // twice, through its folder and by name, and appears in both MacBook lists: the runs are not
  // merged.
  deletion->startLocalDelete({"MacBook/Docs", "iMac/Pics"}, {{{"MacBook/Docs", {"report.pdf"}}}});
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "finished"}));
  EXPECT_FALSE(deletion->isRunning());
  ASSERT_EQ(rig.standIn.callCount(), 3);
  std::vector<std::string> runs;
  for (int n = 1; n <= 3; ++n) {
    const auto call = rig.standIn.call(n);
    ASSERT_TRUE(call);
    std::string list = call->inputList;
    // The last argument ends in the computer's folder, so the text after its final slash names the
    // run: ".../Ann/MacBook" gives "MacBook". The list sent to that run follows it.
    runs.push_back(call->arguments.back().substr(call->arguments.back().rfind('/') + 1) + ": " + list);
  }
  // The runs are compared without regard to their order. Capitals sort before small letters, so
  // both MacBook runs come ahead of iMac, and "enc-a_b" ahead of "enc-report".
  std::sort(runs.begin(), runs.end());
  // The hidden file's row is no visible file: the look-up leaves it.
  EXPECT_EQ(runs, (std::vector<std::string>{"MacBook: /fid7/enc-a_b.txt\n/fid7/enc-axb.txt\n/fid7/enc-report.pdf",
                                            "MacBook: /fid7/enc-report.pdf", "iMac: /fid9/enc-photo.jpg"}));
  EXPECT_FALSE(stored("MacBook/fid7/enc-a_b.txt"));
  EXPECT_FALSE(stored("iMac/fid9/enc-photo.jpg"));
  EXPECT_TRUE(stored("MacBook/fid7/enc-hidden.txt"));
  EXPECT_NE(std::find(recorder->deleted.begin(), recorder->deleted.end(), "/fid9/enc-photo.jpg"), recorder->deleted.end());
}

TEST_F(DeviceDeleteTest, LookUpsThatFindNothingOrCannotLookEndTheDeleteWithoutARun) {
  struct Case {
    const char* name;
    std::string drive;
    std::vector<std::string> folders;
    std::vector<velmor::app::DeviceDatabaseQuery::FileSet> fileSets;
    std::vector<std::string> events;
  } cases[] = {
      {"nothing selected", "media/Disk", {}, {}, {"start", "finished"}},
      {"a folder without files and an unknown file", "media/Disk", {"MacBook/None"}, {{{"MacBook/Docs", {"none.txt"}}}},
       {"start", "finished"}},
      {"a drive that is gone", "media/Gone", {"MacBook/Docs"}, {},
       {"start", std::string("failure: ") + ZTSSearchController::kDriveMissing}},
  };
  for (const auto& c : cases) {
    *recorder = DeviceDeleteRecorder();
    // Just the file manager's drive changes here; controller() still hands over a destination on
    // media/Disk. The missing-drive failure therefore depends on the drive setting and not on the
    // destination path.
    velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(rig.standIn.dir().file(c.drive));
    auto deletion = controller();
    deletion->startLocalDelete(c.folders, c.fileSets);
    waitForEnd();
    EXPECT_EQ(recorder->events, c.events) << c.name;
    EXPECT_FALSE(deletion->isRunning()) << c.name;
  }
  // The count is not reset between the cases, so this one check covers all three.
  EXPECT_EQ(rig.standIn.callCount(), 0);
}

TEST_F(DeviceDeleteTest, ACancelledDeviceDeleteEndsAsCancelledAlone) {
  rig.standIn.setScript("hang\n");
  auto deletion = controller();
  // Two look-ups leave a second run outstanding while the first one hangs. Without it the test
  // could not tell whether a cancel also holds back what was still to come.
  deletion->startLocalDelete({"MacBook/Docs", "iMac/Pics"}, {});
  // The look-ups answer on the main queue, which starts the first run.
  ASSERT_TRUE(rig.pump.runUntil([&] { return deletion->commandExecuter().isRunning(); }));
  ASSERT_TRUE(rig.standIn.waitForEvent(1, "hanging"));
  deletion->cancelDelete();
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "cancel"}));
  EXPECT_FALSE(deletion->isRunning());
  // Nothing more starts once cancelled.
  bool marker = false;
  // The main queue works in order, so once this marker has run, every block queued before it has
  // run as well. A second run or a late event caused by one of those would show in the two checks
  // below.
  platform::DispatchQueue::main()->async([&] { marker = true; });
  ASSERT_TRUE(rig.pump.runUntil([&] { return marker; }));
  EXPECT_EQ(rig.standIn.callCount(), 1);
  EXPECT_EQ(recorder->events.size(), 2u);
}

}  // namespace remote_test
