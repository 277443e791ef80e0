#include "monitor/update/MonitorUpdater.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <filesystem>

#include "common/http/HttpContext.h"
#include "common/widgets/QtMainQueue.h"
#include "monitor/update/UpdateHandOff.h"
#include "monitor/update/UpdateSchedule.h"
#include "platform/PropertyList.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using testsupport::HttpsStandIn;
using velmor::monitor::MonitorUpdater;
using velmor::monitor::UpdateHandOff;

template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(20000);
  while (!condition() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

class MonitorUpdaterTest : public ::testing::Test {
 protected:
  MonitorUpdaterTest() {
    velmor::HttpContext context;
    context.pinnedHosts = {"127.0.0.1"};
    context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
    context.defaultTimeout = std::chrono::seconds(10);
    velmor::HttpContext::setCurrent(context);
    clock->setSystemNow(std::chrono::system_clock::from_time_t(1709672647));
  }
  ~MonitorUpdaterTest() override { velmor::HttpContext::setCurrent(velmor::HttpContext{}); }

  std::unique_ptr<MonitorUpdater> make(const std::string& bundleVersion = "5.1.0") {
    MonitorUpdater::Options o;
    o.dateFile = dir.file("root/updatedate.xml");
    o.updateFolder = folder();
    o.versionHost = o.downloadHost = "127.0.0.1:" + std::to_string(service.port());
    o.applicationName = "VelmorforLinux";
    o.bundleVersion = bundleVersion;
    o.applicationFullName = "Velmor";
    o.signingPublicKey = key.publicKeyPem();
    o.clock = clock;
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    o.displayWindowWithAlertMsg = [this](const std::string& text) { messages.push_back(text); };
    o.question = [this](const std::string& text) {
      questions.push_back(text);
      return answerYes;
    };
    o.openUrl = [this](const std::string& url) { opened.push_back(url); };
    return std::make_unique<MonitorUpdater>(std::move(o));
  }
  std::string folder() const { return dir.file("home/Update"); }
  void offer(const std::string& version, std::chrono::milliseconds delay = {}) {
    service.script("/ridodura/jsp/getAppVersionAndSetup.jsp",
                   {HttpsStandIn::Reply(200, R"({"version":")" + version + R"(","setupname":"Velmor.deb"})", {}, delay)});
    service.script("/ruderazid/Velmor.deb", {HttpsStandIn::Reply(200, package)});
    service.script("/ruderazid/Velmor.deb.sig", {HttpsStandIn::Reply(200, key.sign(package))});
  }
  std::optional<std::string> installType() const {
    const auto request = platform::PropertyList::readDictionary(UpdateHandOff::requestPath(folder()));
    if (!request) return std::nullopt;
    return request->at("InstallType").stringValue();
  }

  velmor::QtMainQueueBinding binding;
  HttpsStandIn service;
  testsupport::SigningKey key;
  testsupport::TempDir dir;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  const std::string package = std::string(2'000'000, 'd');
  std::vector<std::string> traces, messages, questions, opened;
  bool answerYes = true;
};

TEST_F(MonitorUpdaterTest, TheDailyTriggerDownloadsANewerVersionSilentlyAndHandsItOver) {
  offer("5.2.0");
  auto updater = make();
  updater->UpdateAutomatic();
  EXPECT_TRUE(updater->isUpdateRunning());
  ASSERT_TRUE(spinUntil([&] { return !updater->isUpdateRunning(); }));
  EXPECT_EQ(installType(), "SilentInstall");
  EXPECT_TRUE(std::filesystem::exists(folder() + "/Velmor/Velmor.deb"));
  EXPECT_TRUE(std::filesystem::exists(folder() + "/Velmor/Velmor.deb.sig"));
  // No window and no message for a silent update; the next check is due a day later.
  EXPECT_EQ(updater->progressWindow(), nullptr);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(velmor::monitor::UpdateSchedule::getdate(dir.file("root/updatedate.xml"), clock->systemNow()),
            clock->systemNow() + std::chrono::seconds(86400));
  // The version request named the application.
  const auto requests = service.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/ridodura/jsp/getAppVersionAndSetup.jsp?appname=VelmorforLinux");
}

TEST_F(MonitorUpdaterTest, AnEqualVersionDownloadsNothingUnlessTheConsoleOrderedTheInstall) {
  offer("5.1.0");
  auto updater = make();
  updater->UpdateAutomatic();
  ASSERT_TRUE(spinUntil([&] { return !updater->isUpdateRunning(); }));
  EXPECT_EQ(service.requestCount("/ruderazid/Velmor.deb"), 0);
  EXPECT_FALSE(installType());

  updater->remoteInstall();
  ASSERT_TRUE(spinUntil([&] { return !updater->isUpdateRunning(); }));
  EXPECT_EQ(installType(), "Default");
  EXPECT_EQ(updater->progressWindow(), nullptr);
}

// The console orders an install while the daily check still waits for the service's answer: the order is
// not lost, and the check's download is handed over as the console's.
TEST_F(MonitorUpdaterTest, ARemoteInstallDuringTheDailyCheckIsTakenByThatCheck) {
  offer("5.1.0", std::chrono::milliseconds(800));
  auto updater = make();
  updater->UpdateAutomatic();
  ASSERT_TRUE(updater->isUpdateRunning());
  updater->remoteInstall();
  ASSERT_TRUE(spinUntil([&] { return !updater->isUpdateRunning(); }));
  EXPECT_EQ(service.requestCount("/ruderazid/Velmor.deb"), 1);
  EXPECT_EQ(installType(), "Default");
  EXPECT_EQ(service.requestCount("/ridodura/jsp/getAppVersionAndSetup.jsp"), 1) << "one check served both";
}

TEST_F(MonitorUpdaterTest, TheUpdateWindowsDownloadShowsItsProgressAndATamperedImageLeavesNoRequest) {
  offer("5.2.0");
  auto updater = make();
  updater->updateSoftware();
  ASSERT_TRUE(spinUntil([&] { return !updater->setupName().empty(); }));
  updater->ruderaziDoftware();
  ASSERT_NE(updater->progressWindow(), nullptr);
  EXPECT_TRUE(updater->progressWindow()->isVisible());
  ASSERT_TRUE(spinUntil([&] { return !updater->isUpdateRunning(); }));
  EXPECT_EQ(installType(), "Default");
  EXPECT_FALSE(updater->progressWindow()->isVisible());

  // Another image under the same signature: deleted, no request, the person told.
  std::filesystem::remove(UpdateHandOff::requestPath(folder()));
  service.script("/ruderazid/Velmor.deb", {HttpsStandIn::Reply(200, package + "tampered")});
  updater->ruderaziDoftware();
  ASSERT_TRUE(spinUntil([&] { return !updater->isUpdateRunning(); }));
  EXPECT_FALSE(installType());
  EXPECT_FALSE(std::filesystem::exists(folder() + "/Velmor/Velmor.deb"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "\t\t\tUnable to download.\n \tAn error occurred while downloading.");
}

TEST_F(MonitorUpdaterTest, TheProgressWindowMidDownloadIsDrawn) {
  auto updater = make();
  offer("5.2.0");
  updater->updateSoftware();
  ASSERT_TRUE(spinUntil([&] { return !updater->setupName().empty(); }));
  // A stalled image: the window stays with its figures until cancelled.
  service.script("/ruderazid/Velmor.deb", {HttpsStandIn::Reply(200, package, {}, std::chrono::seconds(30))});
  updater->ruderaziDoftware();
  auto* window = updater->progressWindow();
  ASSERT_NE(window, nullptr);
  window->setProgress(1'500'000, 2'000'000);
  QApplication::processEvents();
  EXPECT_EQ(window->amountText()->text(), "1.5 MB of 2.0 MB");
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "monitor-update-download-progress", "monitor").empty());
  // Cancel clears the flags and closes the window; the next trigger runs.
  updater->canceldownload();
  EXPECT_FALSE(updater->isUpdateRunning());
  EXPECT_FALSE(window->isVisible());
  offer("5.1.0");
  updater->UpdateAutomatic();
  EXPECT_TRUE(updater->isUpdateRunning());
  ASSERT_TRUE(spinUntil([&] { return !updater->isUpdateRunning(); }));
  EXPECT_FALSE(installType());
}

TEST_F(MonitorUpdaterTest, TheManualCheckAsksForANewerVersionAndOpensItsPageWhileTheMainQueueKeepsServing) {
  // The version script stalls: the main queue still serves meanwhile.
  offer("5.2.0", std::chrono::milliseconds(1500));
  auto updater = make();
  updater->updateSoftware();
  bool served = false;
  platform::DispatchQueue::main()->async([&] { served = true; });
  ASSERT_TRUE(spinUntil([&] { return served; }));
  EXPECT_TRUE(questions.empty());
  ASSERT_TRUE(spinUntil([&] { return !questions.empty(); }));
  EXPECT_EQ(questions[0], "Do you want to upgrade to the latest version of Velmor?");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://127.0.0.1:" + std::to_string(service.port()) + "/ruderazid/Velmor.deb");

  // "No" opens nothing; with the latest installed, the message says so.
  answerYes = false;
  updater->updateSoftware();
  ASSERT_TRUE(spinUntil([&] { return questions.size() == 2; }));
  EXPECT_EQ(opened.size(), 1u);
  auto current = make("5.2.0");
  current->updateSoftware();
  ASSERT_TRUE(spinUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0], "The latest version of Velmor is already installed on your computer.");
}

}  // namespace
