/*
 * Exercises the single store object that the daemon shares, with a fake host and a fake database
 * connector in place of the real ones. Calls go out through the host installed last, and database
 * reads go through the installed connector, whose encoded reply the store turns into JSON. Because
 * the object outlives the test, the fakes have to be taken out again at the end.
 */
#include <gtest/gtest.h>

#include "daemon/remote/persistentStorageReadWrite.h"
#include "tests/support/FakeConsoleStoreHost.h"

namespace velmor::daemon {
namespace persistent_storage_test {

using Json = nlohmann::json;

// Counts sends and gives the same successful reply whatever it is asked.
struct FakeConnector : ConsoleDatabaseConnector {
  int sends = 0;
  ConsoleDatabaseReply send(const std::string&, const velmor::ServerTimeToken&, ConsoleDatabaseOperation,
                            const std::string&, Json, const Json&) override {
    ++sends;
    ConsoleDatabaseReply reply;
    reply.answer = "WyJvayJd";  // ["ok"]
    return reply;
  }
};

TEST(PersistentStorageReadWriteTest, TheDaemonsStoreIsOneAndCallsTheHostInstalledLast) {
  auto& store = persistentStorageReadWrite::persistenceInstance();
  EXPECT_EQ(&store, &persistentStorageReadWrite::persistenceInstance());

  auto first = std::make_shared<testsupport::FakeConsoleStoreHost>();
  auto second = std::make_shared<testsupport::FakeConsoleStoreHost>();
  store.setDaemonControllerInstance(first);
  store.setDaemonControllerInstance(second);
  EXPECT_EQ(store.daemonControllerInstance(), second);
  store.sendErrorReportClient(Json{{"report", "1"}}, "p");
  EXPECT_TRUE(first->calls().empty());
  ASSERT_EQ(second->calls().size(), 1u);
  // The whole message is compared, so an extra or missing key fails too. The profile appears
  // twice, inside the data and beside the tag.
  EXPECT_EQ(second->calls()[0].details, (Json{{"message",
                                               {{"type", "RemoteManage"},
                                                {"data",
                                                 {{"profile", "p"},
                                                  {"ChannelType", "SendErrorReport"},
                                                  {"SendErrorReportData", {{"report", "1"}}}}}}},
                                              {"tag", 1},
                                              {"profile", "p"}}));

  // Reads of the console database wait for the connection the daemon installs.
  const Json content{{"cname", "acct"}, {"pname", "p"}};
  auto connector = std::make_shared<FakeConnector>();
  store.setDatabaseConnector(connector);
  // The fake's Base64 answer must come back decoded and parsed, as a JSON array.
  EXPECT_EQ(store.readFromDB("wss://c", content, "t", velmor::ServerTimeToken::fromSeconds(1'700'000'000)),
            Json::array({"ok"}));
  EXPECT_EQ(connector->sends, 1);
  // Without these resets the shared store would keep this test's fakes for whatever uses it next
  // in the process.
  store.setDaemonControllerInstance(nullptr);
  store.setDatabaseConnector(nullptr);
}

}  // namespace persistent_storage_test
}  // namespace velmor::daemon
