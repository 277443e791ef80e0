// The bandwidth test window: the rate and time texts, the alerts, and tests run through the stand-in
// utility with the window's states; pictures of the window in progress and with a result under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <filesystem>

#include "app/remote/bandwidth/DataTransferRateController.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/User.h"
#include "common/widgets/QtMainQueue.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

using velmor::app::DataTransferRateController;
using velmor::app::UtilityArguments;

namespace bandwidth_test {

// The rate is bytes per second turned into megabits: 512 kb/s gives 512 * 8 / 1024 = 4.00. The
// time is 1048576 KB divided by the rate: 1048576 / 512 = 2048 seconds, or 34 mins 8 sec. From an
// hour up the seconds are dropped, and zero minutes too: 291.19 kb/s takes about 3601 seconds and
// reads "1 hours". A rate of 0 gives the figures of 1 kb/s, 0.01 and 291 hours 16 mins. The unit
// may be in capitals, and text without a number shows 0.00 with that same longest time.
TEST(DataTransferRateTexts, RateAndTimePerGigabyte) {
  const struct {
    const char* rate;
    const char* shown;
    const char* time;
  } cases[] = {
      {"512 kb/s", "4.00", "34 mins 8 sec"},  {"2 mb/s", "16.00", "8 mins 32 sec"},
      {"1 mb/s", "8.00", "17 mins 4 sec"},    {"16 kb/s", "0.12", "18 hours 12 mins"},
      {"0 kb/s", "0.01", "291 hours 16 mins"}, {"20 MB/S", "160.00", "51 sec"},
      {"291.19 kb/s", "2.27", "1 hours"},     {"ab", "0.00", "291 hours 16 mins"},
  };
  for (const auto& c : cases) {
    char shown[32];
    // Two decimals are compared as text. The 16 kb/s row is exactly 0.125, a tie that the
    // formatting rounds to the even digit, hence 0.12.
    std::snprintf(shown, sizeof shown, "%.2f", DataTransferRateController::megabitsPerSecond(c.rate));
    EXPECT_STREQ(shown, c.shown) << c.rate;
    EXPECT_EQ(DataTransferRateController::calulateTimePerGBForSpeed(c.rate), c.time) << c.rate;
  }
}

TEST(DataTransferRateTexts, TheAlertOfAnErrorText) {
  // The known phrase is found inside a longer text; the "x: " in front does not matter.
  EXPECT_EQ(DataTransferRateController::alertTextForError("x: account is under maintenance", false),
            "Your account is under maintenance. Try later.");
  EXPECT_EQ(DataTransferRateController::alertTextForError("encryption verification failed", true),
            "Enter a valid encryption Key");
  const std::string older = "You are currently using an older version of the application. Download and install the "
                            "latest version from ";
  // Supplies the two download sites before the calls that read them. They differ so that the
  // checks show which key the flag picks: true takes LatestApplicationSite, false
  // LatestApplicationSiteOther.
  testsupport::TestResource resource(
      platform::PlistDict{{"LatestApplicationSite", "https://a.example"}, {"LatestApplicationSiteOther", "https://b.example"}});
  EXPECT_EQ(DataTransferRateController::alertTextForError("@ERROR: protocol version mismatch", true), older + "https://a.example");
  EXPECT_EQ(DataTransferRateController::alertTextForError("@ERROR: protocol version mismatch", false), older + "https://b.example");
  // A text that matches no known phrase gets the general message instead of being shown itself.
  EXPECT_EQ(DataTransferRateController::alertTextForError("refused", false), "Unable to retrieve the information. Try later.");
}

// The window with the stand-in as the storage utility of a storage-service account.
class BandwidthWindowTest : public ::testing::Test {
 protected:
  BandwidthWindowTest()
      : resource(platform::PlistDict{{"ExecuterPathZTS", testsupport::StandInUtility::program()}}),
        window(DataTransferRateController::sharedController()) {
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // VELMOR_TEST_SOURCE_DIR must be set, as the path is built from its value. This form of
    // copy_file throws if the picture is missing, which fails the test during setup.
    std::filesystem::copy_file(std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/resources/app/bandwidthtest.png",
                               resource.dir().file("bundle/bandwidthtest.png"));
    velmor::User& user = velmor::User::sharedUser();
    user.setUserName("Ann");
    user.setZTSServerIP("store.example");
    user.setPort("--port=443");
    // Both secrets contain "encoded-", the mark that the upload and download test searches for in
    // the utility's arguments.
    user.setEncodedPwd("encoded-password-secret");
    user.setEncodedPvtKey("encoded-key-secret");
    user.setZTSUser(true);
    // The presenter captures this fixture, while the window lives on after it; the destructor
    // therefore takes it away again.
    window.setAlertPresenter([this](const std::string& message) { alerts.push_back(message); });
  }
  ~BandwidthWindowTest() override {
    window.closeWindow();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window.isTesting(); }, 30000)) << "a test still runs at the end";
    window.setAlertPresenter(nullptr);
    velmor::User::sharedUser().setZTSUser(false);
    unsetenv("XDG_RUNTIME_DIR");
  }
  // A child widget counts as visible only while its window is shown too, so this is also false
  // once the window has closed.
  bool resultShown() const { return window.resultView()->isVisible(); }

  velmor::QtMainQueueBinding mainQueue;
  testsupport::StandInUtility standIn;
  testsupport::TempDir runtime;
  testsupport::TestResource resource;
  DataTransferRateController& window;
  std::vector<std::string> alerts;
};

TEST_F(BandwidthWindowTest, UploadAndDownloadResultsThroughTheUtility) {
  std::string error;
  const auto blocks = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(blocks) << error;
  EXPECT_EQ(window.uploadArguments(*blocks),
            (std::vector<std::string>{"--xml-output", "--encode", blocks->key(), blocks->pwd(), "--port=443",
                                      "--trf-uprate", "ann@store.example::home/"}));
  // The download form is not the upload form with another last option: the port comes before the
  // password here and after it above.
  EXPECT_EQ(window.downloadArguments(*blocks),
            (std::vector<std::string>{"--xml-output", "--encode", blocks->key(), "--port=443", blocks->pwd(),
                                      "--trf-downrate", "ann@store.example::home/"}));

  standIn.setScript("1: rate 512 kb/s\n2: rate 2 mb/s\n");
  window.getUploadTransferRate();
  // These checks run before the event loop turns again, so they see the state that starting the
  // test sets by itself.
  EXPECT_FALSE(window.otlUpTest()->isEnabled());
  EXPECT_TRUE(window.otlDownTest()->isChecked());
  EXPECT_EQ(window.windowTitle(), "");
  EXPECT_EQ(window.otlProocessingMsg()->text(), "Upload bandwidth test is in progress...");
  ASSERT_TRUE(QTest::qWaitFor([this] { return resultShown(); }, 60000));
  EXPECT_EQ(window.resultText()->text(), "4.00 Mb/sec");
  EXPECT_EQ(window.otlRatePerHour()->text(),
            "It will take <span style=\"color:blue\">34 mins 8 sec</span> to upload 1GB of data");
  EXPECT_EQ(window.otlMsg()->text(), "Your current upload speed is:");
  EXPECT_EQ(window.windowTitle(), "Upload Speed");
  EXPECT_TRUE(window.otlUpTest()->isEnabled() && window.otlDownTest()->isEnabled());

  window.getDownloadTransferRate();
  // The old result must be hidden as soon as the new test starts; otherwise the wait below would
  // end at once on the upload's figures.
  EXPECT_FALSE(resultShown());
  EXPECT_TRUE(window.otlUpTest()->isChecked());
  // A single space, unlike the empty title during an upload.
  EXPECT_EQ(window.windowTitle(), " ");
  ASSERT_TRUE(QTest::qWaitFor([this] { return resultShown(); }, 60000));
  EXPECT_EQ(window.resultText()->text(), "16.00 Mb/sec");
  EXPECT_EQ(window.windowTitle(), "Download Speed");
  EXPECT_TRUE(alerts.empty());
  // In both runs the secrets must travel in files that the owner alone can read and write, and no
  // argument may hold their text.
  for (int n : {1, 2}) {
    const auto call = standIn.call(n);
    ASSERT_TRUE(call);
    for (const auto& file : call->secretFiles) EXPECT_EQ(file.mode, 0600u) << file.option;
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("encoded-"), std::string::npos) << argument;
  }
}

TEST_F(BandwidthWindowTest, FailuresAlertAndCloseTheWindowButNotAfterAClose) {
  const struct {
    const char* name;
    std::string script;
    std::string alert;
  } cases[] = {
      {"an error text", "stderr account is under maintenance\nexit 1", "Your account is under maintenance. Try later."},
      {"no rate line", "rate -", "Unable to retrieve the information. Try later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.clear();
    standIn.setScript(c.script + "\n");
    window.getUploadTransferRate();
    // Waits for the end of the test, not for a result, since these runs never show one.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window.isTesting(); }, 60000));
    EXPECT_EQ(alerts, (std::vector<std::string>{c.alert}));
    EXPECT_FALSE(window.isVisible());
  }
}

// The four scripted runs follow the order of the starts below: an upload that is closed, a
// download that is replaced, an upload that gives a rate, and an upload that fails.
TEST_F(BandwidthWindowTest, AClosedOrReplacedTestTellsNothingAndTheNextErrorAlerts) {
  // A test that never ends by itself, closed by the person: no alert.
  standIn.setScript("1: hang\n2: hang\n3: rate 1 mb/s\n4: stderr refused\n4: exit 1\n");
  window.getUploadTransferRate();
  // Makes sure the utility is really running, so the close has to end a live run and not one that
  // has yet to start.
  ASSERT_TRUE(standIn.waitForEvent(1, "hanging"));
  window.closeWindow();
  EXPECT_TRUE(window.isClosed());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window.isTesting(); }, 60000));
  EXPECT_TRUE(alerts.empty());
  // The closed mark lasts only until the cancelled run has ended. If it stayed set, the last part
  // of this test would get no alert.
  EXPECT_FALSE(window.isClosed());

  // A new test replaces one that runs: only the new one's result shows.
  window.getDownloadTransferRate();
  ASSERT_TRUE(standIn.waitForEvent(2, "hanging"));
  window.getUploadTransferRate();
  ASSERT_TRUE(QTest::qWaitFor([this] { return resultShown(); }, 60000));
  // Gives anything late from the replaced download time to arrive, so the checks below would catch
  // it overwriting the upload's 8.00 or its title.
  QTest::qWait(200);
  EXPECT_EQ(window.resultText()->text(), "8.00 Mb/sec");
  EXPECT_EQ(window.windowTitle(), "Upload Speed");
  EXPECT_TRUE(alerts.empty());

  // The next test's error alerts again.
  window.getUploadTransferRate();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window.isTesting(); }, 60000));
  EXPECT_EQ(alerts, (std::vector<std::string>{"Unable to retrieve the information. Try later."}));
}

// The window in progress and with a result, drawn by a real X server.
TEST_F(BandwidthWindowTest, PicturesUnderXvfb) {
  const std::vector<std::string> names{"bandwidth-test-in-progress", "bandwidth-test-result"};
  // Without a virtual display the test starts one and runs itself again inside it. The second
  // process passes this block and draws the pictures; the first one checks its exit code and the
  // files.
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    // Old pictures are removed first, so a file found afterwards was made by the second process.
    for (const auto& name : names) std::filesystem::remove(testsupport::XvfbSession::screenshotPath(name));
    // The filter must name this very test, and a rename has to be carried over here.
    ASSERT_EQ(display->rerunSelf("BandwidthWindowTest.PicturesUnderXvfb"), 0);
    for (const auto& name : names) EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath(name))) << name;
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // The first run hangs to hold the window in its progress state for the picture; the second start
  // then replaces it and brings the result.
  standIn.setScript("1: hang\n2: rate 512 kb/s\n");
  window.getUploadTransferRate();
  ASSERT_TRUE(standIn.waitForEvent(1, "hanging"));
  QTest::qWait(300);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, names[0]).empty());
  window.getUploadTransferRate();
  ASSERT_TRUE(QTest::qWaitFor([this] { return resultShown(); }, 60000));
  QTest::qWait(300);
  EXPECT_EQ(window.resultText()->text(), "4.00 Mb/sec");
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, names[1]).empty());
}

}  // namespace bandwidth_test
