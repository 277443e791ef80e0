// Device searches on fixture drives: the database's look-ups by key and by stored name, a missing drive,
// and the plain folder structure that takes over when the database cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/remote/DeviceFolderSearch.h"
#include "app/remote/ZTSSearchController.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

using velmor::app::DeviceFolderSearch;
using velmor::app::RemoteEntryRecord;
using velmor::app::ZTSSearchController;
using velmor::app::ZTSSearchControllerDelegate;

namespace remote_test {

// Plays both sides of the delegate: it records what the search reports, and its two plain fields
// answer what the search asks, namely whether the screen shows database failures and which device
// is meant. Assigning a fresh recorder resets those answers too, so a test sets them again after
// each reset.
class DeviceSearchRecorder : public ZTSSearchControllerDelegate {
 public:
  void searchDidStart(ZTSSearchController&) override { events.push_back("start"); }
  void searchDidReceiveData(const std::vector<RemoteEntryRecord>& e, ZTSSearchController&) override {
    entries.insert(entries.end(), e.begin(), e.end());
    batches.push_back(e.size());
  }
  void searchDidFinishSuccessfully(ZTSSearchController&) override { events.push_back("success"); }
  void searchDidFailWithError(const std::string& error, ZTSSearchController&) override {
    events.push_back("failure: " + error);
  }
  void searchDidCancel(ZTSSearchController&) override { events.push_back("cancel"); }
  // Chooses between two outcomes for an unreadable database. With false the search ends with the
  // database's error text; with true the recorder is told through setMIsDBConnectionFailed and the
  // plain folder structure is searched instead.
  bool answersDBConnectionFailed() const override { return showsDatabaseFailure; }
  std::string mRestoreDeviceId() const override { return device; }
  void setMIsDBConnectionFailed(bool failed) override { databaseFailed.push_back(failed); }
  bool ended() const { return !events.empty() && events.back() != "start"; }
  // Returns one field of every entry, sorted so that the order of arrival does not matter. An
  // entry without the field yields "-", which keeps it visible in the comparison where at() would
  // throw.
  std::vector<std::string> names(const char* key = "FileName") const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.count(key) ? e.at(key) : "-");
    std::sort(out.begin(), out.end());
    return out;
  }

  bool showsDatabaseFailure = false;
  std::string device;
  std::vector<std::string> events;
  std::vector<RemoteEntryRecord> entries;
  std::vector<std::size_t> batches;
  std::vector<bool> databaseFailed;
};

class DeviceSearchTest : public ::testing::Test {
 protected:
  // The three slots of TempStructureFolder take the drive, the user and the computer, which gives
  // media/Disk/VelmorLocal/WIFI/Ann/MacBook/6D8E774E749. makeStructure writes its files below
  // exactly these folders, so the template and that list must change together.
  DeviceSearchTest()
      : resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"},
                                     {"ApplicationName", "Velmor"},
                                     {"TempStructureFolder", "%@/VelmorLocal/WIFI/%@/%@/6D8E774E749"}}) {
    auto& files = velmor::app::VDSupportFileManager::vdFileManager();
    files.setVelmorUserName("Ann");
    files.setDestinationDrive(drive());
  }
  std::string drive() const { return rig.standIn.dir().file("media/Disk"); }
  std::string databaseFolder() const { return drive() + "/Velmor/Ann/LDBNEW/"; }
  // The plain structure: MacBook with Docs/report.pdf, Docs/report-notes.pdf and Docs/old/Disk.txt, iMac
  // with one file, and the database folder, which is no computer.
  void makeStructure() const {
    // LDBNEW/report.pdf fits the key "report*pdf" and is still absent from that case's expected
    // names, which shows that the database folder is passed over.
    for (const char* file : {"MacBook/6D8E774E749/Docs/report.pdf", "MacBook/6D8E774E749/Docs/report-notes.pdf",
                             "MacBook/6D8E774E749/Docs/old/Disk.txt", "iMac/6D8E774E749/photo.jpg", "LDBNEW/report.pdf"})
      rig.standIn.dir().write(std::string("media/Disk/VelmorLocal/WIFI/Ann/") + file, "x");
  }
  // An opType of 0 searches by key, while kFolderContents and kOneItem look up what pathRoot
  // names. Root and key stay empty for the calls that bring their own paths and for the searches
  // of the plain structure.
  std::shared_ptr<ZTSSearchController> controller(const std::string& root, const std::string& key, int opType = 0) {
    auto made = ZTSSearchController::create();
    made->setDelegate(recorder);
    made->setPathRoot(root);
    made->setLocalSearchKey(key);
    made->setOpType(opType);
    return made;
  }
  void waitForEnd() { ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ended(); })); }

  RemoteTestRig rig;
  testsupport::TestResource resource;
  std::shared_ptr<DeviceSearchRecorder> recorder = std::make_shared<DeviceSearchRecorder>();
};

TEST_F(DeviceSearchTest, EachKindOfLookUpAnswersFromTheDatabase) {
  makeDeviceDatabase(databaseFolder(), "Ann");
  // The fixture's a_b.txt and axb.txt tell the wildcards apart. In an SQL LIKE pattern an
  // underscore matches any single character, so an unescaped "a_b" would return axb.txt as well;
  // the second case expects a_b.txt alone. The field says which name is compared: the readable one
  // for key searches, the stored one for look-ups.
  struct Case {
    const char* name;
    std::string root;
    std::string key;
    int opType;
    const char* field;
    std::vector<std::string> found;
  } cases[] = {
      {"by key, the asterisk the only wildcard", "/MacBook", "a*b", 0, "FileName",
       {"/MacBook/Docs/a_b.txt", "/MacBook/Docs/axb.txt"}},
      {"by key, the underscore plain", "/MacBook", "a_b", 0, "FileName", {"/MacBook/Docs/a_b.txt"}},
      {"a folder's contents by stored name", "/MacBook", "", ZTSSearchController::kFolderContents, "encFilename",
       {"enc-a_b.txt", "enc-axb.txt", "enc-report.pdf"}},
      {"one item by stored name", "MacBook/Docs/report.pdf", "", ZTSSearchController::kOneItem, "encFilename",
       {"enc-report.pdf"}},
  };
  for (const auto& c : cases) {
    *recorder = DeviceSearchRecorder();
    auto search = controller(c.root, c.key, c.opType);
    search->startLocalSearch();
    // The search must still be running when the start call returns, so the results have to arrive
    // later through the main queue. An answer given inside the call would fail here.
    EXPECT_TRUE(search->isRunning()) << c.name;
    waitForEnd();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"})) << c.name;
    EXPECT_EQ(recorder->names(c.field), c.found) << c.name;
    EXPECT_FALSE(search->isRunning()) << c.name;
  }

  // File sets: every folder of the set counts.
  *recorder = DeviceSearchRecorder();
  auto sets = controller("", "");
  // The second folder finds nothing, and that neither fails the search nor discards what the first
  // one found.
  sets->startSearchForFiles({{"MacBook/Docs", {"report.pdf"}}, {"MacBook/Other", {"none.txt"}}});
  waitForEnd();
  EXPECT_EQ(recorder->names("encFilename"), (std::vector<std::string>{"enc-report.pdf"}));
  EXPECT_EQ(rig.standIn.callCount(), 0);
}

TEST_F(DeviceSearchTest, TheLocalRestoreAndFolderLookUpsReadTheDrivesDatabaseWithoutADevicePart) {
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  makeDeviceDatabase(databaseFolder(), "Ann");
  recorder->device = "dev7";
  // The screen's device search looks below the device's folder, where there is no database.
  auto device = controller("/MacBook", "", ZTSSearchController::kFolderContents);
  device->startLocalSearch();
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "failure: unable to open database"}));

  // Clearing just the events keeps the device id dev7 in place. The restore below thus runs under
  // the same conditions as the failed search above, and its success comes from the other entry
  // point.
  recorder->events.clear();
  auto restore = controller("/MacBook", "", ZTSSearchController::kFolderContents);
  restore->startSearchForLocalRestore();
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  EXPECT_EQ(recorder->names("encFilename"), (std::vector<std::string>{"enc-a_b.txt", "enc-axb.txt", "enc-report.pdf"}));

  *recorder = DeviceSearchRecorder();
  auto folders = controller("", "");
  folders->startSearchForFolders({"/MacBook/Docs", "/iMac/Pics"});
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  EXPECT_EQ(recorder->names("encFilename"),
            (std::vector<std::string>{"enc-a_b.txt", "enc-axb.txt", "enc-photo.jpg", "enc-report.pdf"}));
}

TEST_F(DeviceSearchTest, AMissingDriveOrAnUnreadableDatabaseEndsEverySearchWithAText) {
  velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(rig.standIn.dir().file("media/Gone"));
  auto search = controller("/MacBook", "report");
  search->startLocalSearch();
  // There is no wait before this check: a missing drive is reported inside the start call itself,
  // and without a "start" event before it.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{std::string("failure: ") + ZTSSearchController::kDriveMissing}));
  EXPECT_FALSE(search->isRunning());

  // A look-up (no screen that shows a database failure) hears the database's text.
  velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(drive());
  // The file exists under the database's name but holds plain text, so the search gets past the
  // drive check and fails when it opens the database. That is why "start" comes first this time.
  rig.standIn.dir().write("media/Disk/Velmor/Ann/LDBNEW/Ann.dkenc", "not a database at all, just some text");
  *recorder = DeviceSearchRecorder();
  auto lookUp = controller("/MacBook", "", ZTSSearchController::kFolderContents);
  lookUp->startLocalSearch();
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "failure: unable to open database"}));
  EXPECT_TRUE(recorder->databaseFailed.empty());
  EXPECT_FALSE(lookUp->isRunning());
}

TEST_F(DeviceSearchTest, AnUnreadableDatabaseLetsTheSearchScreenSearchThePlainStructure) {
  makeStructure();
  rig.standIn.dir().write("media/Disk/Velmor/Ann/LDBNEW/Ann.dkenc", "not a database at all, just some text");
  recorder->showsDatabaseFailure = true;
  // The key is a folder path here. Once the database has failed, it selects the folder to walk in
  // the plain structure, nested folders included, which is how old/Disk.txt gets into the result.
  auto search = controller("/MacBook", "MacBook/Docs");
  search->startLocalSearch();
  waitForEnd();
  EXPECT_EQ(recorder->databaseFailed, (std::vector<bool>{true}));
  // The change from the database to the folder structure stays hidden from the event order: one
  // start and one success, as for a search that needed no second source.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  EXPECT_EQ(recorder->names(), (std::vector<std::string>{"/MacBook/Docs/old/Disk.txt", "/MacBook/Docs/report-notes.pdf",
                                                         "/MacBook/Docs/report.pdf"}));
  EXPECT_FALSE(search->isRunning());

  // A readable database tells the screen so.
  std::filesystem::remove(databaseFolder() + "Ann.dkenc");
  makeDeviceDatabase(databaseFolder(), "Ann");
  *recorder = DeviceSearchRecorder();
  recorder->showsDatabaseFailure = true;
  auto readable = controller("/MacBook", "report");
  readable->startLocalSearch();
  waitForEnd();
  EXPECT_EQ(recorder->databaseFailed, (std::vector<bool>{false}));
  // The plain structure is still on the drive and holds report-notes.pdf, which the key "report"
  // would match as well. Its absence shows that the answer came from the database alone.
  EXPECT_EQ(recorder->names(), (std::vector<std::string>{"/MacBook/Docs/report.pdf"}));
}

TEST_F(DeviceSearchTest, TheStructureIsMatchedBelowEachComputersFolderAndEachFileComesOnce) {
  makeStructure();
  // A global key is cut at its asterisks, and each file is listed once however many pieces it
  // fits: report.pdf contains both "report" and "pdf". The drive's own folder is called Disk, so
  // the key "Disk" would bring back every file if the path above the walked folder counted.
  // Without global the key is a folder, with or without a leading slash.
  struct Case {
    const char* name;
    std::string key;
    bool global;
    std::vector<std::string> found;
  } cases[] = {
      {"global, every file", "*", true,
       {"/MacBook/Docs/old/Disk.txt", "/MacBook/Docs/report-notes.pdf", "/MacBook/Docs/report.pdf", "/iMac/photo.jpg"}},
      {"two pieces in one name, once", "report*pdf", true, {"/MacBook/Docs/report-notes.pdf", "/MacBook/Docs/report.pdf"}},
      {"a piece naming the drive's folders matches only below them", "WIFI*media*6D8E774E749", true, {}},
      {"a name below the walked folder still matches", "Disk", true, {"/MacBook/Docs/old/Disk.txt"}},
      {"one folder", "/MacBook/Docs/old", false, {"/MacBook/Docs/old/Disk.txt"}},
      {"one computer", "iMac", false, {"/iMac/photo.jpg"}},
  };
  for (const auto& c : cases) {
    *recorder = DeviceSearchRecorder();
    auto search = controller("", c.key);
    search->setMIsGlobalSearch(c.global);
    search->performSearchUsingTempFolderStructure();
    waitForEnd();
    // Called directly, the structure search reports no "start"; in the tests above that event
    // comes from startLocalSearch.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"success"})) << c.name;
    EXPECT_EQ(recorder->names(), c.found) << c.name;
    EXPECT_FALSE(search->isRunning()) << c.name;
  }
  // Empty pieces are dropped, so a doubled asterisk acts like a single one. The percent sign is
  // ordinary text, and a search that is not global yields no pieces at all.
  EXPECT_EQ(DeviceFolderSearch::keysFor("a**b", true), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(DeviceFolderSearch::keysFor("a%b", true), (std::vector<std::string>{"a%b"}));
  EXPECT_TRUE(DeviceFolderSearch::keysFor("a*b", false).empty());
}

TEST_F(DeviceSearchTest, TheStructureArrivesInBatchesOfTwentyAndACancelEndsItAsCancelled) {
  // With 45 files the last batch is a partial one, 20 + 20 + 5, so the test also shows that the
  // remainder is delivered before the end.
  for (int i = 0; i < 45; ++i)
    rig.standIn.dir().write("media/Disk/VelmorLocal/WIFI/Ann/MacBook/6D8E774E749/f" + std::to_string(i), "x");
  auto search = controller("", "*");
  search->setMIsGlobalSearch(true);
  search->performSearchUsingTempFolderStructure();
  waitForEnd();
  EXPECT_EQ(recorder->batches, (std::vector<std::size_t>{20, 20, 5}));

  *recorder = DeviceSearchRecorder();
  search->performSearchUsingTempFolderStructure();
  // The cancel comes before the main queue has been pumped, so nothing has reached the recorder
  // yet. Entries found in the meantime must be dropped and not delivered ahead of the cancel.
  search->cancelSearch();
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"cancel"}));
  EXPECT_TRUE(recorder->entries.empty());
  EXPECT_FALSE(search->isRunning());
}

}  // namespace remote_test
