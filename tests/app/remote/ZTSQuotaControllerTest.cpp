// The quota through the utility: both command kinds' arguments, the reading of its texts, and a run
// through the stand-in with the proxy password only in the child's environment.
#include <gtest/gtest.h>

#include "app/remote/ZTSQuotaController.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

#include <thread>

using velmor::app::QuotaOutput;
using velmor::app::UtilityArguments;
using velmor::app::ZTSQuotaController;

namespace quota_test {

using remote_test::RemoteTestRig;

class QuotaRecorder : public velmor::app::ZTSQuotaControllerDelegate {
 public:
  void ZTSQuotaCalculationDidFinishSuccessfully(ZTSQuotaController&, const QuotaOutput& o) override {
    outputs.push_back(o);
  }
  void ZTSQuotaCalculationDidFailWithError(const std::optional<std::string>& t, ZTSQuotaController&) override {
    failures.push_back(t);
  }
  std::vector<QuotaOutput> outputs;
  std::vector<std::optional<std::string>> failures;
};

TEST(ZTSQuotaControllerTest, ArgumentsOfBothKinds) {
  RemoteTestRig rig;
  std::string error;
  const auto b = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(b) << error;
  auto quota = ZTSQuotaController::create();
  for (const char* kind : {"FromFile", "", "fromfile"}) {
    quota->setCommandType(kind);
    EXPECT_EQ(RemoteTestRig::golden(quota->quotaArguments(*b)),
              (std::vector<std::string>{std::string(kind) == "FromFile" ? "--quota-fromfile" : "--get-quota",
                                        "--timeout=30", "--port=443", "<PWD>", "<KEY>", "--xml-output", "--encode",
                                        "--proxy=", "ann@store.example::home/"}))
        << kind;
  }
}

TEST(ZTSQuotaControllerTest, TheTextsOfARun) {
  const std::string line = R"(<quota quota_used="512 MB" totalquota="2048" files_count="9"/>)";
  const QuotaOutput all{{"usedquota", "512 MB"}, {"totalquota", "2048"}, {"filecount", "9"}};
  const std::optional<std::string> noText;
  const struct {
    const char* name;
    std::string out, error;
    bool fromFile;
    std::optional<QuotaOutput> output;
    std::optional<std::string> failure;
  } cases[] = {
      {"one line", line, "", false, all, noText},
      {"a line broken over two", "<quota quota_used=\"512 MB\"\ntotalquota=\"2048\" files_count=\"9\"/>", "", false, all,
       noText},
      {"the file form cut at the blank", line, "", true,
       QuotaOutput{{"usedquota", "512"}, {"totalquota", "2048"}, {"filecount", "9"}}, noText},
      {"a later line replaces what it carries", line + "\n" + R"(<q usedquota="1"/>)", "", false,
       QuotaOutput{{"usedquota", "1"}, {"totalquota", "2048"}, {"filecount", "9"}}, noText},
      {"no quota attribute", "connected\n<x a=\"1\"/>", "", false,
       QuotaOutput{{"usedquota", ""}, {"totalquota", ""}, {"filecount", ""}}, noText},
      {"error in the output, in a file name", "[..] /Docs/error.log\n" + line, "", false, std::nullopt,
       "[..] /Docs/error.log\n" + line},
      {"the word only in the error text fails with that text", line, "ERROR: closed", false, std::nullopt,
       "ERROR: closed"},
      {"maintenance", "", "the account is under maintenance", false, std::nullopt, "account is under maintenance"},
      {"encryption", "", "encryption verification failed", false, std::nullopt, "encryption verification failed"},
      {"empty texts", "", "", false, std::nullopt, noText},
  };
  for (const auto& c : cases) {
    const auto outcome = ZTSQuotaController::outcomeOf(c.out, c.error, c.fromFile);
    EXPECT_EQ(outcome.output, c.output) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
  }
}

TEST(ZTSQuotaControllerTest, BothKindsThroughTheStandInWithTheProxyPasswordInTheEnvironmentOnly) {
  RemoteTestRig rig;
  testsupport::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const std::string proxyFile = rig.standIn.dir().file("proxy.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      proxyFile, platform::PlistDict{{"ProxyEnable", 1}, {"ProxyAddress", "proxy.example"}, {"ProxyPort", "3128"},
                                     {"ProxyAuthEnable", 1}, {"ProxyUserName", "pu"},
                                     {"ProxyPassword", velmor::encryptedString("proxy-secret")}}));
  rig.storeFile("/Docs/a.txt", std::string(3 * 1024 * 1024, 'x'));
  auto recorder = std::make_shared<QuotaRecorder>();
  std::size_t answers = 0;
  for (const char* kind : {"FromFile", ""}) {
    auto quota = ZTSQuotaController::create();
    quota->setDelegate(recorder);
    quota->setExecutorPath(testsupport::StandInUtility::program());
    quota->setProxyObjectWithSettingsFile(proxyFile);
    quota->setCommandType(kind);
    ASSERT_TRUE(quota->runCalQuota());
    ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->outputs.size() + recorder->failures.size() > answers; }));
    ++answers;
  }
  unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(recorder->outputs.size(), 2u);
  EXPECT_EQ(recorder->outputs[0].at("usedquota"), std::to_string(3 * 1024 * 1024));
  EXPECT_EQ(recorder->outputs[1].at("usedquota"), std::to_string(3 * 1024 * 1024));
  EXPECT_EQ(recorder->outputs[1].at("filecount"), "1");
  for (int n : {1, 2}) {
    const auto call = rig.standIn.call(n);
    ASSERT_TRUE(call);
    RemoteTestRig::expectSecretsSafe(*call);
    EXPECT_EQ(RemoteTestRig::option(*call, "--proxy"), "pu:@proxy.example:3128");
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("proxy-secret"), std::string::npos);
    EXPECT_NE(std::find(call->environment.begin(), call->environment.end(), "VELMOR_PROXY_PASSWORD=proxy-secret"),
              call->environment.end());
  }
  EXPECT_EQ(std::getenv("VELMOR_PROXY_PASSWORD"), nullptr);
}

TEST(ZTSQuotaControllerTest, ARequestAskedOffTheMainThreadStillAnswers) {
  RemoteTestRig rig;
  testsupport::TestResource resource(platform::PlistDict{{"ExecuterPathZTS", testsupport::StandInUtility::program()}});
  velmor::User::sharedUser().setZTSUser(true);
  rig.standIn.setScript("quota 7 100 3\n");
  auto recorder = std::make_shared<QuotaRecorder>();
  std::shared_ptr<ZTSQuotaController> request;
  std::thread([&] { request = ZTSQuotaController::calQuota("", recorder); }).join();
  ASSERT_TRUE(rig.pump.runUntil([&] { return !recorder->outputs.empty() || !recorder->failures.empty(); }));
  velmor::User::sharedUser().setZTSUser(false);
  ASSERT_EQ(recorder->outputs.size(), 1u);
  EXPECT_EQ(recorder->outputs[0], (QuotaOutput{{"usedquota", "7"}, {"totalquota", "100"}, {"filecount", "3"}}));
  EXPECT_EQ(rig.standIn.call(1)->arguments.front(), "--get-quota");
}

}  // namespace quota_test
