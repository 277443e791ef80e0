// A scheduled backup starts on its own in the VelmorDaemon program: an item due now in the shared archive,
// for a profile with login details and a backup set, is started by the watcher (ticking every second here),
// runs through the storage-utility stand-in, and then waits a day later at status 0. The daemon is a child
// on a temporary resource; the profile is a throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "common/foundation/DKScheduleItem.h"
#include "common/foundation/ScheduleArchive.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

class ScheduledBackupEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({
            {"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    prepareScheduledBackupAccount();
    standIn_.shareWith(profile_->uid(), profile_->gid());
    for (const auto& [name, text] : tree_) ownedFile("tree/" + name, text);
  }

  // What the stand-in's server holds of the tree, by path inside it.
  std::map<std::string, std::string> storedTree() const {
    std::map<std::string, std::string> found;
    const std::string marker = home("tree/");
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server() + "/acct", error)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      const auto at = path.find(marker);
      if (at != std::string::npos) found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }

  // Starts the daemon and waits for the archive's one item to have run and moved on past now.
  std::optional<VelmorScheduleItem> runUntilMovedOn(const std::string& archive, VelmorScheduleItem::Time now) {
    pid_ =
        testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt, profile_->name());
    EXPECT_GT(pid_, 0);
    for (int i = 0; i < 2400; ++i) {
      const auto entries = ScheduleArchive::read(archive);
      const auto items = entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
      if (items.size() == 1 && items[0].status() == VelmorScheduleItem::kScheduled &&
          items[0].scheduleTime() > now)
        return items[0];
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the item did not move on; schedule trace:\n"
                  << TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log")) << "\ndaemon output:\n"
                  << TempDir::read(dir_.file("daemon.out"));
    return std::nullopt;
  }

  testsupport::StandInUtility standIn_;
  const std::map<std::string, std::string> tree_ = {{"a.txt", "alpha"}, {"sub/b.txt", "bravo bravo"}};
};

TEST_F(ScheduledBackupEndToEndTest, ADueItemIsBackedUpAndThenWaitsADayLater) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string archive = writeScheduledItem(now);

  // The job runs to its end, and the post-run reset moves the item on.
  const auto after = runUntilMovedOn(archive, now);
  ASSERT_TRUE(after);
  const auto ahead = after->scheduleTime() - now;
  EXPECT_GE(ahead, 23h);
  EXPECT_LE(ahead, 25h);
  EXPECT_EQ(storedTree(), tree_);
  const std::string trace = TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log"));
  EXPECT_NE(trace.find("Starting Schedule operation : Login script result"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Reset Time And Status After Schedule Operation"), std::string::npos) << trace;
}

TEST_F(ScheduledBackupEndToEndTest, AnItemInTheOlderFormRunsLikeAnyOther) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  DKScheduleItem older(now);
  older.velmorUserName = "acct";
  older.username = "acct: " + profile_->name();
  older.profileName = profile_->name();
  older.processReferenceFile = home("ref");
  auto element = older.toArchive();
  element["keptKey"] = "kept";
  const std::string archive = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  ASSERT_TRUE(ScheduleArchive::write(archive, {ScheduleArchive::Entry{platform::PlistValue(element), std::nullopt}}));

  const auto after = runUntilMovedOn(archive, now);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->profileName(), profile_->name());
  EXPECT_EQ(after->backupType(), 0u);  // online: the older form has no other kind
  EXPECT_EQ(storedTree(), tree_);
  const auto entries = ScheduleArchive::read(archive);
  ASSERT_TRUE(entries && entries->size() == 1u);
  const auto* kept = entries->front().raw.asDict();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->count("keptKey"), 1u);
}

}  // namespace
}  // namespace velmor::daemon
