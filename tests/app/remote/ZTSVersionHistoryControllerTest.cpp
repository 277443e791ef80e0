// Version listings: the remote, trash and local-device argument forms, the nodes made of the version lines,
// and one callback for every kind of run through the stand-in.
#include <gtest/gtest.h>

#include "app/remote/ZTSVersionHistoryController.h"
#include "common/apphelpers/DKUtilityCrypto.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "tests/app/remote/RemoteTestRig.h"

using velmor::app::FileSystemNode;
using velmor::app::UtilityArguments;
using velmor::app::ZTSVersionHistoryController;

namespace version_history_test {

using remote_test::RemoteTestRig;

// Keeps the outcome of a run as one line of text, so a single comparison of events shows which
// callback came, how often and with what. The nodes are kept whole beside it and are replaced on
// success alone; after a failure, versions still holds the previous listing.
class VersionRecorder : public velmor::app::ZTSVersionHistoryControllerDelegate {
 public:
  void ZTSVersionHistoryDidFinishSuccessfully(ZTSVersionHistoryController&, const std::vector<FileSystemNode>& v) override {
    versions = v;
    events.push_back("versions " + std::to_string(v.size()));
  }
  void ZTSVersionHistoryDidFailWithError(const std::string& e, ZTSVersionHistoryController&) override {
    events.push_back("failure: " + e);
  }
  std::vector<FileSystemNode> versions;
  std::vector<std::string> events;
};

class ZTSVersionHistoryControllerTest : public ::testing::Test {
 protected:
  // The device id is set for every controller, though it reaches the remote arguments only on a
  // dedup account, as the table in the first test shows.
  std::shared_ptr<ZTSVersionHistoryController> controller(const std::string& path) {
    auto made = ZTSVersionHistoryController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    made->setFilePath(path);
    made->setDeviceId("dev1");
    return made;
  }
  // Runs one listing to its first callback. The local pointer keeps the controller alive while the
  // pump turns. A failed ASSERT_TRUE returns from this helper alone, so after a timeout the
  // calling test still goes on to its own checks.
  void list(const std::string& path) {
    recorder->events.clear();
    auto versions = controller(path);
    versions->StartVersionHistory();
    ASSERT_TRUE(rig.pump.runUntil([&] { return !recorder->events.empty(); }));
  }
  RemoteTestRig rig;
  std::shared_ptr<VersionRecorder> recorder = std::make_shared<VersionRecorder>();
};

TEST_F(ZTSVersionHistoryControllerTest, RemoteTrashAndDeviceArguments) {
  std::string error;
  const auto b = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(b) << error;
  using Args = std::vector<std::string>;
  const std::string target = "ann@store.example::home/Docs/a.txt";
  // The trash flag that counts depends on the account: the dedup rows get "--trash" from
  // dedupTrash and ignore storageTrash, while the storage-service trash row has storageTrash set.
  // "--device-id=dev1" appears on the dedup rows alone, and "<KEY>" drops out wherever the default
  // key is in use.
  const struct {
    const char* name;
    bool dedup, dedupTrash, storageTrash, defaultKey;
    Args arguments;
  } cases[] = {
      {"a file, own key", false, false, false, false,
       {"--version-info", "--no-relative", "--timeout=900", "--proxy=", "--xml-output", "--encode", "--port=443", "<KEY>",
        "<PWD>", target}},
      {"the storage-service trash", false, true, true, true,
       {"--version-info", "--no-relative", "--timeout=900", "--trash", "--proxy=", "--xml-output", "--encode",
        "--port=443", "<PWD>", target}},
      {"the dedup trash, default key", true, true, false, true,
       {"--version-info", "--no-relative", "--timeout=900", "--trash", "--device-id=dev1", "--proxy=", "--xml-output",
        "--encode", "--port=443", "<PWD>", target}},
      {"the storage-service flag means nothing on dedup", true, false, true, false,
       {"--version-info", "--no-relative", "--timeout=900", "--device-id=dev1", "--proxy=", "--xml-output", "--encode",
        "--port=443", "<KEY>", "<PWD>", target}},
  };
  for (const auto& c : cases) {
    // The account type and the default-key flag live outside the controller and outlast a row, so
    // each row sets both before it builds its arguments.
    velmor::app::DKUtility::setUserTypeWithDedupState(c.dedup);
    velmor::User::sharedUser().setISDefaultKey(c.defaultKey);
    auto versions = controller("/Docs/a.txt");
    versions->setIsDedupTrash(c.dedupTrash);
    versions->setIsZTSTrash(c.storageTrash);
    EXPECT_EQ(RemoteTestRig::golden(versions->remoteArguments(*b)), c.arguments) << c.name;
  }
  // A local-device file: the key always, "--def-local=" only with valid checksums.
  velmor::User::sharedUser().setISDefaultKey(true);
  // The account is still dedup here, left so by the last row, yet the local form carries no
  // "--device-id". It also keeps "<KEY>" although the default key is on, which in the remote form
  // removes it.
  auto device = controller("/fid7/enc-a.txt");
  // The destination shows up twice in the result: as the value of "--portable-dest=" and between
  // "home" and the file path in the target.
  device->setDestination("/media/Disk/VelmorLocal/Ann/MacBook");
  const Args local{"--version-info", "--no-relative", "--encode", "--enc-opt", "--mask-name", "--portable",
                   "--def-local=1", "--portable-dest=/media/Disk/VelmorLocal/Ann/MacBook", "--timeout=900", "--proxy=",
                   "--xml-output", "--port=443", "<KEY>", "<PWD>",
                   "ann@store.example::home/media/Disk/VelmorLocal/Ann/MacBook/fid7/enc-a.txt"};
  EXPECT_EQ(RemoteTestRig::golden(device->localArguments(*b, true)), local);
  Args withoutDefLocal = local;
  // Index 6 is "--def-local=1", counted from "--version-info" at 0. An option added ahead of it in
  // the list above moves it, and this number must follow.
  withoutDefLocal.erase(withoutDefLocal.begin() + 6);
  EXPECT_EQ(RemoteTestRig::golden(device->localArguments(*b, false)), withoutDefLocal);
  // The shared user outlives this test, so the flag is put back for the tests that run after it.
  velmor::User::sharedUser().setISDefaultKey(false);
}

TEST_F(ZTSVersionHistoryControllerTest, VersionLinesBecomeNodes) {
  auto versions = controller("/Docs/a.txt");
  versions->setMIsLocalDiskOperation(true);
  versions->setMpcName("MacBook");
  // The progress line and the blank line give no node, and the last item is read although no
  // newline ends it. The items name no file, so the paths checked below come from the controller's
  // own file path.
  const auto nodes = versions->versionsOf(
      "progress\n"
      R"(<item mod_time="2024/01/02 03:04:05" size="2048" ver="3"/>)" "\n\n"
      R"(<item mod_time="02-01-2024" size="5" ver="4"/>)");
  // Stops the test here if the count is wrong, because the checks below index both nodes.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].fullPath, "/Docs/a.txt");
  EXPECT_EQ(nodes[0].relativePath, "a.txt");
  EXPECT_EQ(nodes[0].sizeInBytes, 2048);
  EXPECT_EQ(nodes[0].fileSize, velmor::app::DKUtility::formatedFileSizeAsString(2048));
  // The year moves from the front to the end: 2024/01/02 becomes 01/02/2024, with the time
  // unchanged.
  EXPECT_EQ(nodes[0].modificationDate, "01/02/2024 03:04:05");
  EXPECT_EQ(nodes[0].fileVersion, "3");
  EXPECT_TRUE(nodes[0].isAFile);
  EXPECT_EQ(nodes[0].mpcName, "MacBook");
  EXPECT_EQ(nodes[1].modificationDate, "");  // not in the listing's form: no date
}

TEST_F(ZTSVersionHistoryControllerTest, ARunWithoutVersionsFailsUnlessItEndedCleanWithOutput) {
  const std::optional<std::string> success;
  const std::string unable = ZTSVersionHistoryController::kUnableToRetrieve;
  // An empty optional means success. Any parsed version wins, even beside error text; otherwise
  // error text is the failure, word for word. With neither, output counts as success if the run
  // ended well. The last row has output "connecting" and no error text, but ended badly, so it
  // gets the general message.
  const struct {
    const char* name;
    bool anyVersion;
    std::string out, error;
    bool endedBadly;
    std::optional<std::string> failure;
  } cases[] = {
      {"versions beside error text", true, "v", "warning", false, success},
      {"progress text only", false, "connecting", "", false, success},
      {"error text only", false, "", "refused", true, "refused"},
      {"error text beside output that parses to nothing", false, "connecting", "refused", false, "refused"},
      {"neither output nor error", false, "", "", false, unable},
      {"killed after progress text", false, "connecting", "", true, unable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZTSVersionHistoryController::failureOf(c.anyVersion, c.out, c.error, c.endedBadly), c.failure) << c.name;
}

TEST_F(ZTSVersionHistoryControllerTest, StoredAndMissingFilesThroughTheStandIn) {
  // Stores two versions of a five-byte text, hence two nodes, with "2" as the second one's version
  // and 5 as its size.
  rig.storeFile("/Docs/a.txt", "alpha", 2);
  list("/Docs/a.txt");
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"versions 2"}));
  EXPECT_EQ(recorder->versions[1].fileVersion, "2");
  EXPECT_EQ(recorder->versions[1].sizeInBytes, 5);
  RemoteTestRig::expectSecretsSafe(*rig.standIn.call(1));
  list("/Docs/gone.txt");
  // The utility's error output reaches the delegate unchanged, down to the newline at its end.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"failure: vdzts error: [/Docs/gone.txt] No such file or directory\n"}));
}

}  // namespace version_history_test
