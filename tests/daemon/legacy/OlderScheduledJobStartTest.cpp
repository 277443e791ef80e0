// The older runner's job start: the reference file of the item's profile, read with that user's rights,
// becomes the scheduled job's set; a file outside the home, a link or another user's file starts nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "daemon/legacy/OlderScheduledJobStart.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistValue;
using testsupport::TempDir;

TEST(OlderScheduledJobStart, TheProfilesReferenceFileBecomesTheJobsSetAndNothingElseStartsAJob) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  const std::string ref = profile->home() + "/backupReferenceFile.plist";
  ASSERT_TRUE(platform::PropertyList::writeFile(ref, PlistValue(PlistArray{"/home/a", "", "/home/b/"}), 0600));
  ASSERT_EQ(::chown(ref.c_str(), profile->uid(), profile->gid()), 0);

  std::vector<LegacyBackupJob> backups;
  std::vector<LegacyRestoreJob> restores;
  OlderScheduledJobStart start([&](const LegacyBackupJob& j) { backups.push_back(j); return true; },
                               [&](const LegacyRestoreJob& j) { restores.push_back(j); return true; });
  VelmorScheduleItem item;
  item.setProfileName(profile->name());
  item.setVelmorUserName("acct");
  item.setFrequency(VelmorScheduleItem::kDaily);
  item.setProcessReferenceFile(ref);
  const auto due = std::chrono::system_clock::from_time_t(1'766'000'000);
  item.setScheduleTime(due);
  ASSERT_TRUE(start.start("acct", "acct@srv", item));
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].scheduleTime, due) << "the report tells when the item was due, not when the job began";
  EXPECT_EQ(backups[0].backupSet, (std::vector<std::string>{"/home/a", "/home/b/"}));
  EXPECT_EQ(backups[0].profile, profile->name());
  EXPECT_FALSE(backups[0].continuous);
  EXPECT_TRUE(backups[0].batteryRule);
  EXPECT_TRUE(backups[0].handedOver) << "the start path holds the job state for the driver";
  EXPECT_FALSE(backups[0].local);
  // A local item's job is a local backup.
  item.setBackupType(1);
  ASSERT_TRUE(start.start("acct", "acct@srv", item));
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_TRUE(backups[1].local);
  item.setBackupType(0);

  item.setScheduleType(1);
  ASSERT_TRUE(start.start("acct", "acct@srv", item));
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_EQ(restores[0].restoreSet.size(), 2u);
  EXPECT_TRUE(restores[0].restoreSet[1].isFolder);
  EXPECT_TRUE(restores[0].handedOver);
  EXPECT_EQ(restores[0].scheduleTime, due);

  // Refused: a file root owns, a link in the home, a path outside it, a step out of it.
  TempDir dir;
  const std::string rootOwned = profile->home() + "/root.plist";
  ASSERT_TRUE(platform::PropertyList::writeFile(rootOwned, PlistValue(PlistArray{"/etc"}), 0644));
  const std::string link = profile->home() + "/link.plist";
  fs::create_symlink(ref, link);
  const std::string outside = dir.file("ref.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(outside, PlistValue(PlistArray{"/etc"}), 0644));
  for (const std::string& path : {rootOwned, link, outside, profile->home() + "/../x/ref.plist"}) {
    item.setProcessReferenceFile(path);
    EXPECT_FALSE(start.start("acct", "acct@srv", item)) << path;
  }
  EXPECT_EQ(backups.size() + restores.size(), 3u);
}

}  // namespace
}  // namespace velmor::daemon
