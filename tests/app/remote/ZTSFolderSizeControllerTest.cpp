// Folder sizes: the remote run's three argument forms, its codes and sizes through the stand-in, and the
// device database's answers, each request ending with one delegate call.
#include <gtest/gtest.h>

#include "app/remote/ZTSFolderSizeController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/PropertyList.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

using velmor::app::FolderSizeOutput;
using velmor::app::UtilityArguments;
using velmor::app::ZTSFolderSizeController;

namespace folder_size_test {

using remote_test::RemoteTestRig;
using remote_test::makeDeviceDatabase;

class SizeRecorder : public velmor::app::FolderSizeCalculationDelegate {
 public:
  void FolderSizeCalculationDidFinishSuccessfully(ZTSFolderSizeController&, const FolderSizeOutput& o) override {
    outputs.push_back(o);
  }
  void FolderSizeCalculationDidFailWithError(const std::string& e, ZTSFolderSizeController&) override {
    failures.push_back(e);
  }
  // Shows up as --device-id in the dedup templates and is the folder that dedup files are stored
  // under.
  std::string mRestoreDeviceId() const override { return "dev1"; }
  std::size_t answers() const { return outputs.size() + failures.size(); }
  std::vector<FolderSizeOutput> outputs;
  std::vector<std::string> failures;
};

class ZTSFolderSizeControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZTSFolderSizeController> controller(const std::string& path) {
    auto made = ZTSFolderSizeController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    made->setFilePath(path);
    return made;
  }
  // The number is a running total since the recorder was last cleared and not a count of new
  // answers: the second request of a test waits for 2.
  void await(std::size_t answers) {
    ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->answers() >= answers; }));
  }
  RemoteTestRig rig;
  std::shared_ptr<SizeRecorder> recorder = std::make_shared<SizeRecorder>();
};

// Compares the templates without a run. The default key drops <KEY> and nothing else, and the
// snapshot form needs a dedup account: the second row sets the snapshot mark and still gets the
// plain form.
TEST_F(ZTSFolderSizeControllerTest, ArgumentsByAccountKindAndKey) {
  std::string error;
  const auto b = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(b) << error;
  using Args = std::vector<std::string>;
  const std::string target = "ann@store.example::home/Docs";
  const struct {
    const char* name;
    bool dedup, snapshot, defaultKey;
    Args arguments;
  } cases[] = {
      {"not dedup, own key", false, false, false,
       {"-v", "--get-size", "--timeout=900", "--proxy=", "--xml-output", "--encode", "--port=443", "<KEY>", "<PWD>", target}},
      {"not dedup, default key", false, true, true,
       {"-v", "--get-size", "--timeout=900", "--proxy=", "--xml-output", "--encode", "--port=443", "<PWD>", target}},
      {"dedup, current", true, false, false,
       {"-v", "--get-size", "--timeout=900", "--proxy=", "--xml-output", "--encode", "--port=443", "--device-id=dev1",
        "<KEY>", "<PWD>", target}},
      {"dedup, current, default key", true, false, true,
       {"-v", "--get-size", "--timeout=900", "--proxy=", "--xml-output", "--encode", "--port=443", "--device-id=dev1",
        "<PWD>", target}},
      {"dedup, snapshot", true, true, false,
       {"--timeout=900", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0", "--snapshot-edate=1700000000",
        "--folder-size", "<KEY>", "--proxy=", "--port=443", "<PWD>", "--device-id=dev1", target}},
      {"dedup, snapshot, default key", true, true, true,
       {"--timeout=900", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0", "--snapshot-edate=1700000000",
        "--folder-size", "--proxy=", "--port=443", "<PWD>", "--device-id=dev1", target}},
  };
  for (const auto& c : cases) {
    velmor::app::DKUtility::setUserTypeWithDedupState(c.dedup);
    velmor::User::sharedUser().setISDefaultKey(c.defaultKey);
    auto size = controller("/Docs");
    size->setIsSnapShot(c.snapshot);
    // Set in each row, but it appears only in the dedup snapshot form, as the end date of a range
    // that starts at 0.
    size->setEndDateForSnapShot("1700000000");
    EXPECT_EQ(RemoteTestRig::golden(size->remoteArguments(*b)), c.arguments) << c.name;
    // Building the arguments uses up the snapshot mark, on accounts without dedup too, so the next
    // request on the same controller asks for the current size.
    EXPECT_FALSE(size->isSnapShot()) << c.name;
  }
  // The last row leaves the default key on in the shared user; later tests expect their own key.
  velmor::User::sharedUser().setISDefaultKey(false);
}

// Error codes travel as negative numbers in the same fileSize field as real sizes, so a reader has
// to check the sign. A size line takes precedence over error texts.
TEST_F(ZTSFolderSizeControllerTest, CodesAndSizesOfARunsTexts) {
  const std::string size = R"(<item folder_size="4096" files_count="3"/>)";
  // Fields are merged one by one: after a line with size 1 and count 1, a line with only size 2
  // gives size 2 and keeps count 1. The encryption text lies in the output but yields -5 only when
  // there is error text as well; without it the result is the general -1.
  const struct {
    const char* name;
    std::string out, error;
    FolderSizeOutput expected;
  } cases[] = {
      {"a size line", "noise\n" + size, "", {{"fileSize", "4096"}, {"FileCount", "3"}}},
      {"a later line wins", R"(<i folder_size="1" files_count="1"/>)" "\n" R"(<i folder_size="2"/>)", "",
       {{"fileSize", "2"}, {"FileCount", "1"}}},
      {"a size without a count", R"(<i folder_size="7"/>)", "", {{"fileSize", "7"}}},
      {"a size line beats a code", size, "account has been cancelled", {{"fileSize", "4096"}, {"FileCount", "3"}}},
      {"maintenance", "", "the account is under maintenance", {{"fileSize", "-2"}}},
      {"cancelled", "", "account has been cancelled", {{"fileSize", "-3"}}},
      {"device information", "", "failed to get the device information", {{"fileSize", "-4"}}},
      {"unknown device", "", "Invalid device id\n", {{"fileSize", "-4"}}},
      {"encryption, with error text", "encryption verification failed", "x", {{"fileSize", "-5"}}},
      {"encryption without error text sets no code", "encryption verification failed", "", {{"fileSize", "-1"}}},
      {"any other error", "", "connection refused", {{"fileSize", "-1"}}},
      {"an empty run", "", "", {{"fileSize", "-1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ZTSFolderSizeController::outputOf(c.out, c.error), c.expected) << c.name;
}

TEST_F(ZTSFolderSizeControllerTest, SnapshotThenCurrentOnOneControllerThroughTheStandIn) {
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  rig.storeFile("/dev1/Docs/old.txt", "12345");
  rig.storeFile("/dev1/Docs/new.txt", "123");
  // The times lie on either side of the end date 2000: the snapshot sees only old.txt, 5 bytes in
  // 1 file, and the current size covers both, 5 + 3 = 8 bytes in 2 files.
  RemoteTestRig::setModified(rig.standIn.stored("ann", "/dev1/Docs/old.txt"), 1000);
  RemoteTestRig::setModified(rig.standIn.stored("ann", "/dev1/Docs/new.txt"), 3000);
  auto size = controller("/Docs");
  size->setIsSnapShot(true);
  size->setEndDateForSnapShot("2000");
  size->startFolderSizeCalculation();
  await(1);
  EXPECT_EQ(recorder->outputs.back(), (FolderSizeOutput{{"fileSize", "5"}, {"FileCount", "1"}}));
  // Nothing is reset in between; the first request used up the snapshot mark, so this one asks for
  // the current state.
  size->startFolderSizeCalculation();
  await(2);
  EXPECT_EQ(recorder->outputs.back(), (FolderSizeOutput{{"fileSize", "8"}, {"FileCount", "2"}}));
  for (int n : {1, 2}) RemoteTestRig::expectSecretsSafe(*rig.standIn.call(n));
  // An option that was not passed reads as empty, which shows that the old end date was not sent
  // again.
  EXPECT_EQ(RemoteTestRig::option(*rig.standIn.call(2), "--snapshot-edate"), "");

  // A failed run is a code, never the failure call.
  auto other = controller("/Docs");
  // Starts the count again, so the following wait for 1 is for the new controller's answer.
  recorder->outputs.clear();
  velmor::app::DKUtility::setUserTypeWithDedupState(false);
  rig.standIn.setScript("stderr account is under maintenance\nexit 1\n");
  other->startFolderSizeCalculation();
  await(1);
  EXPECT_EQ(recorder->outputs.back(), (FolderSizeOutput{{"fileSize", "-2"}}));
  EXPECT_TRUE(recorder->failures.empty());
}

class DeviceFolderSizeTest : public ZTSFolderSizeControllerTest {
 protected:
  // The rig belongs to the base class and is built before resource, so its directory can be used
  // here.
  DeviceFolderSizeTest()
      : resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"},
                                     {"DeviceInfoPath", rig.standIn.dir().file("deviceinfo.plist")}}) {
    auto& files = velmor::app::VDSupportFileManager::vdFileManager();
    files.setVelmorUserName("Ann");
    files.setDestinationDrive(rig.standIn.dir().file("media/Disk"));
  }
  // LDBLocalFolder with its two %@ filled by the drive and the user name. It ends in a slash so
  // that a nickname can be appended for dedup databases.
  std::string databaseFolder() const { return rig.standIn.dir().file("media/Disk/Velmor/Ann/LDBNEW/"); }
  testsupport::TestResource resource;
};

TEST_F(DeviceFolderSizeTest, TheDeviceDatabaseAnswersAndAMissingNicknameFails) {
  makeDeviceDatabase(databaseFolder(), "Ann");
  auto size = controller("/MacBook/Docs");
  size->startLocalFolderSizeCalculation();
  await(1);
  ASSERT_EQ(recorder->outputs.size(), 1u);
  EXPECT_EQ(recorder->outputs[0].at("FileCount"), "3");
  EXPECT_EQ(recorder->outputs[0].at("Status"), "Success");

  // A dedup request without the Restore tab's nickname reads the device information file; none: a failure.
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  auto local = controller("");
  // No nickname has been set and there is no device information file yet, so the request ends as
  // "no device id".
  local->startLocalFolderSizeCalculation();
  await(2);
  EXPECT_EQ(recorder->failures, (std::vector<std::string>{"no device id"}));
  // Dedup databases lie one folder deeper, under the nickname, so this one is separate from the
  // database made above.
  makeDeviceDatabase(databaseFolder() + "nick/", "Ann");
  ASSERT_TRUE(platform::PropertyList::writeFile(rig.standIn.dir().file("deviceinfo.plist"),
                                                platform::PlistDict{{"server_root", "nick"}, {"device_id", "d"}}));
  // The same controller succeeds now, which shows that the file is read at each request and an
  // earlier miss is not remembered.
  local->startLocalFolderSizeCalculation();
  await(3);
  // The nickname comes from server_root; device_id in the same file is deliberately different.
  EXPECT_EQ(local->deviceId(), "nick");
  // The empty path covers the whole device, hence 4 files where Docs alone has 3.
  EXPECT_EQ(recorder->outputs.back().at("FileCount"), "4");

  // The Restore tab's nickname, once; and an unreadable database.
  auto fromTab = controller("/Docs");
  // No database exists under this name. The failure is about access and not about a missing ID, so
  // the given nickname was used instead of "nick" from the file.
  fromTab->setDeviceId("missing");
  fromTab->setIsCalledFromRemoteViewController(true);
  fromTab->startLocalFolderSizeCalculation();
  await(4);
  EXPECT_EQ(recorder->failures.back(), "LDB cannot be accessed");
  // Answered before the call returns, so there is nothing to wait for.
  fromTab->calculateFolderSize({});
  EXPECT_EQ(recorder->failures.back(), "not available");
}

}  // namespace folder_size_test
