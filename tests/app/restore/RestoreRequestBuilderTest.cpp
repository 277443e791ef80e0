/*
 * Checks the requests that RestoreRequestBuilder makes from the tab state and a set of sources,
 * and the frame CoreOperations puts around them. The fixture's sender stores each frame in a list
 * instead of passing it to a daemon, and the tests compare the stored JSON. The kind, the state
 * flags and the host together decide the operation numbers and the extra fields. The last test
 * needs no fixture, since it calls static checks that only return a decision.
 */
#include "app/restore/RestoreRequestBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/link/CoreOperations.h"
#include "tests/support/RecordingScreens.h"

namespace {

using nlohmann::json;
using velmor::app::CoreOperations;
using velmor::app::RemoteTree;
using velmor::app::RestoreRequestBuilder;
using velmor::app::RestoreTabState;
using Builder = RestoreRequestBuilder;

// The frames the shell's sender puts on the client link for the tab's requests.
class RestoreRequestBuilderTest : public ::testing::Test {
 protected:
  // These values come back in the expected frames: the account as userName, the paths and the end
  // date inside operationData. storageService takes part in choosing serverType.
  RestoreRequestBuilderTest() {
    host.account = "ann@example.com";
    host.storageService = true;
    sources.restoreDestination = "/home/ann/Velmor Restore";
    sources.localBackupDestination = "/media/USB";
    sources.snapShotEndDate = "1773561930700000";
  }
  // Calling back() on an empty vector is undefined, so a frame must have been sent before this is
  // used.
  json lastData() { return sent.back()["data"]; }

  // The order of declaration matters: log is needed by host, host and the sent list by operations,
  // and state and operations by builder.
  testsupport::CallLog log;
  testsupport::RecordingMainController host{log};
  std::vector<json> sent;
  // The sender keeps the whole frame and returns true to report it as sent. The name given in
  // Options appears as profileName in each frame.
  CoreOperations operations{host, {},
                            [this](const json& message, int) {
                              sent.push_back(message);
                              return true;
                            },
                            CoreOperations::Options{[] { return std::string("ann"); }}};
  RestoreTabState state;
  Builder builder{state, &operations};
  Builder::Sources sources;
};

TEST_F(RestoreRequestBuilderTest, EachKindSendsItsFrame) {
  struct Row {
    const char* name;
    int kind;
    bool local, dedup, snapshot, newDB, localSearch;
    json data;
  };
  const std::string dest = "/home/ann/Velmor Restore";
  // Each row lists only what varies; the loop adds the common fields. For kind 3, a local restore
  // turns operation 2/2 into 3/10 and adds the backup destination. A dedup restore keeps 2/2 and
  // adds the device, and a snapshot makes it 2/5 with the end date and the restore set.
  const std::vector<Row> rows = {
      {"restore button", 3, false, false, false, false, false,
       json::parse(R"({"operationType":2,"operationDetailedType":2,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore"}})")},
      {"local device", 3, true, false, false, false, false,
       json::parse(R"({"operationType":3,"operationDetailedType":10,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore","localBackupDestination":"/media/USB"}})")},
      {"dedup computer", 3, false, true, false, false, false,
       json::parse(R"({"operationType":2,"operationDetailedType":2,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore","deviceID":"abcdID1wxyz","nickName":"Desk"}})")},
      {"snapshot", 3, false, true, true, false, false,
       json::parse(R"({"operationType":2,"operationDetailedType":5,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore","deviceID":"abcdID1wxyz","nickName":"Desk",
          "snapShotEndDate":"1773561930700000",
          "restoreSetSize":[{"FileName":"a.txt","FileType":"File","fileSize":"4","fileVersion":"2"}]}})")},
      {"folder version in the snapshot view", 0, false, true, true, false, false,
       json::parse(R"({"operationType":2,"operationDetailedType":5,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore","deviceID":"abcdID1wxyz","nickName":"Desk",
          "snapShotEndDate":"1773561930700000","versionRestoreType":0,"versionForRestore":4,
          "restoreSetSize":[{"FileName":"a.txt","FileType":"File","fileSize":"4","fileVersion":"2"}]}})")},
      {"local folder version", 0, true, false, false, false, false,
       json::parse(R"({"operationType":3,"operationDetailedType":6,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore","localBackupDestination":"/media/USB",
          "versionRestoreType":0,"versionForRestore":4}})")},
      {"search trash", 4, false, false, false, true, false,
       json::parse(R"({"operationType":2,"operationDetailedType":3,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore"}})")},
      {"tree trash, new database", 5, false, false, false, true, false,
       json::parse(R"({"operationType":2,"operationDetailedType":3,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore","newDBZTS":"1"}})")},
      {"tree trash", 5, false, false, false, false, false,
       json::parse(R"({"operationType":2,"operationDetailedType":3,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore"}})")},
      {"search download", 6, false, false, false, false, false,
       json::parse(R"({"operationType":2,"operationDetailedType":4,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore"}})")},
      {"local search download", 7, false, false, false, false, true,
       json::parse(R"({"operationType":3,"operationDetailedType":11,"actionType":0,
          "operationData":{"restoreLocation":"/home/ann/Velmor Restore"}})")},
  };
  // Given to every row, yet only the snapshot frames may contain it.
  sources.snapshotRestoreSet = Builder::listAsJson({platform::PlistValue(platform::PlistDict{
      {"FileName", "a.txt"}, {"FileType", "File"}, {"fileSize", "4"}, {"fileVersion", "2"}})});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The builder works on this same object, so assigning a fresh value clears the flags of the
    // previous row.
    state = RestoreTabState{};
    state.mIsLocalDiskRestore = row.local;
    state.isDedup = row.dedup;
    state.isSnapShotForDedup = row.snapshot;
    // The flag matters for kind 5, which then adds newDBZTS. Kind 4 has it set too, and its frame
    // must stay without that field.
    state.isNewDBZTSUser = row.newDB;
    // Set for all rows, so the frames without dedup also prove that the device fields are left out
    // there.
    state.mRestoreDeviceId = "abcdID1wxyz";
    state.mRestoreNickName = "Desk";
    // Both places need the value: the state decides the device fields, the host decides
    // serverType.
    host.dedup = row.dedup;
    sent.clear();
    // Version 4 is passed for every kind, but only the kind 0 frames carry it as
    // versionForRestore.
    ASSERT_TRUE(builder.sendDaemonOperationDataFortype(row.kind, sources, 4, row.localSearch));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back()["type"], "clientCoreOperation");
    // The whole object is compared, so a field too many fails the row just as a missing one does.
    json expected = row.data;
    expected["profileName"] = "ann";
    expected["userName"] = "ann@example.com";
    expected["operationStartType"] = 0;
    // With the storage service on, dedup gives 1 and everything else 0.
    expected["serverType"] = row.dedup ? 1 : 0;
    EXPECT_EQ(lastData(), expected) << lastData().dump();
  }
  // The versions windows build kinds 1 and 2, and the drag builds kind 8: nothing is sent here.
  sent.clear();
  // These kinds return false and must not put even a partial frame on the link.
  for (int kind : {1, 2, 8, 9, -1}) EXPECT_FALSE(builder.sendDaemonOperationDataFortype(kind, sources));
  EXPECT_TRUE(sent.empty());
}

TEST_F(RestoreRequestBuilderTest, DraggedItemsTheTreeStillKnows) {
  RemoteTree tree;
  tree.setRootNodeWithPath();
  std::vector<std::unique_ptr<velmor::app::RemoteTreeNode>> top;
  // The file's flag and size are set before the node is moved into the list, as the pointer is
  // empty afterwards. "pics" keeps its defaults and so counts as a folder of size 0.
  auto file = tree.makeNode(*tree.root(), "a.txt");
  file->isAFile = true;
  file->mSize = 12;
  top.push_back(std::move(file));
  top.push_back(tree.makeNode(*tree.root(), "pics"));
  tree.setChildren(*tree.root(), std::move(top));

  // "gone" has no node in the tree and is dropped, while the other two keep their order.
  const auto details = Builder::draggedFilesDetails({"a.txt", "gone", "pics"}, tree, "/home/ann/Desktop", false);
  ASSERT_TRUE(details);
  builder.sendOperationToDaemonWithDetails(details, 0, sources);
  // In restoreSetDictionary true stands for a file and false for a folder. The size 12 becomes the
  // text "12" in restoreSetSize.
  EXPECT_EQ(lastData()["operationData"], json::parse(R"({"restoreLocation":"/home/ann/Desktop",
      "restoreSetDictionary":{"a.txt":true,"pics":false},
      "restoreSetSize":[{"FileName":"a.txt","FileType":"File","fileSize":"12"},
                        {"FileName":"pics","FileType":"Folder","fileSize":"0"}]})"));
  EXPECT_EQ(lastData()["operationDetailedType"], 2);
  // Nodes that left the tree meanwhile: no empty restore.
  EXPECT_FALSE(Builder::draggedFilesDetails({"gone"}, tree, "/home/ann/Desktop", false));
  // With the last argument true the request is a local one, operation 3, as in the table of kinds.
  EXPECT_EQ(Builder::draggedFilesDetails({"a.txt"}, tree, "/x", true)->at("operationType"), 3);
}

TEST_F(RestoreRequestBuilderTest, StopOnlyWhileRunningAndScheduleStopsByServerType) {
  // With no restore running, the stop is refused and no frame goes out.
  EXPECT_FALSE(builder.stopProcess(sources));
  EXPECT_TRUE(sent.empty());
  state.isRestoreRunning = true;
  state.isDedup = true;
  state.isSnapShotForDedup = true;
  ASSERT_TRUE(builder.stopProcess(sources));
  // Action 3 is the stop, where the starts above use 0. The detailed type is still chosen from the
  // state, so stopping a snapshot restore carries the 5 that started it.
  EXPECT_EQ(lastData()["actionType"], 3);
  EXPECT_EQ(lastData()["operationDetailedType"], 5);

  struct Row {
    bool storageService, dedup;
    int serverType;
  };
  // Without the storage service the type is 3 even when dedup is set; dedup only decides between 1
  // and 0 when the service is on.
  for (const Row& row : {Row{true, true, 1}, Row{true, false, 0}, Row{false, true, 3}}) {
    host.storageService = row.storageService;
    host.dedup = row.dedup;
    // The account passed here replaces the host's in userName, while profileName still comes from
    // the options.
    operations.sendScheduleStop(CoreOperations::ScheduleStop::Restore, "bob@example.com");
    EXPECT_EQ(lastData(), (json{{"operationType", 2}, {"operationDetailedType", 2}, {"actionType", 3},
                                {"operationData", json::object()}, {"profileName", "ann"},
                                {"userName", "bob@example.com"}, {"operationStartType", 0},
                                {"serverType", row.serverType}}));
  }
}

TEST(RestoreRequestChecks, RefusalsInTheButtonsOrderAndTheGate) {
  using Refusal = Builder::Refusal;
  RestoreTabState local;
  local.mIsLocalDiskRestore = true;
  // Set from the start, so the first four checks also show that a running restore is reported
  // last.
  local.isRestoreRunning = true;
  // Each call removes the cause reported before it, which shows the order: ejected volume,
  // re-indexing, other action, already running.
  EXPECT_EQ(Builder::checkRestoreButton(local, false, true, 1, 1), Refusal::VolumeEjected);
  EXPECT_EQ(Builder::checkRestoreButton(local, true, true, 1, 1), Refusal::ReIndexing);
  EXPECT_EQ(Builder::checkRestoreButton(local, true, true, 0, 1), Refusal::OtherAction);
  EXPECT_EQ(Builder::checkRestoreButton(local, true, false, 1, 0), Refusal::AlreadyRunning);
  local.isRestoreRunning = false;
  // The arguments are those of the call before, so the cleared flag alone turns the refusal into
  // None.
  EXPECT_EQ(Builder::checkRestoreButton(local, true, false, 1, 0), Refusal::None);
  // A failed store is reported even though the count is 3; the count is looked at only after a
  // successful store.
  EXPECT_EQ(Builder::checkStoredSelection(false, 3), Refusal::StoreFailed);
  EXPECT_EQ(Builder::checkStoredSelection(true, 0), Refusal::NothingSelected);
  EXPECT_EQ(Builder::checkStoredSelection(true, 2), Refusal::None);

  using Step = Builder::GateStep;
  // The first argument wins over the others, and a true second one sends whatever the number is.
  // Only when both are false does the number decide: 1 sends, 2 asks for a code and 0 fails.
  EXPECT_EQ(Builder::gate(true, true, 1), Step::FrontTrustWindow);
  EXPECT_EQ(Builder::gate(false, true, 0), Step::Send);
  EXPECT_EQ(Builder::gate(false, false, 1), Step::Send);
  EXPECT_EQ(Builder::gate(false, false, 2), Step::AskForCode);
  EXPECT_EQ(Builder::gate(false, false, 0), Step::Fail);
}

}  // namespace
