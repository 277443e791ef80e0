// The scheduled-job question: exact names in the storage-service form, and archives that cannot answer.
#include <gtest/gtest.h>

#include "common/foundation/ScheduleArchive.h"
#include "daemon/core/DaemonPathTable.h"
#include "daemon/core/ScheduleQueries.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

class ScheduleQueriesTest : public ::testing::Test {
 protected:
  void writeItems(std::initializer_list<std::pair<const char*, const char*>> names) {
    ScheduleArchive::Entries entries;
    for (const auto& [user, velmorUser] : names) {
      VelmorScheduleItem item;
      item.setUsername(user);
      item.setVelmorUserName(velmorUser);
      entries.push_back(ScheduleArchive::Entry::of(item));
    }
    ASSERT_TRUE(ScheduleArchive::write(archive_, entries));
  }

  testsupport::TempDir dir_;
  const std::string archive_ = dir_.file("Schedules.plist");
};

TEST_F(ScheduleQueriesTest, OnlyTheExactJoinedNameHasAJob) {
  writeItems({{"other: bob", "other"}, {"acct: alice", "acct"}});
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"acct: alice", true},
      {"acct", false},         // the bare account is not the form items carry
      {"acct: Alice", false},  // names are compared exactly
      {"acct: alice ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ScheduleQueries::isScheduleExistForUser(c.name, archive_), c.expected) << c.name;
}

TEST_F(ScheduleQueriesTest, AnArchiveThatCannotBeReadAnswersNo) {
  EXPECT_FALSE(ScheduleQueries::isScheduleExistForUser("acct: alice", archive_));  // missing
  EXPECT_FALSE(ScheduleQueries::isScheduleExistForUser("acct: alice", ""));
  dir_.write("Schedules.plist", "<plist><dict><key>Schedules</key><string>acct: alice</string>");
  EXPECT_FALSE(ScheduleQueries::isScheduleExistForUser("acct: alice", archive_));
}

TEST_F(ScheduleQueriesTest, TheFailedUserQuestionReadsTheApplicationsOwnNameField) {
  writeItems({{"acct: alice", "acct"}});
  // The Velmor application names its items' account in velmorUserName; other builds use username.
  const char* asked = DaemonPathTable::isVelmorApplication() ? "acct" : "acct: alice";
  const char* other = DaemonPathTable::isVelmorApplication() ? "acct: alice" : "acct";
  EXPECT_TRUE(ScheduleQueries::isScheduleExistForBackupFailedUser(asked, archive_));
  EXPECT_FALSE(ScheduleQueries::isScheduleExistForBackupFailedUser(other, archive_));
}

}  // namespace
}  // namespace velmor::daemon
