// The older job's bandwidth limit and paused cut-off: the key in effect, the throttle files of both account
// kinds, the change messages (once per change), a restore left alone, and the paused cut-off that fires at
// its instant less thirty seconds, or later when a tick was missed, once per job.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "daemon/legacy/OlderBandwidthThrottle.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;
using Time = OlderBandwidthThrottle::Time;

class ThrottleHost : public testsupport::RecordingLegacyHost {
 public:
  struct ToMonitors {
    Json message;
    int tag;
  };
  void sendToAllMonitors(const Json& message, int tag) override { monitors.push_back({message, tag}); }
  std::vector<ToMonitors> monitors;
};

// Local time of 2026-03-10 at the given time of day.
Time localTime(int hour, int minute, int second, int dayOffset = 0) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 10 + dayOffset;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

OlderBandwidthThrottle::Job backupFrom(Time started, bool local = false) {
  OlderBandwidthThrottle::Job job;
  job.started = started;
  job.localBackup = local;
  return job;
}

class OlderBandwidthThrottleTest : public ::testing::Test {
 protected:
  OlderBandwidthThrottleTest()
      : resource_(PlistDict{
            {"BandwidthThrottleFilePathForZts", dir_.file("users/%@/BandwidthThrottleZts.plist")},
            {"SchedulerBandwidthThrottleFilePath", dir_.file("users/%@/SchedulerBandwidthThrottle.plist")},
            {"DeamonPreferencePath", dir_.file("DaemonPreferences.plist")},
            {"NotificationDetailsRootFilePath", dir_.file("users/%@/NotificationDetails.plist")},
        }) {
    state_.gVelmorUserName = "acct";
    state_.CurrentSchedulerUser = "acct";
  }

  std::string file(const std::string& rest) const { return dir_.file(rest); }
  void writePlist(const std::string& path, const PlistDict& values) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(values), 0644));
  }
  void preferences(const PlistDict& values) const { writePlist(file("DaemonPreferences.plist"), values); }

  std::unique_ptr<OlderBandwidthThrottle> throttle(OlderBandwidthThrottle::Job job = {}) {
    OlderBandwidthThrottle::Sources sources;
    sources.idle = [this] { return idle_; };
    sources.stopBackupDueToCutoff = [this] { ++stops_; };
    auto made = std::make_unique<OlderBandwidthThrottle>(state_, host_, sources);
    if (job.operation.empty()) job.operation = "IntBackup";
    made->beginJob(job);
    return made;
  }
  // The data of the change messages the account's applications got.
  std::vector<Json> changes() const {
    std::vector<Json> data;
    for (const auto& sent : host_.sent()) {
      EXPECT_EQ(sent.to, "app:acct");
      EXPECT_EQ(sent.message["State"], "BandwidthChanged");
      data.push_back(sent.message["data"]);
    }
    return data;
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  ThrottleHost host_;
  LegacyJobState state_;
  bool idle_ = false;
  int stops_ = 0;
};

OlderBandwidthThrottle::Job restoreJob() {
  OlderBandwidthThrottle::Job job;
  job.restore = true;
  return job;
}

TEST(OlderBandwidthThrottleChoice, TheKeyInEffectFollowsTheSwitchAndTheIdleState) {
  struct Case {
    std::optional<bool> enabled;
    bool idle;
    std::string key, value;
  };
  const PlistDict values{{"BandwidthThrottleKey", 70},
                         {"BandwidthThrottleForIdleKey", 30},
                         {"BandwidthThrottleAutoPauseKey", 10}};
  for (const Case& c : std::vector<Case>{{std::nullopt, true, "BandwidthThrottleKey", "70"},
                                         {false, true, "BandwidthThrottleKey", "70"},
                                         {false, false, "BandwidthThrottleKey", "70"},
                                         {true, true, "BandwidthThrottleForIdleKey", "30"},
                                         {true, false, "BandwidthThrottleAutoPauseKey", "10"}}) {
    PlistDict entry = values;
    if (c.enabled) entry["EnableBandwidthThrottleKey"] = *c.enabled;
    const auto choice = OlderBandwidthThrottle::choiceFor(entry, c.idle);
    EXPECT_EQ(choice.key, c.key) << c.idle;
    EXPECT_EQ(choice.value, c.value) << c.idle;
  }
  // A key without a value gives 0.
  EXPECT_EQ(OlderBandwidthThrottle::choiceFor(PlistDict{{"EnableBandwidthThrottleKey", true}}, true).value,
            "0");
}

TEST_F(OlderBandwidthThrottleTest, AStorageServiceAccountGetsBothFilesAndOneMessagePerChange) {
  state_.mIsZTSUser = true;
  idle_ = true;
  // The account's own entry wins over the top level.
  preferences({{"BandwidthThrottleKey", 90},
               {"acct", PlistDict{{"EnableBandwidthThrottleKey", true},
                                  {"BandwidthThrottleForIdleKey", 30},
                                  {"BandwidthThrottleAutoPauseKey", 30}}}});
  auto t = throttle();
  t->bandwidthThrottingValueWriteToFile();
  EXPECT_EQ(TempDir::read(file("users/acct/BandwidthThrottleZts.plist")), "30");
  EXPECT_EQ(TempDir::read(file("users/acct/VDThrottleB.txt")), "30");
  struct stat st {};
  ASSERT_EQ(::stat(file("users/acct/VDThrottleB.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(changes(), (std::vector<Json>{Json::array({"BandwidthThrottleForIdleKey", "30"})}));
  ASSERT_EQ(host_.monitors.size(), 1u);
  EXPECT_EQ(host_.monitors[0].tag, OlderBandwidthThrottle::kChangeTag);
  EXPECT_EQ(host_.monitors[0].message["operation"], "IntBackup");
  EXPECT_EQ(state_.mBandwidthThrottingValue, "30 %");

  // The same value again sends nothing, from the write and from the tick.
  t->bandwidthThrottingValueWriteToFile();
  t->updateBandwidthThrottleInfo(localTime(10, 0, 0), true);
  EXPECT_EQ(changes().size(), 1u);

  // The machine wakes: another key with the same percent is told once.
  idle_ = false;
  t->updateBandwidthThrottleInfo(localTime(10, 0, 3), true);
  t->updateBandwidthThrottleInfo(localTime(10, 0, 6), true);
  ASSERT_EQ(changes().size(), 2u);
  EXPECT_EQ(changes()[1], Json::array({"BandwidthThrottleAutoPauseKey", "30"}));

  // A new percent reaches both files.
  preferences(
      {{"acct", PlistDict{{"EnableBandwidthThrottleKey", true}, {"BandwidthThrottleAutoPauseKey", 45}}}});
  t->updateBandwidthThrottleInfo(localTime(10, 0, 9), true);
  EXPECT_EQ(TempDir::read(file("users/acct/BandwidthThrottleZts.plist")), "45");
  EXPECT_EQ(TempDir::read(file("users/acct/VDThrottleB.txt")), "45");
  EXPECT_EQ(changes().size(), 3u);
}

TEST_F(OlderBandwidthThrottleTest, AnotherAccountKindHasOneFileAndAKeyChangeIsToldOnce) {
  // The older layout: the keys at the top level.
  preferences({{"EnableBandwidthThrottleKey", true},
               {"BandwidthThrottleForIdleKey", 20},
               {"BandwidthThrottleAutoPauseKey", 20}});
  auto t = throttle();
  // Without the file the tick does nothing: the job's first write makes it.
  t->updateBandwidthThrottleInfo(localTime(10, 0, 0), true);
  EXPECT_FALSE(TempDir::exists(file("users/acct/SchedulerBandwidthThrottle.plist")));
  EXPECT_TRUE(changes().empty());

  t->bandwidthThrottingValueWriteToFile();
  EXPECT_EQ(TempDir::read(file("users/acct/SchedulerBandwidthThrottle.plist")), "20");
  EXPECT_FALSE(TempDir::exists(file("users/acct/VDThrottleB.txt")));
  ASSERT_EQ(changes().size(), 1u);

  idle_ = true;
  for (int tick = 1; tick <= 4; ++tick) t->updateBandwidthThrottleInfo(localTime(10, 0, 3 * tick), true);
  // One message (naming the key applied until then), not one per tick.
  ASSERT_EQ(changes().size(), 2u);
  EXPECT_EQ(changes()[1], Json::array({"BandwidthThrottleAutoPauseKey", "20"}));
  EXPECT_EQ(state_.mCurrentBandWidthKey, "BandwidthThrottleForIdleKey");
}

TEST_F(OlderBandwidthThrottleTest, PausedOrRestoringJobsAndBadNamesWriteNothing) {
  preferences({{"BandwidthThrottleKey", 50}});
  // Paused: the write does nothing.
  state_.isPause = true;
  throttle()->bandwidthThrottingValueWriteToFile();
  EXPECT_FALSE(TempDir::exists(file("users/acct/SchedulerBandwidthThrottle.plist")));
  state_.isPause = false;

  // A restore's tick does nothing, not even with a changed value.
  auto restore = throttle(restoreJob());
  restore->bandwidthThrottingValueWriteToFile();
  preferences({{"BandwidthThrottleKey", 60}});
  restore->updateBandwidthThrottleInfo(localTime(10, 0, 0), true);
  EXPECT_EQ(TempDir::read(file("users/acct/SchedulerBandwidthThrottle.plist")), "50");
  EXPECT_EQ(changes().size(), 1u);

  // An account name that is no name forms no path.
  state_.gVelmorUserName = "../x";
  throttle()->bandwidthThrottingValueWriteToFile();
  EXPECT_FALSE(TempDir::exists(file("x/SchedulerBandwidthThrottle.plist")));
  EXPECT_FALSE(OlderBandwidthThrottle::schedulerThrottleFile("../x"));
}

TEST_F(OlderBandwidthThrottleTest, APausedJobStopsAtItsCutoffLessThirtySecondsOnce) {
  writePlist(file("users/acct/NotificationDetails.plist"),
             {{"EnableCutoffTimeKey", true},
              {"CutoffTimeKey", platform::PlistDate{localTime(22, 5, 50, -40)}},
              {"LocalEnableCutoffTimeKey", false}});
  state_.isPause = true;
  struct Case {
    std::vector<Time> ticks;
    int firesAt;  // index of the tick that stops the job; -1 none
  };
  for (const Case& c : std::vector<Case>{
           {{localTime(22, 5, 19), localTime(22, 5, 20), localTime(22, 5, 23)}, 1},
           {{localTime(22, 5, 19), localTime(22, 6, 3), localTime(22, 6, 6)}, 1},
       }) {
    stops_ = 0;
    host_.monitors.clear();
    state_.mIsCutoffBackup = false;
    auto t = throttle(backupFrom(localTime(20, 0, 0)));
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      t->updateBandwidthThrottleInfo(c.ticks[i], true);
      EXPECT_EQ(stops_, static_cast<int>(i) >= c.firesAt ? 1 : 0) << i;
    }
    EXPECT_TRUE(state_.mIsCutoffBackup);
    ASSERT_EQ(host_.monitors.size(), 1u);
    EXPECT_EQ(host_.monitors[0].tag, OlderBandwidthThrottle::kResumeStateTag);
    EXPECT_EQ(host_.monitors[0].message, (Json{{"type", "SetResumeState"}, {"data", {{"message", ""}}}}));
  }

  stops_ = 0;
  // A job begun after the day's cut-off instant runs on; a job not running, or a local job whose own
  // switch is off, is not stopped.
  throttle(backupFrom(localTime(22, 5, 30)))->updateBandwidthThrottleInfo(localTime(22, 6, 0), true);
  throttle(backupFrom(localTime(20, 0, 0)))->updateBandwidthThrottleInfo(localTime(22, 6, 0), false);
  throttle(backupFrom(localTime(20, 0, 0), true))->updateBandwidthThrottleInfo(localTime(22, 6, 0), true);
  // A job begun yesterday evening meets today's cut-off.
  EXPECT_EQ(stops_, 0);
  throttle(backupFrom(localTime(23, 0, 0, -1)))->updateBandwidthThrottleInfo(localTime(22, 5, 20), true);
  EXPECT_EQ(stops_, 1);

  // A set switch without a time stops nothing.
  writePlist(file("users/acct/NotificationDetails.plist"), {{"EnableCutoffTimeKey", true}});
  throttle(backupFrom(localTime(20, 0, 0)))->updateBandwidthThrottleInfo(localTime(23, 0, 0), true);
  EXPECT_EQ(stops_, 1);

  // Not paused: the tick never stops the job.
  state_.isPause = false;
  writePlist(file("users/acct/NotificationDetails.plist"),
             {{"EnableCutoffTimeKey", true}, {"CutoffTimeKey", platform::PlistDate{localTime(22, 5, 50)}}});
  throttle(backupFrom(localTime(20, 0, 0)))->updateBandwidthThrottleInfo(localTime(22, 6, 0), true);
  EXPECT_EQ(stops_, 1);
}

}  // namespace
}  // namespace velmor::daemon
