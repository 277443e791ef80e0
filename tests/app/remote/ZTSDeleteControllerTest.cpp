// Deletes, trash deletes and archive cleanups against the stand-in: the templates, the lists handed over,
// how result lines and the utility's texts are read, and how a delete ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/remote/ZTSDeleteController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/PropertyList.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

using velmor::app::DeleteScreen;
using velmor::app::UtilityArguments;
using velmor::app::ZTSDeleteController;
using velmor::app::ZTSDeleteControllerDelegate;
namespace fs = std::filesystem;

namespace remote_test {

class DeleteRecorder : public ZTSDeleteControllerDelegate {
 public:
  void deleteDidStart(ZTSDeleteController&) override { events.push_back("start"); }
  void deleteDidReceiveData(const std::string& path) override { events.push_back("deleted " + path); }
  void deleteDidReceiveErrors(const std::string& path) override { events.push_back("failed " + path); }
  void deleteDidFinishSuccessfully(ZTSDeleteController&) override {
    events.push_back("finished");
    ++ends;
  }
  void deleteDidFailWithError(const std::string& error, ZTSDeleteController&) override {
    events.push_back("failure: " + error);
    ++ends;
  }
  void deleteDidCancel(ZTSDeleteController&) override {
    events.push_back("cancel");
    ++ends;
  }
  void deleteFilesForRenamedmpc(const std::string& path) override { events.push_back("moved " + path); }
  // Kept out of events, so the list files of an archive cleanup can be compared by themselves.
  void deleteFilesFromCleanupTablesForFilePath(const std::string& path) override { cleaned.push_back(path); }
  DeleteScreen deleteScreen() const override { return screen; }
  // The ID the dedup templates carry unless the backup screen finds one in the device information
  // file.
  std::string mRestoreDeviceId() const override { return "dev1"; }

  // The controller asks for this through deleteScreen(), so a test sets it before starting the run
  // it is meant for.
  DeleteScreen screen = DeleteScreen::other;
  std::vector<std::string> events, cleaned;
  // Counts finish, failure and cancel alike; a value of 1 after several list runs shows that the
  // delete ended once.
  int ends = 0;
};

class ZTSDeleteControllerTest : public ::testing::Test {
 protected:
  ZTSDeleteControllerTest()
      : resource(platform::PlistDict{
            {"DeleteFolderRefFilePath", rig.standIn.dir().file("spool")},
            {"UserFolder", rig.standIn.dir().file("users/%@")},
            {"DeviceInfoPath", rig.standIn.dir().file("users/%@/DeviceInfo.plist")},
            {"ArchiveCleanupTotalThumbnailList", rig.standIn.dir().file("users/%@/thumbs.txt")},
        }) {
    velmor::app::VDSupportFileManager::vdFileManager().setVelmorUserName("ann");
  }
  std::shared_ptr<ZTSDeleteController> controller(std::shared_ptr<platform::Clock> clock = nullptr) {
    auto made = ZTSDeleteController::create(std::move(clock));
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    return made;
  }
  // Needs ends at 0 on entry, or the wait is over before the new run has answered. The fatal
  // assertion returns from this helper only, so a time-out fails the test but its later lines
  // still run.
  void runToEnd(ZTSDeleteController& deletion, const std::vector<std::string>& paths) {
    deletion.startDelete(paths);
    ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ends > 0; }));
  }

  // Must stay above resource: members are built in declaration order, and the constructor uses
  // rig's directory to build the settings.
  RemoteTestRig rig;
  testsupport::TestResource resource;
  std::shared_ptr<DeleteRecorder> recorder = std::make_shared<DeleteRecorder>();
};

// Builds the arguments without starting a process. golden() puts <PWD>, <KEY> and <LIST> in place
// of the parts that vary, and whole vectors are compared, so the order of arguments counts too.
TEST_F(ZTSDeleteControllerTest, EachKindOfDeleteSendsItsTemplate) {
  std::string error;
  const auto blocks = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(blocks) << error;
  // Named apart because the templates differ in them: the online dedup rows carry the port but
  // neither the proxy nor the time-out.
  const std::string P = "--proxy=", O = "--port=443";
  // The two --empty-trash rows differ only in the device ID and target home/ itself, while the
  // remaining trash row uses --deletefrom-trash and the destination folder home/Mac.
  struct Case {
    const char* name;
    bool trash, dedup, newDatabase;
    DeleteScreen screen;
    bool deviceFile;
    std::vector<std::string> expected;
  } cases[] = {
      {"trash, dedup", true, true, false, DeleteScreen::other, false,
       {"--empty-trash", "--timeout=900", "--xml-output", "--encode", P, O, "<PWD>", "<KEY>", "--device-id=dev1",
        "<LIST>", "ann@store.example::home/"}},
      {"trash, new database", true, false, true, DeleteScreen::other, false,
       {"--empty-trash", "--timeout=900", "--xml-output", "--encode", P, O, "<PWD>", "<KEY>", "<LIST>",
        "ann@store.example::home/"}},
      {"trash, other", true, false, false, DeleteScreen::other, false,
       {"--deletefrom-trash", "--timeout=900", "--xml-output", "--encode", P, O, "<PWD>", "<KEY>", "<LIST>",
        "ann@store.example::home/Mac"}},
      {"online, dedup", false, true, false, DeleteScreen::other, true,
       {"--delete-items", "--encode", "--xml-output", O, "<PWD>", "<KEY>", "--device-id=dev1", "<LIST>",
        "ann@store.example::home/Mac"}},
      {"online, dedup backup screen", false, true, false, DeleteScreen::backupView, true,
       {"--delete-items", "--encode", "--xml-output", O, "<PWD>", "<KEY>", "--device-id=stored-dev", "<LIST>",
        "ann@store.example::home/Mac"}},
      {"online, dedup backup screen without the device file", false, true, false, DeleteScreen::backupView, false,
       {"--delete-items", "--encode", "--xml-output", O, "<PWD>", "<KEY>", "--device-id=dev1", "<LIST>",
        "ann@store.example::home/Mac"}},
      {"online, other", false, false, true, DeleteScreen::other, false,
       {"--delete-items", "--no-relative", "--timeout=900", "--xml-output", "--encode", P, O, "<PWD>", "<KEY>",
        "<LIST>", "ann@store.example::home/Mac"}},
  };
  const std::string deviceFile = rig.standIn.dir().file("users/ann/DeviceInfo.plist");
  for (const auto& c : cases) {
    // Both account switches outlive a round, so each row writes both and inherits nothing from the
    // row before.
    velmor::app::DKUtility::setUserTypeWithDedupState(c.dedup);
    velmor::User::sharedUser().setIsNewDBZTSUser(c.newDatabase);
    recorder->screen = c.screen;
    // Clears the file an earlier row wrote; otherwise the row without a device file would find
    // stored-dev instead of falling back to dev1. Removing a file that does not exist is no error.
    fs::remove(deviceFile);
    if (c.deviceFile) {
      fs::create_directories(fs::path(deviceFile).parent_path());
      // The stored ID differs from the delegate's dev1, which shows the source used: with the file
      // present, the backup screen takes stored-dev and the other screen still takes dev1.
      platform::PropertyList::writeFile(deviceFile, platform::PlistValue(platform::PlistDict{{"device_id", "stored-dev"}}));
    }
    auto deletion = controller();
    if (c.trash) deletion->setmDeleteFromTrash(false);  // the mark stays whatever is passed
    deletion->setDestinationPath("Mac");
    EXPECT_EQ(RemoteTestRig::golden(deletion->deleteArguments(*blocks, "/list")), c.expected) << c.name;
  }
}

TEST_F(ZTSDeleteControllerTest, AnOnlineDeleteMovesItemsToTheTrashAndReportsEachOne) {
  rig.storeFile("/Docs/a.txt", "a");
  // Not part of the request; it has to survive, which shows that the delete keeps to its list.
  rig.storeFile("/Docs/b.txt", "b");
  auto deletion = controller();
  runToEnd(*deletion, {"/Docs/a.txt", "/Docs/gone.txt"});
  // A path the server lacks is gone all the same.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "deleted /Docs/a.txt", "deleted /Docs/gone.txt", "finished"}));
  EXPECT_FALSE(fs::exists(rig.standIn.stored("ann", "/Docs/a.txt")));
  EXPECT_TRUE(fs::exists(rig.standIn.trashed("ann", "/Docs/a.txt")));
  EXPECT_TRUE(fs::exists(rig.standIn.stored("ann", "/Docs/b.txt")));
  const auto call = rig.standIn.call(1);
  // One path per line, with no line break after the last.
  EXPECT_EQ(call->inputList, "/Docs/a.txt\n/Docs/gone.txt");
  // The list and the secrets lived in the run's own folder, which is gone.
  EXPECT_FALSE(fs::exists(RemoteTestRig::option(*call, "--files-from")));
  EXPECT_FALSE(fs::exists(fs::path(RemoteTestRig::option(*call, "--files-from")).parent_path()));
  // Running is already cleared once the finish has been delivered, with no further pumping.
  EXPECT_FALSE(deletion->isRunning());

  // The trash view's controller then deletes it for good.
  recorder->events.clear();
  recorder->ends = 0;
  // A fresh controller, because the trash mark cannot be taken back once set. The item it deletes
  // is the one the first run moved to the trash.
  auto trash = controller();
  trash->setmDeleteFromTrash(true);
  runToEnd(*trash, {"/Docs/a.txt"});
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "deleted /Docs/a.txt", "finished"}));
  EXPECT_FALSE(fs::exists(rig.standIn.trashed("ann", "/Docs/a.txt")));
  EXPECT_EQ(rig.standIn.call(2)->command, "delete-from-trash");
}

// Each row scripts what the utility writes and lists the events expected after the start. Where a
// text matches several outcomes, their fixed order decides and not the position in the text:
// "password mismatch; account has been cancelled" ends as the cancelled account.
TEST_F(ZTSDeleteControllerTest, TheUtilitysTextsDecideTheOutcomeFirstRowFirst) {
  const std::string connection =
      "failure: Unable to continue the delete operation. Reason : Unable to connect to server.";
  // The stream can change the wording: a cancelled account on standard error is reported with the
  // utility's text, in the output with a fixed sentence. Item errors do not stop /x.txt from being
  // reported, but a reason other than a missing file turns the end into a failure, with an empty
  // message when the item is a thumbnail.
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> expected;  // after "start"
  } cases[] = {
      {"password mismatch on standard error", "stderr password mismatch\n", {"failure: password mismatch"}},
      {"password mismatch in the output", "output password mismatch\n", {"failure: password mismatch"}},
      {"first row wins", "stderr password mismatch; account has been cancelled\n",
       {"failure: account has been cancelled"}},
      {"cancelled account in the output", "output account has been cancelled\n",
       {"failure: Your account has been cancelled."}},
      {"connection in any case", "stderr CONNECTION Timed Out\n", {connection}},
      {"io time-out in the output", "output io timeout after 900 seconds\n", {connection}},
      {"device", "stderr Invalid device id\n", {"failure: failed to get the device information"}},
      {"another reason fails the item and the delete", "stderr IOERROR [/Docs/p], : Reason: Permission denied\n",
       {"deleted /x.txt", "failed /Docs/p", "failure: Unable to perform the delete operation."}},
      {"a missing item is gone", "stderr IOERROR [/Docs/q], : Reason: No such file or directory\n",
       {"deleted /x.txt", "deleted /Docs/q", "finished"}},
      {"a thumbnail in the error text", "stderr IOERROR [/x_THVID], : Reason: Busy\n",
       {"deleted /x.txt", "failed /x_THVID", "failure: "}},
      {"a moved computer folder; thumbnails are not reported",
       "output vdzts: push_dir [/OldMac]\noutput <item op=\"deleted\" fname=\"/a_THSML\"/>\n",
       {"moved /OldMac", "deleted /x.txt", "finished"}},
  };
  for (const auto& c : cases) {
    // A round that runs through deletes /x.txt, so it is put back to give each row the same
    // starting state.
    rig.storeFile("/x.txt", "x");
    rig.standIn.setScript(c.script);
    recorder->events.clear();
    // Without this the wait in runToEnd would end on the previous row's count.
    recorder->ends = 0;
    auto deletion = controller();
    runToEnd(*deletion, {"/x.txt"});
    std::vector<std::string> expected = {"start"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(recorder->events, expected) << c.name;
  }
}

// A list holds one path per line, so a path with a line break in it would be read as two other
// paths. Such names are reported as failed and left out.
TEST_F(ZTSDeleteControllerTest, NamesWithLineBreaksNeverReachAListAndAnEmptyListNeverRuns) {
  rig.storeFile("/ok.txt", "k");
  auto deletion = controller();
  runToEnd(*deletion, {"/bad\nname", "/ok.txt", "/cr\rname"});
  // The refused names come before "start" because they are sorted out before the process is
  // launched.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"failed /bad\nname", "failed /cr\rname", "start",
                                                        "deleted /ok.txt", "finished"}));
  EXPECT_EQ(rig.standIn.call(1)->inputList, "/ok.txt");

  recorder->events.clear();
  recorder->ends = 0;
  auto refused = controller();
  // No pumping here: the refusal and the failure arrive inside startDelete itself, since no
  // process has to be waited for.
  refused->startDelete({"/only\nbad"});
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"failed /only\nbad", "failure: Unable to perform the delete operation."}));
  // Still the one call from the first half, so the empty list launched nothing.
  EXPECT_EQ(rig.standIn.callCount(), 1);
}

TEST_F(ZTSDeleteControllerTest, ArchiveCleanupListsHoldAtMost5000Paths) {
  auto paths = [](std::size_t n, std::size_t from = 0) {
    std::vector<std::string> made;
    for (std::size_t i = 0; i < n; ++i) made.push_back("/f" + std::to_string(from + i));
    return made;
  };
  // Up to 5000 remaining paths go into one list; with more, 4999 are taken and the rest is looked
  // at again. For 10000, 4999 leaves 5001, another 4999 leaves 2, which gives 4999, 4999, 2.
  struct Case {
    std::size_t count;
    std::vector<std::size_t> sizes;
  } cases[] = {{5000, {5000}}, {5001, {4999, 2}}, {10000, {4999, 4999, 2}}, {1, {1}}};
  for (const auto& c : cases) {
    std::vector<std::size_t> sizes;
    for (const auto& list : ZTSDeleteController::archiveLists(paths(c.count))) sizes.push_back(list.size());
    EXPECT_EQ(sizes, c.sizes) << c.count;
  }
  // A path taken into one list leaves the later ones too.
  auto items = paths(5001);
  // /f1 is already in the first list, /f0 to /f4998, so this second mention is dropped and the
  // last list holds only the two paths left over.
  items.push_back("/f1");
  const auto lists = ZTSDeleteController::archiveLists(items);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1], (std::vector<std::string>{"/f4999", "/f5000"}));
}

TEST_F(ZTSDeleteControllerTest, AnArchiveCleanupRunsItsListsInTurnWithTheThumbnailsAndEndsOnce) {
  recorder->screen = DeleteScreen::backupView;
  // The list is named with the account record's user name.
  rig.standIn.dir().write("users/Ann/thumbs.txt", "/t_THSML\n");
  // A thumbnail the server lacks would fail the run; the others may be missing.
  rig.storeFile("/Mac/t_THSML", "t");
  std::vector<std::string> items;
  // 5000 paths alone would fit one list; the thumbnail from the file makes 5001, which forces the
  // split into 4999 and 2.
  for (int i = 0; i < 5000; ++i) items.push_back("/f" + std::to_string(i));
  auto deletion = controller();
  deletion->setDestinationPath("Mac");
  runToEnd(*deletion, items);
  // runToEnd returns at the first end, so two calls by now mean that the finish waited for the
  // second list.
  ASSERT_EQ(rig.standIn.callCount(), 2) << recorder->events.back();
  const std::string first = rig.standIn.call(1)->inputList;
  // 4999 paths are joined by 4998 line breaks.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 4998);
  EXPECT_EQ(rig.standIn.call(2)->inputList, "/f4999\n/t_THSML");
  const std::string folder = ZTSDeleteController::archiveFolder();
  // The delegate is given the path of each list file, numbered from 0, in the order the lists ran.
  EXPECT_EQ(recorder->cleaned, (std::vector<std::string>{folder + "/file_0.txt", folder + "/file_1.txt"}));
  EXPECT_EQ(recorder->events.back(), "finished");
  EXPECT_EQ(recorder->ends, 1);
  // The shared list folder is removed along with the last list.
  EXPECT_FALSE(fs::exists(folder));

  // Another screen's delete leaves the thumbnails out.
  recorder->screen = DeleteScreen::other;
  recorder->ends = 0;
  auto online = controller();
  runToEnd(*online, {"/x"});
  EXPECT_EQ(rig.standIn.call(3)->inputList, "/x");
}

TEST_F(ZTSDeleteControllerTest, ACancelEndsWithTheCancelAloneAndClearsRunning) {
  rig.standIn.setScript("hang\n");
  // Time moves only when the test advances it, so the watchdog can be made due without real
  // waiting.
  auto clock = std::make_shared<platform::ManualClock>();
  auto deletion = controller(clock);
  deletion->startDelete({"/a"});
  // Waits until the child is really hanging, so that the watchdog and the cancel meet a live
  // process.
  ASSERT_TRUE(rig.standIn.waitForEvent(1, "hanging"));
  // The watchdog leaves a run that is still going alone.
  clock->advance(ZTSDeleteController::kWatchdogInterval * 2);
  bool marker = false;
  // Pumping until this marker has run gives a wrongly reported end the chance to show up before
  // the events are checked.
  platform::DispatchQueue::main()->async([&] { marker = true; });
  ASSERT_TRUE(rig.pump.runUntil([&] { return marker; }));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start"}));
  deletion->cancelDelete();
  ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ends > 0; }));
  // The child's end after the cancel must not add a failure or a finish.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "cancel"}));
  EXPECT_FALSE(deletion->isRunning());
}

TEST_F(ZTSDeleteControllerTest, ADeleteDroppedMidRunLeavesNoChildAndCallsNothing) {
  rig.standIn.setScript("hang\n");
  auto deletion = controller();
  deletion->startDelete({"/a"});
  ASSERT_TRUE(rig.standIn.waitForEvent(1, "hanging"));
  // Read now, because the executer goes away with the controller.
  const pid_t child = deletion->commandExecuter().processId();
  deletion.reset();
  // Signal 0 only asks whether the process exists. An ended child that has not been waited for
  // still exists, so the controller's destruction must both stop it and collect it.
  EXPECT_NE(::kill(child, 0), 0);
  bool marker = false;
  // Gives callbacks left over from the dropped run a chance to arrive; the recorder is still alive
  // and would note them.
  platform::DispatchQueue::main()->async([&] { marker = true; });
  ASSERT_TRUE(rig.pump.runUntil([&] { return marker; }));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start"}));
}

}  // namespace remote_test
