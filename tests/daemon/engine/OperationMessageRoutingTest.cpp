// Who hears an operation's messages: the account's applications, the monitors as well for a scheduled
// operation (first, for its completion), nobody for continuous protection of a storage-service account;
// and the completion message of this build's logs, which goes without the manager's error record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/engine/MessageOnlyOperationLogs.h"
#include "daemon/engine/OperationMessageRouting.h"
#include "tests/support/FakeEngineHost.h"

namespace velmor::daemon::message_routing_test {
namespace {

using Json = nlohmann::json;

std::vector<std::string> recipients(const testsupport::FakeEngineHost& host) {
  std::vector<std::string> to;
  for (const auto& send : host.sends()) to.push_back(send.to);
  return to;
}

Json messageOf(int startType, int progressType, Json operationData = Json::object()) {
  return {{"type", "operationProgress"},
          {"userName", "acct"},
          {"profileName", "alice"},
          {"operationType", 0},
          {"operationStartType", startType},
          {"progressType", progressType},
          {"operationData", std::move(operationData)}};
}

TEST(OperationMessageRoutingTest, ProgressAndCompletionReachTheirAudienceInOrder) {
  struct Row {
    int startType;
    std::vector<std::string> progress;
    std::vector<std::string> completion;
  };
  const Row rows[] = {
      {0, {"applications:acct"}, {"applications:acct"}},
      {1, {"applications:acct", "monitors"}, {"monitors", "applications:acct"}},
      {2, {}, {}},
      {3, {"applications:acct"}, {"applications:acct"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.startType);
    testsupport::FakeEngineHost host;
    OperationMessageRouting::sendProgress(&host, messageOf(row.startType, 1));
    EXPECT_EQ(recipients(host), row.progress);
    host.clear();
    MessageOnlyOperationLogs logs(&host);
    logs.updateCompleteStatusInInLogFiles(2, messageOf(row.startType, 6,
                                                       {{"statsData", {{"fileCountConsideredForEngine", 0}}},
                                                        {"errorData", {{"errorDescription", "Reason: x"}}},
                                                        {"completionStatus", 1}}));
    EXPECT_EQ(recipients(host), row.completion);
    for (const auto& send : host.sends()) {
      EXPECT_EQ(send.message["operationData"],
                (Json{{"statsData", {{"fileCountConsideredForEngine", 0}}}, {"completionStatus", 1}}));
    }
  }
  // Without a host, or with no message at all, nothing is sent and nothing fails.
  OperationMessageRouting::sendProgress(nullptr, messageOf(0, 1));
  testsupport::FakeEngineHost host;
  MessageOnlyOperationLogs(&host).updateCompleteStatusInInLogFiles(0, Json());
  EXPECT_TRUE(host.sends().empty());
}

}  // namespace
}  // namespace velmor::daemon::message_routing_test
