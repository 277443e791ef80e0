// An online item's properties through the stand-in: the template, every field of every line, failures.
#include <gtest/gtest.h>

#include "app/remote/ZTSGetInfoController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

using velmor::app::RemoteItemProperties;
using velmor::app::UtilityArguments;
using velmor::app::ZTSGetInfoController;
using velmor::app::ZTSGetInfoControllerDelegate;

namespace remote_test {

// Checks item properties from two sources: the utility for online items and the destination
// drive's database for device items. Each source has its own pair of delegate callbacks, and the
// recorder writes them all into one list with different prefixes, so a test also sees which route
// answered. The tests wait for the first event, which means the list has to be emptied before each
// new request. The argument template and the parsing of lines are also checked directly.
class InfoRecorder : public ZTSGetInfoControllerDelegate {
 public:
  void didFetchProperties(const RemoteItemProperties& p, const std::string& path) override {
    properties = p;
    events.push_back("properties " + path);
  }
  void unableToFetchPropertiesforFile(const std::string& path, const std::string& error) override {
    events.push_back("failure " + path + ": " + error);
  }
  void FolderSizeCalculationDidFinishSuccessfully(ZTSGetInfoController& c, const velmor::LocalIndexResultRecord& r) override {
    device = r;
    // Takes the path from the controller and not from the request, because a dedup computer is
    // shown under its nickname.
    events.push_back("device " + c.mPathForItem());
  }
  void FolderSizeCalculationDidFailWithError(const std::string& error, ZTSGetInfoController& c) override {
    events.push_back("device failure " + c.mPathForItem() + ": " + error);
  }
  velmor::LocalIndexResultRecord device;
  RemoteItemProperties properties;
  std::vector<std::string> events;
};

class ZTSGetInfoControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZTSGetInfoController> controller() {
    auto made = ZTSGetInfoController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    // Used twice on dedup accounts: as --device-id for the utility and as the folder name of the
    // device database.
    made->setDeviceId("dev1");
    return made;
  }
  RemoteTestRig rig;
  std::shared_ptr<InfoRecorder> recorder = std::make_shared<InfoRecorder>();
};

TEST_F(ZTSGetInfoControllerTest, TheTemplateNamesTheItemAndTheDeviceOnDedupAccounts) {
  std::string error;
  const auto blocks = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(blocks) << error;
  auto info = controller();
  // The template needs a path, which is given by starting a request; the hanging script keeps that
  // run from answering while the arguments are compared.
  rig.standIn.setScript("hang\n");
  info->getInfoForPath("/Docs/a.txt");
  EXPECT_EQ(RemoteTestRig::golden(info->propertiesArguments(*blocks)),
            (std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--properties", "--proxy=",
                                      "--port=443", "<PWD>", "<KEY>", "ann@store.example::home/Docs/a.txt"}));
  // Switched on the same controller, so the account kind must be read when the arguments are
  // built. The dedup form also moves the port behind the key, which the exact order checks.
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  EXPECT_EQ(RemoteTestRig::golden(info->propertiesArguments(*blocks)),
            (std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--properties", "--proxy=", "<PWD>",
                                      "<KEY>", "--port=443", "--device-id=dev1", "ann@store.example::home/Docs/a.txt"}));
}

TEST_F(ZTSGetInfoControllerTest, EveryFieldOfEveryLineCounts) {
  // Lines add to one result and a later value replaces an earlier one: size 9 followed by size 4
  // gives 4, while fields seen once stay. Lines without known fields add nothing, so noise alone
  // gives an empty result.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    RemoteItemProperties expected;
  } cases[] = {
      {"one line",
       {R"(<item create_time="1" mod_time="2" access_time="3" size="4" files_count="5"/>)"},
       {{"CreationTime", "1"}, {"ModificationTime", "2"}, {"AccessTime", "3"}, {"FileSize", "4"}, {"FileCount", "5"}}},
      {"several lines, a later value wins",
       {R"(<a create_time="1"/>)", "noise", R"(<a mod_time="2" size="9"/>)", R"(<a size="4"/>)"},
       {{"CreationTime", "1"}, {"ModificationTime", "2"}, {"FileSize", "4"}}},
      {"nothing usable", {"connection established", ""}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ZTSGetInfoController::propertiesFromLines(c.lines), c.expected) << c.name;
}

TEST_F(ZTSGetInfoControllerTest, AFolderAnswersItsTotalsAndAMissingItemFails) {
  rig.storeFile("/Docs/a.txt", "alpha");
  // Lies in a subfolder, so the totals must be recursive: 5 + 2 = 7 bytes in 2 files.
  rig.storeFile("/Docs/sub/b.txt", "bb");
  auto info = controller();
  info->getInfoForPath("/Docs");
  ASSERT_TRUE(rig.pump.runUntil([&] { return !recorder->events.empty(); }));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"properties /Docs"}));
  EXPECT_EQ(recorder->properties.at("FileSize"), "7");
  EXPECT_EQ(recorder->properties.at("FileCount"), "2");
  // All five properties are filled in for a folder: the three times, the size and the count.
  EXPECT_EQ(recorder->properties.size(), 5u);
  EXPECT_FALSE(info->isRunning());

  recorder->events.clear();
  auto missing = controller();
  missing->getInfoForPath("/nothing");
  ASSERT_TRUE(rig.pump.runUntil([&] { return !recorder->events.empty(); }));
  // The failure passes on the utility's error text unchanged, with its line break.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"failure /nothing: vdzts error: [/nothing] No such file or directory\n"}));

  // The marker in the output fails the request even beside properties.
  recorder->events.clear();
  rig.standIn.setScript("output vdzts error: quota check\n");
  auto marked = controller();
  marked->getInfoForPath("/Docs");
  ASSERT_TRUE(rig.pump.runUntil([&] { return !recorder->events.empty(); }));
  // The marker was written to the output, not to standard error, and the failure comes with an
  // empty text.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"failure /Docs: "}));
}

// Device items are answered by the destination drive's device database.
class DeviceInfoTest : public ZTSGetInfoControllerTest {
 protected:
  // Fills both places in the folder template: the drive comes first, then the user name, which
  // gives media/Disk/Velmor/Ann/LDBNEW.
  DeviceInfoTest() : resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"}}) {
    auto& files = velmor::app::VDSupportFileManager::vdFileManager();
    files.setVelmorUserName("Ann");
    files.setDestinationDrive(rig.standIn.dir().file("media/Disk"));
  }
  std::string databaseFolder() const { return rig.standIn.dir().file("media/Disk/Velmor/Ann/LDBNEW/"); }
  // Uses a new controller for each question. Going by the calls below, false asks for the totals
  // of a folder and true for a single item.
  void ask(const std::string& path, bool isFolder) {
    // An event left from the previous question would end the wait at once.
    recorder->events.clear();
    auto info = controller();
    info->setLocalNickName("Ann's laptop");
    info->getLocalInfoForPath(path, isFolder);
    ASSERT_TRUE(rig.pump.runUntil([&] { return !recorder->events.empty(); })) << path;
  }
  testsupport::TestResource resource;
};

TEST_F(DeviceInfoTest, FolderTotalsSingleItemsAndMissingItemsComeFromTheDatabase) {
  makeDeviceDatabase(databaseFolder(), "Ann");
  ask("/MacBook/Docs", false);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"device /MacBook/Docs"}));
  EXPECT_EQ(recorder->device.value("FileCount"), "3");  // the hidden file is not counted
  EXPECT_EQ(recorder->device.value("fileSize"), "30.0");  // the total as a real number

  ask("/MacBook/Docs/report.pdf", true);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"device /MacBook/Docs/report.pdf"}));
  // A single item's size is a whole number, unlike the folder total above.
  EXPECT_EQ(recorder->device.value("fileSize"), "10");

  ask("/MacBook/Docs/gone.pdf", true);
  // An item that is not in the database fails with an empty text; an unreadable database gives a
  // message.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"device failure /MacBook/Docs/gone.pdf: "}));
  // The device route answered all three questions without launching the utility.
  EXPECT_EQ(rig.standIn.callCount(), 0);
}

TEST_F(DeviceInfoTest, AnUnreadableDatabaseFailsWithItsTextAndADedupComputerShowsItsNickname) {
  // The file exists under the expected name but is no database, so the open fails on its content
  // and not on a missing file.
  rig.standIn.dir().write("media/Disk/Velmor/Ann/LDBNEW/Ann.dkenc", "not a database at all, just some text");
  ask("/MacBook/Docs", false);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"device failure /MacBook/Docs: LDB cannot be accessed"}));

  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  // The dedup database goes into the dev1 folder, so the unreadable file one level up no longer
  // matters.
  makeDeviceDatabase(databaseFolder() + "dev1/", "Ann");
  // Only the computer's own path is replaced by the nickname; the folder below it, asked for next,
  // keeps its path.
  ask("/MacBook", false);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"device Ann's laptop"}));
  EXPECT_EQ(recorder->device.value("FileCount"), "3");
  ask("/MacBook/Docs", false);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"device /MacBook/Docs"}));
}

}  // namespace remote_test
