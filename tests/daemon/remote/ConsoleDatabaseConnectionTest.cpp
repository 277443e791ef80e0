// The console-database connection against the console's WSS stand-in: the request messages and headers on
// the wire, the answer the caller gets (the last message before the close), the heartbeat interval, refused
// tokens, a console that stays silent, and TLS trust.
#include <gtest/gtest.h>

#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/urlEncode.h"
#include "common/http/HttpContext.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/WebConsoleSocketStandIn.h"
#include "tests/support/WebConsoleStandIn.h"

namespace {

using velmor::daemon::ConsoleDatabaseOperation;
using velmor::daemon::DBReadWriteWebSocketConnection;
using Json = nlohmann::json;
using testsupport::WebConsoleSocketStandIn;

Json decoded(const std::string& text) {
  return Json::parse(velmor::urlEncode::base64DecodeString(text).value_or(""), nullptr, false);
}
std::string encoded(const Json& message) { return velmor::urlEncode::base64EncodeData(message.dump()); }

class ConsoleDatabaseConnectionTest : public ::testing::Test {
 protected:
  ConsoleDatabaseConnectionTest() {
    velmor::HttpContext context;
    context.pinnedRootCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
    context.pinnedHosts = {"127.0.0.1"};
    context.trustAnchorsPem = testsupport::HttpsStandIn::certificates().caCertificatePem;
    context.serviceWebSite = "https://www.example.test";
    velmor::HttpContext::setCurrent(context);
  }
  ~ConsoleDatabaseConnectionTest() override { velmor::HttpContext::setCurrent({}); }

  velmor::ServerTimeToken token() const { return velmor::ServerTimeToken::fromEncoded(console.currentToken()); }
  std::string databaseUrl() const { return sockets.url("/ws/ztsnotifydb/YWNjdA==/"); }

  velmor::daemon::ConsoleDatabaseReply send(ConsoleDatabaseOperation type, const std::string& table, Json content,
                                            DBReadWriteWebSocketConnection* connection = nullptr) {
    DBReadWriteWebSocketConnection local;
    DBReadWriteWebSocketConnection& c = connection ? *connection : local;
    c.setContent(std::move(content));
    c.setDbTableName(table);
    c.setOperationType(type);
    return c.sendSynchronousRequestWithURL(databaseUrl(), token());
  }

  static Json identity() { return {{"cname", "acct"}, {"aname", "acct"}, {"pname", "prof"}, {"mid", "MAC1"}}; }

  testsupport::WebConsoleStandIn console;
  WebConsoleSocketStandIn sockets{console};
};

TEST(ConsoleDatabasePingInterval, ConsoleTimeoutGivesIntervalTwoSecondsShorterWithAFloorOfThree) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"30", 28.0}, {"5.5", 3.5}, {"2", 3.0}, {"2.5", 3.0}, {"1", 3.0}, {"", std::nullopt}, {"soon", std::nullopt},
      {"-4", std::nullopt}};
  for (const auto& [content, expected] : cases)
    EXPECT_EQ(DBReadWriteWebSocketConnection::pingIntervalForTimeout(content), expected) << content;
}

TEST(ConsoleDatabaseAnswers, AnswersAsTheCallersReadThem) {
  const std::string deep = "{\"content\":" + std::string(40, '[') + std::string(40, ']') + "}";
  const std::vector<std::pair<std::string, std::optional<Json>>> cases = {
      {encoded({{"content", Json::array()}}), Json{{"content", Json::array()}}},
      // A decodable text that is no JSON is still an answer.
      {velmor::urlEncode::base64EncodeData("plain words"), Json("plain words")},
      {"%%% not base64", std::nullopt},
      {velmor::urlEncode::base64EncodeData(deep), std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(DBReadWriteWebSocketConnection::parsedAnswer(text), expected) << text;
  EXPECT_EQ(DBReadWriteWebSocketConnection::pingIntervalOfMessage(encoded({{"channeltype", "timeout"}, {"content", 30}})), 28.0);
  EXPECT_EQ(DBReadWriteWebSocketConnection::pingIntervalOfMessage(encoded({{"channeltype", "read"}, {"content", "30"}})),
            std::nullopt);
}

TEST_F(ConsoleDatabaseConnectionTest, RequestMessagesOnTheWire) {
  Json writeNoContent = identity();
  writeNoContent["bkpsetname"] = "Default BackupSet_prof";
  writeNoContent["size"] = "10";
  Json writeThree = identity();
  writeThree["content"] = Json::array({{{"a", 1}}, {{"a", 2}}, {{"a", 3}}});
  Json writeOne = identity();
  writeOne["content"] = {{"ver", "zts006"}};
  Json read = identity();
  read["operation"] = "pkey";
  struct Case {
    const char* name;
    ConsoleDatabaseOperation type;
    const char* table;
    Json content;
    Json expected;
  };
  const Json ids = identity();
  auto with = [&](Json message) {
    for (auto& [k, v] : ids.items()) message[k] = v;
    return message;
  };
  const std::vector<Case> cases = {
      {"write without content", ConsoleDatabaseOperation::Write, "backupset", writeNoContent,
       with({{"table", "backupset"},
             {"channeltype", "insert"},
             {"content", Json::array({{{"bkpsetname", "Default BackupSet_prof"}, {"size", "10"}}})}})},
      {"write of three records", ConsoleDatabaseOperation::Write, "logs", writeThree,
       with({{"table", "logs"}, {"channeltype", "insert"}, {"content", writeThree["content"]}})},
      {"write of one record", ConsoleDatabaseOperation::Write, "userinformation", writeOne,
       with({{"table", "userinformation"}, {"channeltype", "insert"}, {"content", Json::array({writeOne["content"]})}})},
      {"read", ConsoleDatabaseOperation::Read, "userinformation", read,
       with({{"table", "userinformation"}, {"channeltype", "read"}, {"operation", "pkey"}})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto reply = send(c.type, c.table, c.content);
    EXPECT_EQ(reply.closeCode, 1000) << c.name << " " << reply.error;
    ASSERT_EQ(sockets.databaseConnections().size(), i + 1);
    const auto connection = sockets.databaseConnections().back();
    ASSERT_EQ(connection.messages.size(), 1u) << c.name;
    EXPECT_EQ(connection.messages[0], c.expected) << c.name;
    // Reads and writes carry the client identifier and the token, nothing of the adoption's.
    EXPECT_EQ(connection.header("client"), velmor::console_protocol::kWebSocketClientId);
    EXPECT_EQ(connection.header("st"), console.currentToken());
    EXPECT_EQ(connection.header("origin"), "https://www.example.test");
    EXPECT_FALSE(connection.hasHeader("cname") || connection.hasHeader("anameb64"));
  }
}

TEST_F(ConsoleDatabaseConnectionTest, AWriteIsStoredAndReadBackAsTheAnswer) {
  Json write = identity();
  write["content"] = {{"ver", "zts006"}, {"hname", "TestMac"}};
  const auto written = send(ConsoleDatabaseOperation::Write, "userinformation", write);
  ASSERT_TRUE(written.answer) << written.error;
  EXPECT_TRUE(decoded(*written.answer).is_object());
  Json read = identity();
  read["operation"] = "pkey";
  const auto answer = send(ConsoleDatabaseOperation::Read, "userinformation", read);
  ASSERT_TRUE(answer.answer);
  EXPECT_EQ(decoded(*answer.answer)["content"], Json::array({write["content"]}));
  EXPECT_TRUE(answer.error.empty());
}

TEST_F(ConsoleDatabaseConnectionTest, TheLastDecodableMessageBeforeTheCloseIsTheAnswer) {
  Json read = identity();
  read["operation"] = "pkey";
  sockets.setReadAnswer("settings", {{"content", "second"}});
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::optional<std::string> timeout;
    bool answer;
    std::optional<Json> expected;
  };
  const std::vector<Case> cases = {
      {"two messages", {encoded({{"content", "first"}})}, std::nullopt, true, Json{{"content", "second"}}},
      {"a text that is no Base64 is ignored", {"%%% not base64 %%%"}, std::nullopt, true, Json{{"content", "second"}}},
      {"a timeout alone", {}, "30", false, Json{{"channeltype", "timeout"}, {"content", "30"}}},
      {"nothing decodable", {"%%%"}, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    sockets.setDatabaseManner({c.before, c.timeout, false, false, c.answer});
    DBReadWriteWebSocketConnection connection;
    const auto reply = send(ConsoleDatabaseOperation::Read, "settings", read, &connection);
    EXPECT_EQ(reply.closeCode, 1000) << c.name;
    EXPECT_EQ(reply.answer.has_value(), c.expected.has_value()) << c.name;
    if (reply.answer && c.expected) {
      EXPECT_EQ(decoded(*reply.answer), *c.expected) << c.name;
    }
    EXPECT_EQ(connection.pingIntervalForDB(), c.timeout ? std::optional<double>(28.0) : std::nullopt) << c.name;
  }
}

TEST_F(ConsoleDatabaseConnectionTest, AnAnnouncedTimeoutStartsPingsThatKeepTheExchangeAlive) {
  sockets.setDatabaseManner({{}, "4", true, false, true});
  Json read = identity();
  read["operation"] = "pkey";
  DBReadWriteWebSocketConnection connection;
  const auto reply = send(ConsoleDatabaseOperation::Read, "userinformation", read, &connection);
  EXPECT_EQ(reply.closeCode, 1000) << reply.error;
  ASSERT_TRUE(reply.answer);
  EXPECT_EQ(decoded(*reply.answer)["channeltype"], "read");
  EXPECT_EQ(connection.pingIntervalForDB(), 3.0);
  const auto pings = sockets.databaseConnections().back().pings;
  ASSERT_FALSE(pings.empty());
  EXPECT_EQ(pings.front(), "heartbeatB");
}

TEST_F(ConsoleDatabaseConnectionTest, AdoptionHeadersAndMessage) {
  struct Case {
    const char* aname;
    bool cnameb64;
  };
  const Json record = {{"did", "Dv7kDEV1q2Zx"}, {"dtime", "1700000000"}};
  for (const Case c : {Case{"parent", true}, Case{"", false}, Case{"acct", false}}) {
    DBReadWriteWebSocketConnection connection;
    connection.setContent(record);
    connection.setOperationType(ConsoleDatabaseOperation::Adopt);
    const auto reply = connection.sendSynchronousRequestWithURL(
        sockets.url("/ws/ztsnotify/cGFyZW50/YWNjdA==/VUlEX3Byb2Y=/"), token(),
        {{"cname", "acct"}, {"pname", "prof"}, {"aname", c.aname}, {"deviceID", "UID"}});
    EXPECT_EQ(reply.closeCode, 1000) << c.aname << reply.error;
    const auto pushed = sockets.notifyConnections().back();
    EXPECT_FALSE(pushed.hasHeader("client")) << c.aname;
    EXPECT_EQ(pushed.header("cname"), "acct");
    EXPECT_EQ(pushed.header("pname"), "prof");
    EXPECT_EQ(pushed.header("aname"), c.aname);
    EXPECT_EQ(pushed.header("mid"), "UID");
    EXPECT_EQ(pushed.header("anameb64"), velmor::urlEncode::base64EncodeData(c.aname));
    EXPECT_EQ(pushed.header("st"), console.currentToken());
    EXPECT_EQ(pushed.hasHeader("cnameb64"), c.cnameb64) << c.aname;
    if (c.cnameb64) {
      EXPECT_EQ(pushed.header("cnameb64"), velmor::urlEncode::base64EncodeData("acct"));
    }
    ASSERT_EQ(pushed.messages.size(), 1u);
    EXPECT_EQ(pushed.messages[0], (Json{{"channeltype", "adopt"}, {"content", Json::array({record})}}));
  }
}

TEST_F(ConsoleDatabaseConnectionTest, ARefusedTokenGivesNoAnswerAndCloseCode4009) {
  Json read = identity();
  read["operation"] = "pkey";
  sockets.refuseNext();
  auto reply = send(ConsoleDatabaseOperation::Read, "userinformation", read);
  EXPECT_FALSE(reply.answer);
  EXPECT_EQ(reply.closeCode, 4009);
  // A token far from the console's clock is refused the same way.
  DBReadWriteWebSocketConnection stale;
  stale.setContent(read);
  stale.setDbTableName("userinformation");
  stale.setOperationType(ConsoleDatabaseOperation::Read);
  reply = stale.sendSynchronousRequestWithURL(databaseUrl(), velmor::ServerTimeToken::fromSeconds(1000));
  EXPECT_FALSE(reply.answer);
  EXPECT_EQ(reply.closeCode, 4009);
}

TEST_F(ConsoleDatabaseConnectionTest, ASilentConsoleEndsAtTheDeadline) {
  sockets.setDatabaseManner({{}, std::nullopt, false, true, true});
  Json read = identity();
  read["operation"] = "pkey";
  DBReadWriteWebSocketConnection connection;
  connection.setDeadline(std::chrono::milliseconds(1500));
  const auto reply = send(ConsoleDatabaseOperation::Read, "userinformation", read, &connection);
  EXPECT_FALSE(reply.answer);
  EXPECT_FALSE(reply.error.empty());
  EXPECT_NE(reply.closeCode, 1000);
}

TEST_F(ConsoleDatabaseConnectionTest, AConsoleWhoseCertificateIsNotTrustedIsNeverSpokenTo) {
  const auto& certs = testsupport::HttpsStandIn::certificates();
  struct Case {
    const char* name;
    std::string pinned;
    std::vector<std::string> pinnedHosts;
    std::string anchors;
  };
  for (const auto& c : {Case{"another pinned root", certs.otherCaCertificateDerBase64, {"127.0.0.1"}, certs.caCertificatePem},
                        Case{"unpinned, other anchors", "", {}, certs.otherCaCertificatePem}}) {
    velmor::HttpContext context;
    context.pinnedRootCertificate = c.pinned;
    context.pinnedHosts = c.pinnedHosts;
    context.trustAnchorsPem = c.anchors;
    velmor::HttpContext::setCurrent(context);
    Json write = identity();
    write["content"] = {{"ver", "zts006"}};
    const auto reply = send(ConsoleDatabaseOperation::Write, "userinformation", write);
    EXPECT_FALSE(reply.answer) << c.name;
    EXPECT_EQ(reply.closeCode, 0) << c.name;
    EXPECT_FALSE(reply.error.empty()) << c.name;
  }
  EXPECT_TRUE(sockets.rows("userinformation").empty());
  for (const auto& connection : sockets.databaseConnections()) EXPECT_TRUE(connection.messages.empty());
}

}  // namespace
