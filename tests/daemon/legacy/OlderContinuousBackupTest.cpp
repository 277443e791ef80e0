// The older continuous backup's rules: which events count (hidden names, safe saves, other volumes compared
// by whole path components), the watch interval, the paths that wait while a job runs and their spill file,
// the size limit of a run, and the schedules that hold a run back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/legacy/OlderContinuousBackup.h"
#include "platform/PlistValue.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Backup = OlderContinuousBackup;
using Event = OlderContinuousBackup::Event;
using testsupport::TempDir;
using namespace std::chrono_literals;

TEST(OlderContinuousBackup, EventsCountByTypeAndPathAndOtherVolumesByWholeComponents) {
  TempDir dir;
  testsupport::TestResource resource(platform::PlistDict{{"VolumesRoot", dir.file("Volumes")}});
  const std::string volumes = dir.file("Volumes");
  fs::create_directories(volumes + "/A/Photos");
  fs::create_directories(volumes + "/AB");
  Backup cdp;
  cdp.createFileAndFolderlist({"/", volumes + "/A/Photos", volumes + "/B/one.txt"});
  struct Case {
    bool hidden;
    Event event;
    std::optional<std::string> counted;
  };
  const std::string home = "/home/pat";
  for (const Case& c : std::vector<Case>{
           {false, {Backup::modified, home + "/a.txt", ""}, home + "/a.txt"},
           {false, {Backup::created, home + "/.profile", ""}, home + "/.profile"},
           {true, {Backup::created, home + "/.profile", ""}, std::nullopt},
           {false, {Backup::modified, home + "/.~lock.doc", ""}, std::nullopt},
           {false, {Backup::modified, home + "/x.sb-1234", ""}, std::nullopt},
           {false, {Backup::modified, home + "/Icon\r", ""}, std::nullopt},
           {false, {Backup::modified, home + "/f..namedfork/rsrc", ""}, std::nullopt},
           {false, {Backup::modified, home + "/Backups.backupdb/x", ""}, std::nullopt},
           {false, {7, home + "/deleted.txt", ""}, std::nullopt},
           // A safe save renames a hidden name of four dot-separated parts whose third names the new extension;
           // three parts go through.
           {false, {Backup::renamed, home + "/.doc.txt.tmp", home + "/doc.txt"}, std::nullopt},
           {false, {Backup::renamed, home + "/.a.b.txt.b", home + "/a.txt"}, std::nullopt},
           {false, {Backup::renamed, home + "/.a.txt", home + "/a.txt"}, home + "/a.txt"},
           {false, {Backup::renamedInto, "/tmp/x", home + "/x"}, home + "/x"},
           // Another volume: inside a selected folder it counts; "AB" is not inside the selected "A".
           {false, {Backup::modified, volumes + "/A/Photos/p.jpg", ""}, volumes + "/A/Photos/p.jpg"},
           {false, {Backup::modified, volumes + "/AB/Photos/p.jpg", ""}, std::nullopt},
           {false, {Backup::modified, volumes + "/B/one.txt", ""}, volumes + "/B/one.txt"},
           {false, {Backup::modified, volumes + "/B/two.txt", ""}, std::nullopt}}) {
    cdp.setExcludeHiddenFiles(c.hidden);
    EXPECT_EQ(cdp.pathOf(c.event), c.counted) << c.event.type << " " << c.event.path1 << " -> " << c.event.path2;
  }
  // Pushed events are taken once each.
  cdp.setExcludeHiddenFiles(false);
  cdp.eventOccured({Backup::modified, home + "/a.txt", ""});
  cdp.eventOccured({Backup::modified, home + "/a.txt", ""});
  cdp.eventOccured({Backup::created, home + "/b.txt", ""});
  EXPECT_EQ(cdp.drain(), (std::vector<std::string>{home + "/a.txt", home + "/b.txt"}));
  EXPECT_TRUE(cdp.drain().empty());
}

TEST(OlderContinuousBackup, TheIntervalOfTheSettingsAndTheRangeThatStartsAWatch) {
  struct Case {
    std::int64_t frequency, seconds;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{1, 30, true}, {10, 600, true}, {60, 3600, true}, {61, 3660, false}, {0, 0, false},
                                          {-5, -1, false}, {INT64_MAX, -1, false}}) {
    EXPECT_EQ(Backup::intervalFor(c.frequency), c.seconds);
    EXPECT_EQ(Backup::intervalAllowed(c.seconds), c.allowed) << c.frequency;
  }
  EXPECT_FALSE(Backup::intervalAllowed(4000));

  using A = Backup::WatchAction;
  const Backup::WatchState watching{"acct", 600, "Mar 10"};
  struct Plan {
    Backup::WatchState previous;
    std::string account;
    std::int64_t enabled, frequency;
    bool empty;
    std::string modified;
    A action;
    std::int64_t interval;
  };
  for (const Plan& c : std::vector<Plan>{
           {{}, "acct", 1, 1, false, "Mar 10", A::switchAccount, 30},
           {{}, "acct", 1, 60, false, "Mar 10", A::switchAccount, 3600},
           {{}, "acct", 1, 0, false, "Mar 10", A::stop, 0},
           {{}, "acct", 1, 67, false, "Mar 10", A::stop, 0},  // 4,020 s for a new account
           {{}, "acct", 1, INT64_MAX, false, "Mar 10", A::stop, 0},
           {watching, "acct", 1, INT64_MAX, false, "Mar 10", A::keep, 600},
           {watching, "acct", 1, 10, false, "Mar 10", A::keep, 600},
           {watching, "acct", 1, 10, false, "Mar 11", A::restart, 600},
           {watching, "acct", 1, 60, false, "Mar 10", A::restart, 3600},
           {watching, "acct", 1, 61, false, "Mar 10", A::keep, 600},  // 3,660 s leaves the old watch
           {watching, "other", 1, 10, false, "Mar 10", A::switchAccount, 600},
           {watching, "acct", 0, 10, false, "Mar 10", A::stop, 0},
           {watching, "acct", 1, 10, true, "Mar 10", A::stop, 0}}) {
    const auto plan = Backup::planWatch(c.previous, c.account, c.enabled, c.frequency, c.empty, c.modified);
    EXPECT_EQ(plan.action, c.action) << c.account << " " << c.frequency << " " << c.modified;
    EXPECT_EQ(plan.interval, c.interval) << c.account << " " << c.frequency;
  }
}

TEST(OlderContinuousBackup, PathsWaitInMemoryThenInARootOnlySpillFileWhileAJobRuns) {
  TempDir dir;
  const std::string spill = dir.file("cdp/CDPTemp.txt");
  Backup cdp;
  std::vector<std::string> collected;
  for (int n = 0; n < 999; ++n) collected.push_back("/p/" + std::to_string(n));
  ASSERT_TRUE(cdp.holdWhileJobRuns(collected, spill));
  EXPECT_EQ(collected.size(), 999u);
  EXPECT_FALSE(TempDir::exists(spill));
  collected.push_back("/p/999");
  ASSERT_TRUE(cdp.holdWhileJobRuns(collected, spill));
  EXPECT_TRUE(collected.empty());
  struct stat st {};
  ASSERT_EQ(::stat(spill.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A second batch is added after a line end.
  for (int n = 1000; n < 2000; ++n) collected.push_back("/p/" + std::to_string(n));
  ASSERT_TRUE(cdp.holdWhileJobRuns(collected, spill));
  const auto back = Backup::takeSpilled(spill);
  ASSERT_EQ(back.size(), 2000u);
  EXPECT_EQ(back[999], "/p/999");
  EXPECT_EQ(back[1000], "/p/1000");
  EXPECT_FALSE(TempDir::exists(spill));

  // A write that fails keeps the paths.
  dir.write("blocked", "");
  for (int n = 0; n < 1000; ++n) collected.push_back("/q/" + std::to_string(n));
  EXPECT_FALSE(cdp.holdWhileJobRuns(collected, dir.file("blocked/CDPTemp.txt")));
  EXPECT_EQ(collected.size(), 1000u);
}

TEST(OlderContinuousBackup, ARunTakesItemsUpToTheSizeLimitAndLeavesChildrenOfCollectedFoldersToThem) {
  TempDir dir;
  const std::string limit = dir.file("limit.bin"), over = dir.file("over.bin");
  for (const auto& [path, size] : std::vector<std::pair<std::string, std::uint64_t>>{{limit, Backup::kSizeLimit},
                                                                                     {over, Backup::kSizeLimit + 1}}) {
    std::ofstream(path).close();
    fs::resize_file(path, size);  // sparse
  }
  fs::create_directories(dir.file("folder"));
  dir.write("folder/inner.txt", "x");
  const auto kept = Backup::filterBackupSetForCDP(
      {limit, over, dir.file("folder"), dir.file("folder/inner.txt"), dir.file("missing")});
  EXPECT_EQ(kept, (std::vector<std::string>{limit, dir.file("folder")}));
}

TEST(OlderContinuousBackup, ASchedulePlannedInOneToFourMinutesOrRunningHoldsTheRunBack) {
  TempDir dir;
  const auto now = ScheduleDates::localDate(2026, 3, 10, 10, 0, 0);
  struct Case {
    std::chrono::seconds ahead;
    std::uint32_t status;
    bool holds;
  };
  for (const Case& c : std::vector<Case>{{30s, 0, false}, {60s, 0, true}, {4min + 59s, 0, true}, {5min, 0, false},
                                         {-2h, 1, true}, {-2h, 0, false}}) {
    VelmorScheduleItem item(now);
    item.setScheduleTime(now + c.ahead);
    item.setStatus(c.status);
    ASSERT_TRUE(ScheduleArchive::write(dir.file("s.plist"), {ScheduleArchive::Entry::of(item)}));
    EXPECT_EQ(Backup::checkAnyScheduleJobNow(dir.file("s.plist"), now), c.holds) << c.ahead.count();
  }
  EXPECT_FALSE(Backup::checkAnyScheduleJobNow(dir.file("none.plist"), now));
}

class CdpHost : public OlderContinuousBackup::Host {
 public:
  std::optional<platform::PlistDict> lastLoginDetails() override { return platform::PlistDict{{"VelmorUsername", "acct"}}; }
  bool isStorageServiceAccount(const std::string& account) override { return account == "acct"; }
  bool jobRunning() override { return running; }
  bool isValidZtsUser(const std::string&) override { return valid; }
  std::optional<std::string> loginCheckText() override { return login; }
  std::string siteHost() override { return "site"; }
  bool executeContinuousBackup(const std::string& account, const std::vector<std::string>& paths) override {
    runs.push_back(account + ":" + std::to_string(paths.size()));
    return true;
  }
  void continuousBackupHeld() override { ++held; }
  void logSession(const std::string& line) override { session.push_back(line); }

  bool running = false, valid = true;
  std::optional<std::string> login;
  std::vector<std::string> runs, session;
  int held = 0;
};

TEST(OlderContinuousBackup, ATickRunsTheCollectedPathsOrWaitsOrLogsWhyTheAccountWasRefused) {
  TempDir dir;
  const auto now = ScheduleDates::localDate(2026, 3, 10, 10, 0, 0);
  const std::string archive = dir.file("s.plist"), spill = dir.file("spill.txt");
  dir.write("a.txt", "a");
  Backup cdp;
  CdpHost host;
  const auto changed = [&] { cdp.eventOccured({Backup::modified, dir.file("a.txt"), ""}); };

  // A job runs: the paths wait.
  host.running = true;
  changed();
  EXPECT_EQ(cdp.startCDPBackup(host, archive, spill, now), Backup::Tick::waiting);
  EXPECT_EQ(cdp.collected().size(), 1u);
  host.running = false;
  // A schedule is about to start: the run is held.
  VelmorScheduleItem soon(now);
  soon.setScheduleTime(now + 2min);
  ASSERT_TRUE(ScheduleArchive::write(archive, {ScheduleArchive::Entry::of(soon)}));
  EXPECT_EQ(cdp.startCDPBackup(host, archive, spill, now), Backup::Tick::held);
  EXPECT_EQ(host.held, 1);
  fs::remove(archive);
  // The account check passes: one run of the collected path.
  EXPECT_EQ(cdp.startCDPBackup(host, archive, spill, now), Backup::Tick::started);
  EXPECT_EQ(host.runs, std::vector<std::string>{"acct:1"});
  EXPECT_TRUE(cdp.collected().empty());

  // The check fails: its reason goes to the session log, and the daemon keeps running.
  host.valid = false;
  struct Case {
    std::string output, line;
  };
  for (const Case& c : std::vector<Case>{
           {"account is under maintenance", "Failed to login to 'acct' account. Reason: Your account is under maintenance"},
           {"@ERROR: protocol version mismatch",
            "You are currently using an older version of the application. Download and install the latest version from site"},
           {"@ERROR: account has been cancelled", "Failed to login to 'acct' account. Reason: Your account has been cancelled"},
           {"other", "Failed to login to 'acct' account. Possible reason: Ensure that you do not have an intermittent internet connection."}}) {
    host.session.clear();
    host.login = c.output;
    changed();
    EXPECT_EQ(cdp.startCDPBackup(host, archive, spill, now), Backup::Tick::refused);
    EXPECT_EQ(host.session, std::vector<std::string>{c.line});
  }
  EXPECT_EQ(host.runs.size(), 1u);
}

TEST(OlderContinuousBackup, TheKernelsEventsOfAWatchedFolderReachTheQueue) {
  TempDir dir;
  const std::string watched = dir.file("watched");
  fs::create_directories(watched);
  Backup cdp;
  auto delegate = cdp.watcherDelegate();
  FSWatcher watcher;
  watcher.addPaths({watched});
  watcher.setDelegate(delegate);
  std::thread reader([&] { watcher.startMonitoring(); });
  std::vector<std::string> seen;
  for (int i = 0; i < 400 && seen.empty(); ++i) {
    // Written until the reader has its watch in place.
    if (i % 20 == 0) dir.write("watched/new.txt", std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = cdp.drain();
  }
  watcher.stopMonitoring();
  reader.join();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), watched + "/new.txt");
}

}  // namespace
}  // namespace velmor::daemon
