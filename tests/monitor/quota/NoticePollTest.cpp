#include "monitor/quota/NoticePoll.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <filesystem>

#include "common/http/DomainResponseHandler.h"
#include "common/widgets/QtMainQueue.h"
#include "monitor/quota/ServerNotices.h"
#include "platform/PropertyList.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestImages.h"

namespace {

using testsupport::HttpsStandIn;
using velmor::monitor::NoticePoll;
using velmor::monitor::ServerNotices;
using namespace std::chrono_literals;

template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(20000);
  while (!condition() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

class NoticePollTest : public ::testing::Test {
 protected:
  NoticePollTest() {
    context.pinnedHosts = {"127.0.0.1"};
    context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
    context.defaultTimeout = 10s;
    velmor::HttpContext::setCurrent(context);
    velmor::DomainResponseHandler::resetForTesting();
    clock->setSystemNow(std::chrono::system_clock::from_time_t(1709672647));
    testsupport::TestImages::writePng(dir.file("left.png"), 60, 91);
    service.script("/img/left.png", {HttpsStandIn::Reply(200, testsupport::TempDir::read(dir.file("left.png")))});
    service.script("/img/button.png", {HttpsStandIn::Reply(200, testsupport::TempDir::read(dir.file("left.png")))});
    service.script("/img/huge.png", {HttpsStandIn::Reply(200, std::string(NoticePoll::kMaxPictureBytes + 1, 'x'))});
    service.script("/img/text.png", {HttpsStandIn::Reply(200, "not a picture")});
  }
  ~NoticePollTest() override { velmor::HttpContext::setCurrent(velmor::HttpContext{}); }

  std::string address(const std::string& path) const { return service.url(path); }
  std::string reply(const std::string& left, const std::string& button, const std::string& link) const {
    return "<notification><TITLE>Spring offer</TITLE><desc>Twice the space</desc><LHS_IMG>" + left +
           "</LHS_IMG><Button_IMG>" + button + "</Button_IMG><Button_LINK>" + link + "</Button_LINK></notification>";
  }
  std::unique_ptr<ServerNotices> make() {
    ServerNotices::Options o;
    o.lastPollFile = [this] { return dir.file("config/ann/LastNoticePoll.plist"); };
    o.host = "127.0.0.1:" + std::to_string(service.port());
    o.credentials = [] { return std::make_pair(std::string("ann@example.com"), std::string("p&ss=word")); };
    o.clock = clock;
    o.showNotice = [this](const NoticePoll::Notice& notice) { notices.push_back(notice); };
    o.noNotice = [this] { ++noNotices; };
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    return std::make_unique<ServerNotices>(std::move(o));
  }
  std::string lastPollFile() const { return dir.file("config/ann/LastNoticePoll.plist"); }

  velmor::HttpContext context;
  velmor::QtMainQueueBinding binding;
  HttpsStandIn service;
  testsupport::TempDir dir;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<NoticePoll::Notice> notices;
  int noNotices = 0;
  std::vector<std::string> traces;
};

TEST_F(NoticePollTest, APollWithinADayWaitsOutTheRestWithAOneShotTimerAndSendsNothing) {
  const auto now = clock->systemNow();
  EXPECT_FALSE(NoticePoll::waitBeforePoll(std::nullopt, now));
  EXPECT_FALSE(NoticePoll::waitBeforePoll(now - 24h, now));
  EXPECT_EQ(NoticePoll::waitBeforePoll(now - 3h, now), std::chrono::seconds(75600));
  EXPECT_GT(*NoticePoll::waitBeforePoll(now + 2h, now), std::chrono::seconds(86400));

  ASSERT_TRUE(NoticePoll::writeLastPoll(lastPollFile(), now - 3h));
  auto poll = make();
  poll->NotificationMessageDisplay(false);
  ASSERT_TRUE(spinUntil([&] { return poll->notificationTimer().has_value(); }));
  EXPECT_EQ(*poll->notificationTimer(), std::make_pair(std::chrono::seconds(75600), false));
  EXPECT_TRUE(service.requests().empty());
  // The one-shot poll, once due, polls and puts the daily timer back.
  clock->setSystemNow(clock->systemNow() + 75600s);
  poll->NotificationMessageDisplay(true);
  ASSERT_TRUE(spinUntil([&] { return poll->notificationTimer()->second; }));
  EXPECT_EQ(*poll->notificationTimer(), std::make_pair(std::chrono::seconds(86400), true));
  EXPECT_EQ(service.requestCount("/cgi-bin/get_desktop_notification.cgi"), 1);
}

TEST_F(NoticePollTest, ANoticeOfThreeEntriesReachesTheMainQueueAndTheDateIsWritten) {
  service.script("/cgi-bin/get_desktop_notification.cgi",
                 {HttpsStandIn::Reply(200, reply(address("/img/left.png"), address("/img/button.png"), address("/offer")))});
  auto poll = make();
  poll->NotificationMessageDisplay(false);
  ASSERT_TRUE(spinUntil([&] { return notices.size() == 1; }));
  EXPECT_EQ(notices[0].title, "Spring offer");
  EXPECT_EQ(notices[0].desc, "Twice the space");
  EXPECT_EQ(notices[0].leftImage.size(), QSize(120, 182));
  EXPECT_EQ(notices[0].buttonImage.size(), QSize(298, 70));
  EXPECT_EQ(notices[0].buttonLink, address("/offer"));
  ASSERT_TRUE(spinUntil([&] { return NoticePoll::readLastPoll(lastPollFile()).has_value(); }));
  EXPECT_EQ(*NoticePoll::readLastPoll(lastPollFile()), clock->systemNow());
  // The form body carries the account and the password, encoded.
  const auto request = service.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "username=ann%40example.com&password=p%26ss%3Dword");
}

TEST_F(NoticePollTest, PicturesAndLinksOffTheServiceHostsTooLargeOrNotPicturesAreLeftOut) {
  const std::vector<NoticePoll::Entry> entries = {
      {{"TITLE", "Offer"}},
      {{"LHS_IMG", "https://pictures.elsewhere.example/left.png"}},
      {{"Button_IMG", address("/img/huge.png")}},
      {{"Button_LINK", "http://127.0.0.1/offer"}}};
  const auto notice = NoticePoll::noticeOf(entries, &NoticePoll::fetchPicture, context);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->leftImage.isNull());
  EXPECT_TRUE(notice->buttonImage.isNull());
  EXPECT_TRUE(notice->buttonLink.empty());
  EXPECT_EQ(service.requestCount("/left.png"), 0);
  const auto text = NoticePoll::noticeOf({{{"TITLE", "Offer"}}, {{"desc", "d"}}, {{"LHS_IMG", address("/img/text.png")}}},
                                         &NoticePoll::fetchPicture, context);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->leftImage.isNull());
  EXPECT_TRUE(text->buttonLink.empty());
  // Two entries make no notice.
  EXPECT_FALSE(NoticePoll::noticeOf({{{"TITLE", "Offer"}}, {{"desc", "d"}}}, &NoticePoll::fetchPicture, context));
}

TEST_F(NoticePollTest, ARefusedProxyGateWritesNoDateAndAFailedRequestWritesIt) {
  // A proxy nobody answers on: the gate refuses.
  context.proxySettingsPath = dir.file("proxy.plist");
  context.pingHost = "127.0.0.1:" + std::to_string(service.port());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      context.proxySettingsPath,
      platform::PlistValue(platform::PlistDict{
          {"ProxyEnable", 1}, {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "1"}, {"ProxyAuthEnable", 0}}),
      0600));
  velmor::HttpContext::setCurrent(context);
  auto poll = make();
  poll->NotificationMessageDisplay(false);
  ASSERT_TRUE(spinUntil([&] {
    return std::find(traces.begin(), traces.end(), "Proxy Failure: Parse Error Called") != traces.end();
  }));
  EXPECT_FALSE(std::filesystem::exists(lastPollFile()));

  context.proxySettingsPath.clear();
  velmor::HttpContext::setCurrent(context);
  service.script("/cgi-bin/get_desktop_notification.cgi", {HttpsStandIn::Reply(500, "down")});
  poll->NotificationMessageDisplay(false);
  ASSERT_TRUE(spinUntil([&] { return noNotices == 1; }));
  ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(lastPollFile()); }));
  EXPECT_TRUE(notices.empty());
}

}  // namespace
