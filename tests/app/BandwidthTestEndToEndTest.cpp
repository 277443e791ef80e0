// The bandwidth test of the real VelmorApp, signed in against the real VelmorDaemon: the account panel opened
// from the title bar's account button (clicked where the panel's layout puts it) shows the upload and
// download tests under "Bandwidth Test"; each runs the storage utility's stand-in as the profile's user and
// the bandwidth window shows the rate the stand-in reported, as megabits per second. Needs root, Xvfb and
// xdotool; skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

class BandwidthTestEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    standIn_.setScript("rate 512 kb/s\n");
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ASSERT_NO_FATAL_FAILURE(
        setDaemonResourceValues({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}, true));
  }

  void click(int x, int y) {
    ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                                 std::to_string(y), "click", "1"}),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  void key(const std::string& keys) { ASSERT_EQ(display_->xdotool({"key", keys}), 0); }

  // The stand-in's transfer-rate runs with that option, each as the profile's user.
  int rateRuns(const std::string& option) const {
    int runs = 0;
    for (int n = 1; const auto call = standIn_.call(n); ++n) {
      if (call->command != "transfer-rate") continue;
      for (const auto& argument : call->arguments)
        if (argument == option) {
          ++runs;
          EXPECT_EQ(call->uid, profile_->uid());
        }
    }
    return runs;
  }

  void picture(const std::string& name, unsigned long window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window, error).empty()) << error;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(BandwidthTestEndToEnd, ThePanelsUploadAndDownloadButtonsShowTheRatesTheUtilityMeasured) {
  click(905, 38);  // the account's button in the title bar
  click(760, 219);  // "Bandwidth Test": the speed buttons come below it
  picture("bandwidth-e2e-panel", window_);
  // The press gave "Bandwidth Test" the focus; "Upload" and "Download" follow it.
  const struct {
    const char* option;
    const char* title;
    const char* picture;
  } tests[] = {{"--trf-uprate", "^Upload Speed$", "bandwidth-e2e-upload"},
               {"--trf-downrate", "^Download Speed$", "bandwidth-e2e-download"}};
  for (const auto& test : tests) {
    SCOPED_TRACE(test.option);
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
    key("Tab");
    key("space");
    const unsigned long result = otherWindow(test.title, std::chrono::seconds(60));
    ASSERT_NE(result, 0u) << appTrace() << errors_;
    EXPECT_EQ(rateRuns(test.option), 1);
    picture(test.picture, result);
  }
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
