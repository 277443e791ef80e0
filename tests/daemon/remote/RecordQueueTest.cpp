#include "daemon/remote/RecordQueue.h"

#include <gtest/gtest.h>

namespace velmor::daemon {
namespace {

TEST(RecordQueueTest, EachRecordTypeHasItsChannelAndSizeDetailsHaveNone) {
  const struct {
    const char* type;
    std::optional<std::string> channel;
  } cases[] = {
      {"OnlineBackupSet", "aMp" "Default BackupSet_p"},
      {"LocalBackupSet", "aMpLocalBackupSet_p"},
      {"BackupStatus", "aMp_bkpstatus"},
      {"Log", "aMp_log"},
      {"Scheduler", "aMp_sch"},
      {"Settings", "aMp_setting"},
      {"AccountStatus", "aMp_accstatus"},
      {"ArchiveCleanup", "aMp_archivecleanup"},
      {"OnlineBackupSetSizeDetails", std::nullopt},
      {"LocalBackupSetSizeDetails", std::nullopt},
      {"Unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordQueue::channelFor(c.type, "a", "M", "p"), c.channel) << c.type;
}

std::vector<std::string> records(const std::string& profile, int count) {
  std::vector<std::string> made;
  for (int i = 0; i < count; ++i) made.push_back(profile + std::to_string(i));
  return made;
}

int countOf(const std::vector<std::string>& selected, const std::string& profile) {
  int n = 0;
  for (const auto& record : selected)
    if (record.rfind(profile, 0) == 0) ++n;
  return n;
}

TEST(RecordQueueTest, FiveHundredLogsAreSharedFairlyAmongProfilesFewestFirst) {
  const auto selected =
      RecordQueue::fairShare({{"x", records("x", 400)}, {"y", records("y", 100)}, {"z", records("z", 300)}}, 500);
  // 500 / 3 = 166 each; "y" leaves 66, shared as 33 more for "z" and "x"; the integer remainder stays unused.
  EXPECT_EQ(countOf(selected, "y"), 100);
  EXPECT_EQ(countOf(selected, "z"), 199);
  EXPECT_EQ(countOf(selected, "x"), 199);
  ASSERT_EQ(selected.size(), 498u);
  EXPECT_EQ(selected.front(), "y0");
  EXPECT_EQ(selected[100], "z0");   // then the next fewest, from the front of its records
  EXPECT_EQ(selected[266], "x0");
  EXPECT_EQ(selected[432], "z166"); // the second round goes on where the first stopped

  const auto one = RecordQueue::fairShare({{"p", records("p", 600)}}, 500);
  ASSERT_EQ(one.size(), 500u);
  EXPECT_EQ(one.back(), "p499");
  EXPECT_EQ(RecordQueue::fairShare({{"p", records("p", 3)}}, 500).size(), 3u);
  EXPECT_TRUE(RecordQueue::fairShare({}, 500).empty());
  EXPECT_TRUE(RecordQueue::fairShare({{"p", records("p", 5)}, {"q", records("q", 5)}}, 1).empty());
}

}  // namespace
}  // namespace velmor::daemon
