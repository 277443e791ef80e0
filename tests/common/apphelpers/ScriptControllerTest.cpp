#include "common/apphelpers/ScriptController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using testsupport::HttpsStandIn;

class Recorder : public ScriptControllerDelegate {
 public:
  void didScriptControllerFinishedSuccessfully(const ScriptResult& result, ScriptController&) override {
    results.push_back(result);
    ++calls;
  }
  void parsingFailedWithError(const std::string& error, ScriptController&) override {
    parseErrors.push_back(error);
    ++calls;
  }
  void connectionError(const std::string& message, ScriptController&) override {
    connectionErrors.push_back(message);
    ++calls;
  }
  int calls = 0;
  std::vector<ScriptResult> results;
  std::vector<std::string> parseErrors, connectionErrors;
};

// The shared logger looks its files up once per process: every test of this file traces to one folder.
const testsupport::TempDir& traceDir() {
  static const testsupport::TempDir dir;
  return dir;
}

class ScriptControllerTest : public ::testing::Test {
 protected:
  ScriptControllerTest()
      : resource_(platform::PlistDict{
            {"SyncAccountConfigureURL", server_.url("/configure")},
            {"SyncAccountHost", "127.0.0.1:" + std::to_string(server_.port())},
            {"SyncServerLookupHost", "127.0.0.1:" + std::to_string(server_.port())},
            {"SyncWebInterfaceHost", "127.0.0.1:" + std::to_string(server_.port())},
            {"AppInterfaceTraceFilePath", traceDir().path() + "/app.log"},
            {"DaemonTraceFilePath", traceDir().path() + "/daemon.log"},
            {"LoginDetailsFilePath", dir_.path() + "/%@/LoginDetails.plist"},
        }) {
    controller_->setDelegate(recorder_);
  }
  ~ScriptControllerTest() override { DKBackupProgressLogger::progressLogger().flushAll(); }
  bool answered() {
    return pump_.runUntil([this] { return recorder_->calls > 0; });
  }
  std::string traces() {
    DKBackupProgressLogger::progressLogger().flushAll();
    std::string text;
    for (const char* name : {"/app.log", "/daemon.log"})
      if (std::filesystem::exists(traceDir().path() + name))
        text += testsupport::TempDir::read(traceDir().path() + name);
    return text;
  }
  const std::string server() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  testsupport::TempDir dir_;
  HttpsStandIn server_;
  testsupport::HttpTestContext http_;
  testsupport::TestResource resource_;
  testsupport::MainQueuePump pump_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<ScriptController> controller_ = ScriptController::create();
};

constexpr const char* kPassword = "p&w=1+2";
constexpr const char* kUser = "anna";

TEST_F(ScriptControllerTest, EachRequestPostsItsEncodedBodyToItsScript) {
  const struct {
    const char* what;
    std::function<void(ScriptController&, const std::string& server)> send;
    const char* path;
    std::string body;
  } cases[] = {
      {"sync account, default key",
       [](ScriptController& c, const std::string&) { c.CreateVelmorSyncAccount(kUser, kPassword, "default"); },
       "/configure", "username=anna&password=p%26w%3D1%2B2&enctype=default"},
      {"sync account, private key",
       [](ScriptController& c, const std::string&) { c.CreateVelmorSyncAccount(kUser, kPassword, "k&ey=+"); },
       "/configure", "username=anna&password=p%26w%3D1%2B2&enctype=private&pvtkey=k%26ey%3D%2B"},
      {"sync user details",
       [](ScriptController& c, const std::string&) {
         c.GetVelmorsyncAccountUsernameAndPassword(kUser, kPassword, "default");
       },
       "/sc/cgi-bin/v1/user-details.cgi", "username=anna&password=p%26w%3D1%2B2&enctype=default"},
      {"validate", [](ScriptController& c, const std::string& s) { c.validateAccount(s, kUser, kPassword); },
       "/zts/validateAccount", "uid=anna&pwd=p%26w%3D1%2B2"},
      {"private configuration",
       [](ScriptController& c, const std::string& s) { c.configureAccountASPrivate(s, kUser, kPassword, "key"); },
       "/sc/zts/configureAccount", "uid=anna&pwd=p%26w%3D1%2B2&enctype=private&pvtkey=key"},
      {"rename, values escaped as well",
       [](ScriptController& c, const std::string& s) {
         c.setPrivateKey("pk");
         c.rename(s, kUser, kPassword, "/a&b", "/c=d");
       },
       "/zts/renameFileFolder", "uid=anna&pwd=p%26w%3D1%2B2&pvtKey=pk&oldpath=%2Fa%26b&newpath=%2Fc%3Dd"},
      {"download", [](ScriptController& c, const std::string& s) {
         c.setPrivateKey("pk");
         c.download(s, kUser, kPassword, "/x+y");
       },
       "/zts/downloadFile", "uid=anna&pwd=p%26w%3D1%2B2&pvtkey=pk&p=%2Fx%2By"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.script(c.path, {{200, "<tree message=\"SUCCESS\" id=\"7\"/>"}});
    recorder_ = std::make_shared<Recorder>();
    controller_->setDelegate(recorder_);
    const std::size_t before = server_.requests().size();
    c.send(*controller_, server());
    ASSERT_TRUE(answered());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
    EXPECT_TRUE(request.hasHeader("User-Agent"));
    ASSERT_EQ(recorder_->results.size(), 1u);
    EXPECT_EQ(std::get<0>(recorder_->results[0]),
              (std::map<std::string, std::string>{{"message", "SUCCESS"}, {"id", "7"}}));
  }
  EXPECT_EQ(traces().find(kPassword), std::string::npos);
  EXPECT_NE(traces().find("validateAccount called for user : anna"), std::string::npos);
}

TEST_F(ScriptControllerTest, WebInterfaceRequestsPostEncodedBodiesAndReadJson) {
  const struct {
    const char* what;
    std::function<void(ScriptController&)> send;
    const char* path;
    std::string body;
  } cases[] = {
      {"addresses", [](ScriptController& c) { c.getAllURLs(kUser, kPassword, "t&k=n"); }, "/login/appLogin",
       "username=anna&password=p%26w%3D1%2B2&access_token=t%26k%3Dn"},
      {"link", [](ScriptController& c) { c.linkComputer(kUser, kPassword, "Anna's PC & co", "id+1"); }, "/devices/link",
       "username=anna&password=p%26w%3D1%2B2&name=Anna%27s%20PC%20%26%20co&type=1&id=id%2B1"},
      {"unlink", [](ScriptController& c) { c.unlinkComputer(kUser, kPassword, "pc", "7"); }, "/devices/unlink",
       "username=anna&password=p%26w%3D1%2B2&name=pc&type=1&id=7"},
      {"forgotten password", [](ScriptController& c) { c.forgotPassword("a+b@example.com"); }, "/forgotpwd",
       "email=a%2Bb%40example.com"},
      {"password change", [](ScriptController& c) { c.changePassword(kUser, kPassword); }, "/login",
       "username=anna&password=p%26w%3D1%2B2&access_token=Y"},
      {"social sign-in", [](ScriptController& c) { c.loginFBClient("sig.na=ture&x"); }, "/facebook/login",
       "signed_request=sig.na%3Dture%26x"},
      {"social link", [](ScriptController& c) { c.linkFBAccount("s=1", kUser, kPassword); }, "/facebook/linkFBAccount",
       "signed_request=s%3D1&username=anna&password=p%26w%3D1%2B2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.script(c.path, {{200, "{\"status\":\"ok\"}"}});
    recorder_ = std::make_shared<Recorder>();
    controller_->setDelegate(recorder_);
    c.send(*controller_);
    ASSERT_TRUE(answered());
    const auto request = server_.requests().back();
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.body, c.body);
    ASSERT_EQ(recorder_->results.size(), 1u);
    EXPECT_EQ(std::get<nlohmann::json>(recorder_->results[0]), nlohmann::json({{"status", "ok"}}));
  }
  EXPECT_EQ(traces().find(kPassword), std::string::npos);
  EXPECT_NE(traces().find("devices/link called for user : anna"), std::string::npos);
}

TEST_F(ScriptControllerTest, SynchronousRequestsGiveTheReplyObjectOrAnEmptyOne) {
  const struct {
    int status;
    const char* reply;
    nlohmann::json result;
  } cases[] = {
      {200, "{\"online\":true}", nlohmann::json({{"online", true}})},
      {200, "[1]", nlohmann::json::object()},
      {200, "null", nlohmann::json::object()},
      {500, "{\"online\":true}", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.script("/devices/getStatus", {{c.status, c.reply}});
    const int before = server_.requestCount("/devices/getStatus");
    EXPECT_EQ(ScriptController::getComputerStatus(kUser, kPassword, "id&1"), c.result);
    EXPECT_EQ(server_.requestCount("/devices/getStatus"), before + 1);  // sent once, failure or not
    EXPECT_EQ(server_.requests().back().body, "username=anna&password=p%26w%3D1%2B2&id=id%261");
  }
  server_.script("/share/getPublicLink", {{200, "{\"link\":\"https://x\"}"}});
  EXPECT_EQ(ScriptController::getPublicLink(kUser, kPassword, "/a b&c", "1"), nlohmann::json({{"link", "https://x"}}));
  EXPECT_EQ(server_.requests().back().body, "username=anna&password=p%26w%3D1%2B2&path=%2Fa%20b%26c&type=1");
  server_.script("/login/appLogin", {{200, "{\"share\":1}"}});
  EXPECT_EQ(ScriptController::shareFile(kUser, kPassword, "/a"), nlohmann::json({{"share", 1}}));
  EXPECT_EQ(server_.requests().back().body, "username=anna&password=p%26w%3D1%2B2&access_token=Y");
}

TEST_F(ScriptControllerTest, UploadSendsTheFileAsOneMultipartBody) {
  const std::string file = dir_.write("docs/say \"hi\".txt", std::string("bytes\0\r\n--AaB03x\r\n", 17));
  controller_->setPrivateKey("pk");
  controller_->upload(server(), kUser, kPassword, file);
  ASSERT_TRUE(answered());
  ASSERT_EQ(recorder_->results.size(), 1u);
  EXPECT_EQ(std::get<0>(recorder_->results[0]), (std::map<std::string, std::string>{}));
  ASSERT_EQ(server_.requestCount("/zts/uploadFile"), 1);
  const auto request = server_.requests().back();
  EXPECT_EQ(request.headers.find("Content-Type")->second.rfind("multipart/form-data; boundary=", 0), 0u);
  std::map<std::string, testsupport::HttpsStandIn::Recorded::FormPart> parts;
  for (const auto& part : request.formParts) parts[part.name] = part;
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts["uid"].content, kUser);
  EXPECT_EQ(parts["pwd"].content, kPassword);
  EXPECT_EQ(parts["pvtkey"].content, "pk");
  EXPECT_EQ(parts["p"].content, dir_.path() + "/docs");
  EXPECT_EQ(parts["uploadFile"].content, std::string("bytes\0\r\n--AaB03x\r\n", 17));
  EXPECT_EQ(parts["uploadFile"].contentType, "application/octet-stream");
  EXPECT_EQ(parts["uploadFile"].fileName, "say %22hi%22.txt");  // the quote cannot end the name

  recorder_ = std::make_shared<Recorder>();
  controller_->setDelegate(recorder_);
  controller_->upload(server(), kUser, kPassword, dir_.path() + "/missing.txt");
  ASSERT_TRUE(answered());
  EXPECT_EQ(recorder_->connectionErrors, std::vector<std::string>{ScriptController::kConnectionFailure});
  EXPECT_EQ(server_.requestCount("/zts/uploadFile"), 1);
  EXPECT_EQ(traces().find(kPassword), std::string::npos);
}

TEST_F(ScriptControllerTest, SetServerAddressAsksQuotaAndValidationOfTheServerItGets) {
  server_.script("/zts/getServerAddress", {{200, "<tree message=\"SUCCESS\" serverAddress=\"" + server() + "\"/>"},
                                           {200, "<tree message=\"SUCCESS\"/>"}});
  server_.script("/zts/getAccountQuota", {{200, "<tree message=\"SUCCESS\" quota=\"10\"/>"}});
  server_.script("/zts/validateAccount", {{200, "<tree message=\"SUCCESS\" valid=\"1\"/>"}});
  controller_->setServerAddress(kUser, kPassword);
  ASSERT_TRUE(pump_.runUntil([this] { return recorder_->calls >= 3; }));
  ASSERT_EQ(recorder_->results.size(), 3u);
  EXPECT_EQ(std::get<0>(recorder_->results[1]).at("quota"), "10");
  EXPECT_EQ(std::get<0>(recorder_->results[2]).at("valid"), "1");
  std::vector<std::string> paths;
  for (const auto& request : server_.requests()) {
    paths.push_back(request.path);
    EXPECT_EQ(request.body, "uid=anna&pwd=p%26w%3D1%2B2") << request.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/zts/getServerAddress", "/zts/getAccountQuota", "/zts/validateAccount"}));

  // A reply without a server address ends the chain with its own result.
  recorder_ = std::make_shared<Recorder>();
  controller_->setDelegate(recorder_);
  controller_->setServerAddress(kUser, kPassword);
  ASSERT_TRUE(answered());
  // Anything the chain had left on the main queue would run before this request's answer.
  server_.script("/zts/getUsedQuota", {{200, "<tree message=\"SUCCESS\"/>"}});
  controller_->DisplayQuota(server(), kUser, kPassword);
  ASSERT_TRUE(pump_.runUntil([this] { return recorder_->calls >= 2; }));
  EXPECT_EQ(server_.requestCount("/zts/getAccountQuota"), 1);
  EXPECT_EQ(recorder_->calls, 2);
}

TEST_F(ScriptControllerTest, RepliesBecomeResultsOrFailures) {
  const struct {
    const char* reply;
    int status;
    const char* outcome;  // "object", "list", "unexpected", "parse", "connection"
  } cases[] = {
      {"{\"a\":1}", 200, "object"},
      {"[1,2]", 200, "list"},
      {"null", 200, "unexpected"},
      {"{broken", 200, "unexpected"},
      {"unavailable", 500, "connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.script("/sc/cgi-bin/get_vdsync_zts_details_xml_ip.cgi", {{c.status, c.reply}});
    recorder_ = std::make_shared<Recorder>();
    controller_->setDelegate(recorder_);
    controller_->getAccountDetails(kUser, kPassword);
    ASSERT_TRUE(answered());
    EXPECT_EQ(recorder_->calls, 1);
    const std::string outcome = c.outcome;
    if (outcome == "connection") {
      EXPECT_EQ(recorder_->connectionErrors, std::vector<std::string>{ScriptController::kConnectionFailure});
      continue;
    }
    ASSERT_EQ(recorder_->results.size(), 1u);
    const ScriptResult& result = recorder_->results[0];
    if (outcome == "unexpected") {
      EXPECT_EQ(std::get<std::string>(result), ScriptController::kUnexpectedResult);
    } else {
      EXPECT_EQ(std::get<nlohmann::json>(result).is_array(), outcome == "list");
      EXPECT_EQ(std::get<nlohmann::json>(result), nlohmann::json::parse(c.reply));
    }
  }

  for (const char* xml : {"<tree a=\"1\"", "<other/>"}) {
    SCOPED_TRACE(xml);
    server_.script("/zts/getUsedQuota", {{200, std::string(xml) + "<!-- secret-in-reply -->"}});
    recorder_ = std::make_shared<Recorder>();
    controller_->setDelegate(recorder_);
    controller_->DisplayQuota(server(), kUser, kPassword);
    ASSERT_TRUE(answered());
    EXPECT_EQ(recorder_->calls, 1);
    EXPECT_EQ(recorder_->parseErrors.size(), 1u);
  }
  const std::string trace = traces();
  EXPECT_NE(trace.find("Parsing failed."), std::string::npos);
  EXPECT_EQ(trace.find("secret-in-reply"), std::string::npos);
}

TEST_F(ScriptControllerTest, AProxyGateRefusalIsOneFailureAndSendsNothing) {
  http_.writeProxySettings({{"ProxyEnable", 1}, {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "1"}});
  controller_->CreateVelmorSyncAccount(kUser, kPassword, "default");
  ASSERT_TRUE(answered());
  EXPECT_EQ(recorder_->connectionErrors, std::vector<std::string>{ScriptController::kProxyFailure});
  EXPECT_EQ(server_.requestCount("/configure"), 0);
  EXPECT_NE(traces().find(ScriptController::kProxyFailure), std::string::npos);
}

TEST_F(ScriptControllerTest, AddressesCarryTheWebServerPortOfTheLoginDetails) {
  EXPECT_EQ(ScriptController::storageAddress("server", "/zts/validateAccount"), "https://server/zts/validateAccount");
  VDSupportFileManager::vdFileManager().setUserName(kUser);
  std::filesystem::create_directories(dir_.path() + "/anna");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.path() + "/anna/LoginDetails.plist",
                                                platform::PlistValue(platform::PlistDict{{"ztswebsrvrport", "443"}})));
  EXPECT_EQ(ScriptController::storageAddress("server", "/zts/validateAccount"),
            "https://server:443/zts/validateAccount");
  VDSupportFileManager::vdFileManager().setUserName("");
}

TEST(ScriptControllerPairsTest, KeyValueRepliesBecomeADictionary) {
  auto recorder = std::make_shared<Recorder>();
  auto controller = ScriptController::create();
  controller->setDelegate(recorder);
  controller->parsedDataForUser("user=\"anna\" server=a=b junk quota=\"10\"");
  ASSERT_EQ(recorder->results.size(), 1u);
  EXPECT_EQ(std::get<0>(recorder->results[0]), (std::map<std::string, std::string>{
                                                    {"message", "SUCCESS"}, {"user", "anna"}, {"server", "a"}, {"quota", "10"}}));
}

}  // namespace
}  // namespace velmor::app
