// The remote listing against the stand-in: the argument templates, what the output lines become, and how
// a listing ends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/remote/ZTSListingController.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "tests/support/TestResource.h"
#include "tests/app/remote/RemoteTestRig.h"

using velmor::app::ListingScreen;
using velmor::app::RemoteEntryRecord;
using velmor::app::UtilityArguments;
using velmor::app::ZTSListingController;
using velmor::app::ZTSListingControllerDelegate;

namespace remote_test {

class ListingRecorder : public ZTSListingControllerDelegate {
 public:
  void fileListingDidStart(ZTSListingController&) override { events.push_back("start"); }
  void fileListingDidFinishSuccessfully(ZTSListingController& c) override {
    events.push_back("success");
    entries = c.fileList();
  }
  void fileListingDidFailWithError(const std::string& error, ZTSListingController& c) override {
    events.push_back("failure: " + error);
    entries = c.fileList();
  }
  void fileListingDidCancel(ZTSListingController&) override { events.push_back("cancel"); }
  void fileListingDidFailWithError(ZTSListingController&) override { events.push_back("database failure"); }
  ListingScreen listingScreen() const override { return screen; }
  std::string mRestoreDeviceId() const override { return shownDevice; }
  bool ended() const { return events.size() > 1; }

  ListingScreen screen = ListingScreen::other;
  std::string shownDevice;
  std::vector<std::string> events;
  std::vector<RemoteEntryRecord> entries;
};

class ZTSListingControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZTSListingController> controller(const std::string& root) {
    auto made = ZTSListingController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    made->setProxyObjectWithSettingsFile(rig.standIn.dir().file("no-proxy.plist"));
    made->setPathRoot(root);
    return made;
  }
  void runToEnd(ZTSListingController& listing) {
    listing.startListing();
    ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ended(); }));
  }

  RemoteTestRig rig;
  std::shared_ptr<ListingRecorder> recorder = std::make_shared<ListingRecorder>();
};

TEST_F(ZTSListingControllerTest, EachKindOfListingSendsItsTemplate) {
  std::string error;
  const auto blocks = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(blocks) << error;
  const std::string edate = "--snapshot-edate=" + *velmor::app::DKUtility::convertDateFormatToUnix("03-04-2024 10:00:00");
  struct Case {
    const char* name;
    bool dedup, newDatabase, snapshot;
    ListingScreen screen;
    std::string device;
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"account", false, false, false, ListingScreen::restoreBrowser, "",
       std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--auth-list2", "--proxy=", "--port=443",
                                "<PWD>", "<KEY>", "ann@store.example::home/Docs"}},
      {"snapshot wins over dedup", true, false, true, ListingScreen::restoreBrowser, "dev1",
       std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0", edate,
                                "--proxy=", "--port=443", "<PWD>", "<KEY>", "--device-id=dev1",
                                "ann@store.example::home/Docs"}},
      {"dedup computer", true, false, false, ListingScreen::restoreBrowser, "dev1",
       std::vector<std::string>{"--xml-output", "--auth-list", "--encode", "--port=443", "--device-id=dev1", "<PWD>",
                                "<KEY>", "ann@store.example::home/Docs"}},
      {"dedup computer without an id", true, false, false, ListingScreen::restoreBrowser, "", std::nullopt},
      {"dedup trash", true, false, false, ListingScreen::treeTrash, "dev1",
       std::vector<std::string>{"--xml-output", "--auth-list", "--encode", "--port=443", "--trash", "--device-id=dev1",
                                "<PWD>", "<KEY>", "ann@store.example::home/Docs/"}},
      {"new-database trash", false, true, false, ListingScreen::treeTrash, "",
       std::vector<std::string>{"--xml-output", "--auth-list", "--encode", "--port=443", "--trash", "<PWD>", "<KEY>",
                                "ann@store.example::home/Docs/"}},
      {"new-database restore browser", false, true, false, ListingScreen::restoreBrowser, "",
       std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--auth-list2", "--proxy=", "--port=443",
                                "<PWD>", "<KEY>", "ann@store.example::home/Docs"}},
  };
  for (const auto& c : cases) {
    velmor::app::DKUtility::setUserTypeWithDedupState(c.dedup);
    velmor::User::sharedUser().setIsNewDBZTSUser(c.newDatabase);
    recorder->screen = c.screen;
    auto listing = controller("Docs");
    listing->setDeviceId(c.device);
    listing->setIsSnapShotClicked(c.snapshot);
    listing->setEndDateOfSnapShot("03-04-2024 10:00:00");
    auto arguments = listing->listingArguments(*blocks);
    if (arguments) arguments = RemoteTestRig::golden(*arguments);
    EXPECT_EQ(arguments, c.expected) << c.name;
  }
}

TEST_F(ZTSListingControllerTest, AFolderListsItsChildrenWithEveryValueAndNoSecretOnTheCommandLine) {
  rig.storeFile("/Docs/a.txt", "alpha", 2);
  rig.storeFile("/Docs/sub/b.txt", "b");
  rig.setModified(rig.standIn.dir().file("server/ann/home/Docs/a.txt"), 1600000000);
  auto listing = controller("Docs");
  runToEnd(*listing);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  ASSERT_EQ(recorder->entries.size(), 2u);
  EXPECT_EQ(recorder->entries[0], (RemoteEntryRecord{{"FileName", "Docs/a.txt"}, {"VersionInfo", "2"}, {"FileSize", "5"},
                                                     {"FileType", "F"}, {"FileModificationDate", "1600000000"},
                                                     {"ThumbnailStatus", "0"}}));
  EXPECT_EQ(recorder->entries[1].at("FileName"), "Docs/sub");
  EXPECT_EQ(recorder->entries[1].at("FileType"), "D");

  // The secrets reached the utility as 0600 files that are gone now.
  const auto call = rig.standIn.call(1);
  ASSERT_TRUE(call);
  for (const auto& argument : call->arguments) {
    EXPECT_EQ(argument.find(RemoteTestRig::kPassword), std::string::npos);
    EXPECT_EQ(argument.find(RemoteTestRig::kKey), std::string::npos);
  }
  ASSERT_EQ(call->secretFiles.size(), 2u);
  for (const auto& file : call->secretFiles) EXPECT_EQ(file.mode, 0600u) << file.option;
  EXPECT_FALSE(testsupport::TempDir::exists(RemoteTestRig::option(*call, "--password-file")));
  EXPECT_FALSE(testsupport::TempDir::exists(RemoteTestRig::option(*call, "--pvt-key")));
  EXPECT_NE(std::find(call->secrets.begin(), call->secrets.end(),
                      std::string("--password-file=mode:600 content:") + RemoteTestRig::kPassword),
            call->secrets.end());
}

TEST_F(ZTSListingControllerTest, AnEmptyRootListsTheAccountTopWithNamesFromTheRoot) {
  rig.storeFile("/top.txt", "t");
  auto listing = controller("");
  runToEnd(*listing);
  EXPECT_EQ(rig.standIn.call(1)->arguments.back(), "ann@store.example::home/");
  ASSERT_EQ(recorder->entries.size(), 1u);
  EXPECT_EQ(recorder->entries[0].at("FileName"), "/top.txt");
}

TEST_F(ZTSListingControllerTest, TrashAndSnapshotListingsReadTheirOwnStore) {
  // The trash of a new-database account.
  velmor::User::sharedUser().setIsNewDBZTSUser(true);
  recorder->screen = ListingScreen::treeTrash;
  rig.standIn.dir().write("server/.trash/ann/home/old.txt", "gone");
  auto trash = controller("");
  runToEnd(*trash);
  ASSERT_EQ(recorder->entries.size(), 1u);
  EXPECT_EQ(recorder->entries[0].at("FileName"), "/old.txt");

  // A snapshot shows the version stored by its date.
  velmor::User::sharedUser().setIsNewDBZTSUser(false);
  recorder->screen = ListingScreen::restoreBrowser;
  recorder->events.clear();
  rig.storeFile("/Docs/a.txt", "now", 2);
  rig.standIn.dir().write("server/.versions/ann/home/Docs/a.txt/1", "older");
  rig.setModified(rig.standIn.dir().file("server/.versions/ann/home/Docs/a.txt/1"), 1000000000);
  rig.setModified(rig.standIn.dir().file("server/.versions/ann/home/Docs/a.txt/2"), 1600000000);
  auto snapshot = controller("Docs");
  snapshot->setIsSnapShotClicked(true);
  snapshot->setEndDateOfSnapShot("01-01-2010 00:00:00");
  runToEnd(*snapshot);
  ASSERT_EQ(recorder->entries.size(), 1u);
  EXPECT_EQ(recorder->entries[0].at("VersionInfo"), "1");
  EXPECT_EQ(recorder->entries[0].at("FileSize"), "5");
}

TEST_F(ZTSListingControllerTest, ElementLinesBecomeEntriesWithWhateverValuesTheyCarry) {
  const std::vector<std::string> lines = {
      R"(<item restype="F" size="3" fname="a" mod_time="9"/>)",  // no file_ver: the rest still counts
      R"(<item restype="F" size="3"/>)",                          // no fname: no entry
      "connection established",                                   // not an element
      R"([1] [2] [3])",                                           // bracketed: not a listing line
      R"(<item fname="b &amp; c" thumb="1"/>)",
  };
  const auto entries = ZTSListingController::entriesFromLines(lines, "R");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (RemoteEntryRecord{{"FileName", "R/a"}, {"FileSize", "3"}, {"FileType", "F"},
                                           {"FileModificationDate", "9"}}));
  EXPECT_EQ(entries[1], (RemoteEntryRecord{{"FileName", "R/b & c"}, {"ThumbnailStatus", "1"}}));
}

TEST_F(ZTSListingControllerTest, FailuresOfTheUtilityEndTheListingWithTheirText) {
  rig.storeFile("/Docs/a.txt", "a");
  struct Case {
    const char* name;
    std::string script;
    std::string device;  // a dedup listing when set
    std::string expected;
  } cases[] = {
      {"error text in any case", "stderr Some ERROR came\n", "", "failure: Some ERROR came\n"},
      {"encryption check in the output", "output encryption verification failed\n", "",
       "failure: velmor-storage-standin auth-list encryption verification failed"},
  };
  for (const auto& c : cases) {
    rig.standIn.setScript(c.script);
    velmor::app::DKUtility::setUserTypeWithDedupState(!c.device.empty());
    recorder->screen = ListingScreen::restoreBrowser;
    recorder->events.clear();
    auto listing = controller("Docs");
    listing->setDeviceId(c.device);
    runToEnd(*listing);
    ASSERT_EQ(recorder->events.size(), 2u) << c.name;
    // The output's own lines join the text too: only its start is fixed.
    EXPECT_EQ(recorder->events[1].substr(0, c.expected.size()), c.expected) << c.name;
    EXPECT_FALSE(listing->isRunning()) << c.name;
  }
}

TEST_F(ZTSListingControllerTest, InvalidDeviceTextOnStandardErrorIsNotAnErrorWordButStillFails) {
  // "Invalid device id" holds no "error": the joined lines carry it to the failure.
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  recorder->screen = ListingScreen::restoreBrowser;
  auto listing = controller("Docs");
  listing->setDeviceId("other");
  runToEnd(*listing);
  ASSERT_EQ(recorder->events.size(), 2u);
  EXPECT_NE(recorder->events[1].find("Invalid device id"), std::string::npos);
}

TEST_F(ZTSListingControllerTest, ADedupRestoreBrowserWithoutADeviceFailsAndRunsNothing) {
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  recorder->screen = ListingScreen::restoreBrowser;
  auto listing = controller("Docs");
  listing->startListing();
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"start", "failure: failed to get the device information"}));
  EXPECT_EQ(rig.standIn.callCount(), 0);
}

TEST_F(ZTSListingControllerTest, ACancelledListingEndsAsCancelledNeverAsSuccess) {
  rig.storeFile("/Docs/a.txt", "a");
  rig.standIn.setScript("hang\n");
  auto listing = controller("Docs");
  listing->startListing();
  ASSERT_TRUE(rig.standIn.waitForEvent(1, "hanging"));
  // While it runs, its command line shows no secret.
  std::ifstream in("/proc/" + std::to_string(listing->commandExecuter().processId()) + "/cmdline");
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(cmdline.find("--auth-list2"), std::string::npos);
  EXPECT_EQ(cmdline.find(RemoteTestRig::kPassword), std::string::npos);
  EXPECT_EQ(cmdline.find(RemoteTestRig::kKey), std::string::npos);
  listing->cancelListing();
  ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ended(); }));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "cancel"}));
  EXPECT_FALSE(listing->isRunning());
}

TEST_F(ZTSListingControllerTest, AListingDroppedMidRunLeavesNoChildAndCallsNothing) {
  rig.standIn.setScript("hang\n");
  auto listing = controller("Docs");
  listing->startListing();
  ASSERT_TRUE(rig.standIn.waitForEvent(1, "hanging"));
  const pid_t child = listing->commandExecuter().processId();
  listing.reset();
  EXPECT_NE(::kill(child, 0), 0);
  bool marker = false;
  platform::DispatchQueue::main()->async([&] { marker = true; });
  ASSERT_TRUE(rig.pump.runUntil([&] { return marker; }));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start"}));
}

// Device listings read the destination drive's device database, not the utility.
class DeviceListingTest : public ZTSListingControllerTest {
 protected:
  DeviceListingTest() : resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"}}) {
    auto& files = velmor::app::VDSupportFileManager::vdFileManager();
    files.setVelmorUserName("Ann");
    files.setDestinationDrive(rig.standIn.dir().file("media/Disk"));
  }
  std::string databaseFolder() const { return rig.standIn.dir().file("media/Disk/Velmor/Ann/LDBNEW/"); }
  void listDevice(ZTSListingController& listing) {
    listing.startListing(true);
    ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ended(); }));
  }
  static std::vector<std::string> names(const std::vector<RemoteEntryRecord>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.count("FileName") ? e.at("FileName") : "-");
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TestResource resource;
};

TEST_F(DeviceListingTest, AFolderOfTheDeviceListsItsVisibleFilesWithoutRunningTheUtility) {
  makeDeviceDatabase(databaseFolder(), "Ann");
  auto listing = controller("MacBook/Docs");
  listDevice(*listing);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  EXPECT_EQ(names(recorder->entries), (std::vector<std::string>{"a_b.txt", "axb.txt", "report.pdf"}));
  EXPECT_FALSE(listing->isRunning());
  EXPECT_EQ(rig.standIn.callCount(), 0);

  // A drive without a database lists nothing, and is not given one.
  velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(rig.standIn.dir().file("media/Other"));
  recorder->events.clear();
  listDevice(*controller("MacBook/Docs"));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  EXPECT_TRUE(recorder->entries.empty());
  EXPECT_FALSE(std::filesystem::exists(rig.standIn.dir().file("media/Other/Velmor/Ann/LDBNEW/Ann.dkenc")));
}

TEST_F(DeviceListingTest, ADatabaseThatCannotBeReadFailsWithTheController) {
  rig.standIn.dir().write("media/Disk/Velmor/Ann/LDBNEW/Ann.dkenc", "not a database at all, just some text");
  listDevice(*controller("MacBook/Docs"));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "database failure"}));
}

TEST_F(DeviceListingTest, ADedupDeviceIsListedBelowTheComputerTheScreenShows) {
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  recorder->shownDevice = "dev7";
  struct Case {
    const char* root;
    const char* sent;
  } cases[] = {{"", ""}, {"dev7", "dev7"}, {"dev7/Docs/sub", "dev7/Docs/sub"}, {"Docs/sub", "dev7/Docs/sub"},
               {"dev70/Docs", "dev7/dev70/Docs"}};
  for (const auto& c : cases) {
    auto listing = controller(c.root);
    listing->setDeviceId("dev9");
    const auto request = listing->deviceListingRequest();
    EXPECT_EQ(request.at("RootPath"), c.sent) << c.root;
    EXPECT_EQ(request.at("LDBFolderPath"), databaseFolder() + "dev9/") << c.root;
    EXPECT_EQ(request.at("UserName"), "Ann") << c.root;
  }

  // The database of that device answers.
  makeDeviceDatabase(databaseFolder() + "dev9/", "Ann");
  auto listing = controller("MacBook/Docs");
  listing->setDeviceId("dev9");
  recorder->shownDevice = "MacBook";
  listDevice(*listing);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  EXPECT_EQ(names(recorder->entries), (std::vector<std::string>{"a_b.txt", "axb.txt", "report.pdf"}));
}

}  // namespace remote_test
