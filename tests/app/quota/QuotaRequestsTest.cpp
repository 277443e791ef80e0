/*
 * Runs the quota requests against a local HTTPS server with scripted replies and checks both the
 * form fields sent and the figures reported. Replies come back through the Qt event loop, so tests
 * wait by spinning that loop until the recording delegate has been called. A refusing gate is the
 * exception: it fails within the call itself, and no wait is needed. The last test wires the
 * request object to a real quota bar and quota state and follows a reply through to the stored
 * figures.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "app/quota/CGIQuotaController.h"
#include "app/quota/QuotaRequests.h"
#include "tests/support/TempDir.h"
#include "app/quota/ZTSQuotaCalculation.h"
#include "common/widgets/QtMainQueue.h"
#include "tests/support/FormFields.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/StandInTrust.h"

namespace {

using velmor::app::CGIQuotaController;
using velmor::app::QuotaFigures;
using velmor::app::ZTSQuotaCalculation;
using testsupport::HttpsStandIn;

// Both kinds of calculation report into the same two lists. calls() adds answers and failures, so
// a wait for an answer also ends when a failure comes instead, and the checks that follow show
// which it was.
class RecordingQuotaDelegate : public velmor::app::QuotaCalculationDelegate {
 public:
  void ZTSRestQuotaCalculationDidFinishSuccessfully(const QuotaFigures& output) override { answers.push_back(output); }
  void ZTSRestQuotaCalculationDidFailWithError(const std::string& error, ZTSQuotaCalculation&) override {
    failures.push_back(error);
  }
  void CGIQuotaCalculationDidFinishSuccessfully(const QuotaFigures& output) override { answers.push_back(output); }
  void CGIQuotaCalculationDidFailWithError(const std::string& error, CGIQuotaController&) override {
    failures.push_back(error);
  }
  std::size_t calls() const { return answers.size() + failures.size(); }
  std::vector<QuotaFigures> answers;
  std::vector<std::string> failures;
};

class QuotaRequestsTest : public ::testing::Test {
 protected:
  // Counts calls since the fixture was made, not since the last wait, so a second wait in one test
  // must ask for a higher number. It gives up after 20 seconds.
  bool waitFor(std::size_t calls) {
    return QTest::qWaitFor([&] { return delegate_.calls() >= calls; }, 20000);
  }
  velmor::QtMainQueueBinding binding_;
  testsupport::StandInTrust trust_;
  HttpsStandIn server_;
  RecordingQuotaDelegate delegate_;
};

// The attributes quota and quota_used are reported as totalquota and usedquota, with their text
// unchanged. The password holds characters that matter in a form: a bare & would end the field
// after "p", and a bare + would be decoded as a space.
TEST_F(QuotaRequestsTest, TheLoginScriptsAttributesGiveTheFiguresWithTheValuesEncoded) {
  server_.script(CGIQuotaController::kPath, {{200, "<tree><user quota=\"4096\" quota_used=\"1024\" /></tree>"}});
  CGIQuotaController controller({server_.url(""), [] { return true; }, {}});
  controller.setDelegate(&delegate_);
  controller.runCalQuota("Ann", "p&w+1 2");
  EXPECT_TRUE(controller.isRunning());
  ASSERT_TRUE(waitFor(1));
  EXPECT_FALSE(controller.isRunning());
  ASSERT_EQ(delegate_.answers.size(), 1u);
  EXPECT_EQ(delegate_.answers[0], (QuotaFigures{{"totalquota", "4096"}, {"usedquota", "1024"}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("password=p%26w%2B1"), std::string::npos) << requests[0].body;
  const auto fields = testsupport::decodeFormFields(requests[0].body);
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"username", "Ann"}, {"password", "p&w+1 2"}}));
}

// A well-formed reply whose elements have no attributes is reported as a failure, not as zero
// figures.
TEST_F(QuotaRequestsTest, NoElementWithAttributesAndARefusingGateFail) {
  server_.script(ZTSQuotaCalculation::kPath, {{200, "<tree><user></user></tree>"}});
  ZTSQuotaCalculation rest;
  rest.setDelegate(&delegate_);
  rest.calculateQuota({"ANN", "pw", "127.0.0.1:" + std::to_string(server_.port())});
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(delegate_.failures, (std::vector<std::string>{"EmailValidationFailure"}));
  // The user name was given as "ANN" and is sent in lower case, unlike in the login script's
  // request, which keeps "Ann".
  EXPECT_EQ(server_.requests().at(0).body, "uid=ann&pwd=pw");
  CGIQuotaController gated({server_.url(""), [] { return false; }, {}});
  gated.setDelegate(&delegate_);
  gated.runCalQuota("ann", "pw");
  // The gate's failure is already recorded when runCalQuota returns. The count of two includes the
  // failure from the first half, as both controllers share the delegate.
  EXPECT_EQ(delegate_.failures.size(), 2u);
  EXPECT_FALSE(gated.isRunning());
  EXPECT_EQ(server_.requestCount(CGIQuotaController::kPath), 0);
}

TEST_F(QuotaRequestsTest, ASecondRunDropsTheFirstAndItsLateReplyIsIgnored) {
  server_.script(CGIQuotaController::kPath,
                 {HttpsStandIn::Reply(200, "<u quota=\"1\" quota_used=\"1\" />", {}, std::chrono::milliseconds(1500)),
                  HttpsStandIn::Reply(200, "<u quota=\"2\" quota_used=\"2\" />")});
  CGIQuotaController controller({server_.url(""), [] { return true; }, {}});
  controller.setDelegate(&delegate_);
  controller.runCalQuota("ann", "pw");
  // The second run starts only after the server has counted the first request, so the delayed
  // reply surely belongs to the first run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requestCount(CGIQuotaController::kPath) == 1; }, 10000));
  controller.runCalQuota("ann", "pw");
  ASSERT_TRUE(waitFor(1));
  // The first reply is held back for 1500 ms, so after 2000 ms more it would have arrived. One
  // answer and no failure means that the dropped run is not reported in either way.
  QTest::qWait(2000);
  ASSERT_EQ(delegate_.answers.size(), 1u);
  EXPECT_EQ(delegate_.answers[0].at("totalquota"), "2");
  EXPECT_TRUE(delegate_.failures.empty());
}

}  // namespace

namespace {

class RsyncQuotaHost : public velmor::app::QuotaStateHost {
 public:
  void setQuotaPercentage(int percent) override { percents.push_back(percent); }
  std::vector<int> percents;
};

TEST(QuotaRequestsHostTest, OnlyTheLeadingWwwOrWebLabelBecomesApp) {
  using velmor::app::QuotaRequests;
  // Just the leading letters change: "web1" becomes "app1" with its digit kept, and the "web" in
  // the second label stays. A first label that merely contains "web", such as "myweb", is left
  // alone.
  EXPECT_EQ(QuotaRequests::applicationHostOf("web1.webhost.example"), "app1.webhost.example");
  EXPECT_EQ(QuotaRequests::applicationHostOf("www.web.example"), "app.web.example");
  EXPECT_EQ(QuotaRequests::applicationHostOf("myweb.www.example"), "myweb.www.example");
}

TEST_F(QuotaRequestsTest, TheRsyncQuotaScriptsReplyIsCachedAndARefusingGateStopsTheSpinner) {
  testsupport::TempDir dir;
  server_.script("/cgi-bin/recalculate_mac.cgi", {{200, "10485760 : 5242880\n"}});
  auto host = std::make_shared<RsyncQuotaHost>();
  velmor::app::QuotaState state({dir.file("quota.plist"), dir.file("ldb.plist")}, host, nullptr,
                                std::make_shared<platform::ManualClock>());
  velmor::app::QuotaBar bar;
  // The gate is captured by reference, so changing it later also affects the request object built
  // from these options.
  bool gate = false;
  std::vector<std::string> traces;
  velmor::app::QuotaRequests::Options options;
  options.account = [&] {
    velmor::app::QuotaRequests::Account a;
    a.userName = "ann";
    a.password = "p&w";
    a.webServerIP = "127.0.0.1:" + std::to_string(server_.port());
    return a;
  };
  options.proxyGate = [&] { return gate; };
  options.trace = [&](const std::string& line) { traces.push_back(line); };
  velmor::app::QuotaRequests requests(options, bar, state);
  bar.setQuotaSpinnerVisible(true);
  requests.callRsyncQuotaCalcultaion();
  // The spinner was started just before, so it is the refused request that stopped it.
  EXPECT_FALSE(bar.spinnerShown());
  EXPECT_EQ(traces, (std::vector<std::string>{"Proxy Failure: quota calculation script failed."}));
  gate = true;
  requests.callRsyncQuotaCalcultaion();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !host->percents.empty(); }, 20000));
  EXPECT_EQ(host->percents.back(), 50);
  // The script's kilobytes are stored as megabytes: 10485760 / 1024 is 10240 for the total and
  // 5242880 / 1024 is 5120 for the used value, hence the 50 percent.
  EXPECT_EQ(state.getQuotaDetails(), (velmor::QuotaCache::Figures{10240, 5120}));
  EXPECT_EQ(testsupport::decodeFormFields(server_.requests().at(0).body),
            (std::map<std::string, std::string>{{"USER", "ann"}, {"PASSWD", "p&w"}}));
}

}  // namespace
