#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/engine/OperationProgressMessages.h"
#include "platform/Clock.h"
#include "tests/support/FakeEngineHost.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class OperationProgressMessagesTest : public ::testing::Test {
 protected:
  OperationProgressMessages& messages(int startType = 0, int detailedType = 0) {
    model.setOperationStartType(startType);
    model.setOperationDetailedType(detailedType);
    sender = std::make_unique<OperationProgressMessages>(&host, clock);
    sender->initializeOpProgressDict({0, detailedType, startType, "jane.doe", "jane"}, model);
    return *sender;
  }
  // The "to" of every send, in order.
  std::vector<std::string> recipients() const {
    std::vector<std::string> to;
    for (const auto& send : host.sends()) to.push_back(send.to);
    return to;
  }
  static json details(const std::string& file) { return {{"filename", file}, {"percentage", "50"}}; }

  testsupport::FakeEngineHost host;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  VelmorOperationDataModel model;
  std::unique_ptr<OperationProgressMessages> sender;
};

TEST_F(OperationProgressMessagesTest, TemplateNamesTheOperationAndAOneFileVersion) {
  EXPECT_EQ(messages().opProgressDict(), (json{{"type", "operationProgress"},
                                               {"operationType", 0},
                                               {"operationDetailedType", 0},
                                               {"operationStartType", 0},
                                               {"userName", "jane.doe"},
                                               {"profileName", "jane"},
                                               {"progressType", 0},
                                               {"operationData", json::object()}}));

  model.versionModel().setVersionRestoreType(1);
  for (int detailed : {6, 7})
    EXPECT_EQ(messages(0, detailed).opProgressDict()["operationData"], (json{{"versionRestoreType", 1}}))
        << detailed;
  // A version restore of several items, and a plain restore, carry no version type.
  EXPECT_EQ(messages(0, 2).opProgressDict()["operationData"], json::object());
  model.versionModel().setVersionRestoreType(0);
  EXPECT_EQ(messages(0, 6).opProgressDict()["operationData"], json::object());
}

TEST_F(OperationProgressMessagesTest, EachStartTypeReachesItsClients) {
  struct Row {
    int startType;
    std::vector<std::string> to;
  };
  const std::vector<Row> rows = {
      {0, {"application:jane/jane.doe"}},
      {1, {"application:jane/jane.doe", "monitor:jane"}},
      {2, {}},
      {3, {"application:jane/jane.doe"}},
  };
  for (const auto& row : rows) {
    for (int type : {0, 1, 2, 3, 4, 5}) {
      host.clear();
      auto& sender = messages(row.startType);
      sender.sendTCPMessageWithData(sender.messageWithProgressType(type), type);
      EXPECT_EQ(recipients(), row.to) << "start type " << row.startType << ", progress type " << type;
    }
    // The logs' own sends (completion 36, in-progress rows 10) take another route.
    host.clear();
    messages(row.startType).sendStartTCPToClientForOperation();
    EXPECT_EQ(recipients(), row.to) << "start message, start type " << row.startType;
  }
}

TEST_F(OperationProgressMessagesTest, NothingIsSentBeforeTheTemplateOrWithoutAHost) {
  OperationProgressMessages early(&host, clock);
  early.sendStartTCPToClientForOperation();
  early.resendLastProgress(details("/a"), model);
  early.operationDidReceiveSuccessFileData(details("/a"), model);
  EXPECT_TRUE(early.messageWithProgressType(1).is_null());
  EXPECT_TRUE(host.sends().empty());

  OperationProgressMessages hostless(nullptr, clock);
  hostless.initializeOpProgressDict({0, 0, 1, "jane.doe", "jane"}, model);
  hostless.sendStartTCPToClientForOperation();
  hostless.resendLastProgress(json::object(), model);
  EXPECT_EQ(hostless.messageWithProgressType(3)["progressType"], 3);
}

TEST_F(OperationProgressMessagesTest, EventsSendTheirProgressTypes) {
  auto& sender = messages();
  sender.sendStartTCPToClientForOperation();
  sender.sendProgressType(OperationProgressMessages::kInputFilesWritten);
  sender.sendProgressType(OperationProgressMessages::kRetry);
  model.setOperationCurrentState(VelmorOperationDataModel::kStatePaused);
  sender.pushPauseResumeState(model);
  model.setOperationCurrentState(VelmorOperationDataModel::kStateRunning);
  sender.pushPauseResumeState(model);
  // A pause or resume after the end still says "resumed": only a paused operation is paused.
  model.setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
  sender.pushPauseResumeState(model);

  std::vector<int> types;
  for (const auto& send : host.sends()) {
    types.push_back(send.message["progressType"].get<int>());
    EXPECT_EQ(send.message["operationData"], json::object());
  }
  EXPECT_EQ(types, (std::vector<int>{0, 2, 3, 4, 5, 5}));
}

TEST_F(OperationProgressMessagesTest, ProgressGoesOutAtMostOnceAQuarterSecond) {
  auto& sender = messages();
  sender.operationDidStart();
  clock->advance(251ms);
  sender.operationDidReceiveSuccessFileData(details("/a"), model);
  ASSERT_EQ(host.sends().size(), 1u);

  // Ten lines within 0.2 s after a message send nothing, but every one reaches the log lines.
  for (int i = 0; i < 10; ++i) {
    clock->advance(20ms);
    const json forLogs = sender.operationDidReceiveSuccessFileData(details("/b" + std::to_string(i)), model);
    EXPECT_EQ(forLogs["progressData"]["filename"], "/b" + std::to_string(i));
  }
  EXPECT_EQ(host.sends().size(), 1u);

  clock->advance(51ms);
  model.setEngineFileCreationState(VelmorOperationDataModel::kFileCreationDone);
  model.setOperationCurrentState(VelmorOperationDataModel::kStatePaused);
  sender.operationDidReceiveSuccessFileData(details("/c"), model);
  ASSERT_EQ(host.sends().size(), 2u);
  const json sent = host.sends()[1].message;
  EXPECT_EQ(sent["progressType"], 1);
  EXPECT_EQ(sent["operationData"],
            (json{{"progressData", details("/c")}, {"enumCompleted", true}, {"pauseState", true}}));
}

TEST_F(OperationProgressMessagesTest, TheFirstProgressWaitsAQuarterSecondAfterTheStart) {
  auto& sender = messages();
  sender.operationDidStart();
  clock->advance(200ms);
  sender.operationDidReceiveSuccessFileData(details("/a"), model);
  EXPECT_TRUE(host.sends().empty());
}

TEST_F(OperationProgressMessagesTest, AResendCarriesOnlyItsOwnKeys) {
  model.versionModel().setVersionRestoreType(1);
  auto& sender = messages(0, 6);

  sender.resendLastProgress(json::object(), model);
  ASSERT_EQ(host.sends().size(), 1u);
  EXPECT_EQ(host.sends()[0].message["progressType"], 0);
  EXPECT_EQ(host.sends()[0].message["operationData"], json::object()) << "no version type repeated";

  model.setEngineFileCreationState(VelmorOperationDataModel::kFileCreationDone);
  sender.resendLastProgress(details("/a"), model);
  ASSERT_EQ(host.sends().size(), 2u);
  EXPECT_EQ(host.sends()[1].message["progressType"], 1);
  EXPECT_EQ(host.sends()[1].message["operationData"],
            (json{{"progressData", details("/a")}, {"enumCompleted", true}}));
}

TEST_F(OperationProgressMessagesTest, CompletionDataCarriesTheStatusDataAndTheCompletionStatus) {
  const json statusData = {{"statsData", {{"fileCountConsideredForEngine", 3}}},
                           {"errorData", {{"errorCode", 1004}}}};
  struct Row {
    int managerStatus;
    int completionStatus;
  };
  for (const Row& row : {Row{0, 0}, Row{2, 1}, Row{3, 2}}) {
    const json message = messages().completionMessageWithStatus(row.managerStatus, statusData);
    EXPECT_EQ(message["progressType"], 6);
    EXPECT_EQ(message["operationData"], (json{{"statsData", statusData["statsData"]},
                                              {"errorData", statusData["errorData"]},
                                              {"completionStatus", row.completionStatus}}))
        << row.managerStatus;
  }
  // Without status data the message is the template's.
  EXPECT_EQ(messages().completionMessageWithStatus(0, json::object())["operationData"], json::object());

  // Only a one-file version restore names where its file went.
  model.versionModel().setVersionRestoreType(1);
  const json version =
      messages(0, 6).completionMessageWithStatus(0, statusData, std::string("/restore/a.txt"));
  EXPECT_EQ(version["operationData"]["restoreLocation"], "/restore/a.txt");
  EXPECT_EQ(version["operationData"]["versionRestoreType"], 1);
  model.versionModel().setVersionRestoreType(0);
  EXPECT_FALSE(messages(0, 7)
                   .completionMessageWithStatus(0, statusData, std::string("/restore"))["operationData"]
                   .contains("restoreLocation"));
}

}  // namespace
}  // namespace velmor::daemon
