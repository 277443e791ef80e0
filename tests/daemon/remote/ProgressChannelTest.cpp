/*
 * Drives a progress channel by hand against a scripted console: a test queues the answers, calls
 * pollOnce for each cycle, and then looks at the requests sent and the operations started.
 * Incoming records can start a backup, while queued records travel out to the browser. The
 * sequence number of the last answer decides whether a record counts as new.
 */
#include "daemon/remote/ProgressChannel.h"

#include <gtest/gtest.h>

#include "tests/daemon/remote/ChannelTestRig.h"

namespace velmor::daemon::channel_test {
namespace {

class ProgressChannelTest : public ::testing::Test, public ChannelRig {
 protected:
  std::shared_ptr<ProgressChannel> channel() { return std::make_shared<ProgressChannel>(params(), host); }
  static std::string startRecord(const std::string& set) { return "<item backupsetname=\"" + set + "\"/>"; }
};

TEST_F(ProgressChannelTest, TheProfilesSetStartsOneBackupPerNewSequenceNumber) {
  struct Case {
    const char* set;
    int userType;
    Json expected;  // the details of the one start, or null for none
  };
  // The set name must end in this profile's name, alice, so bob's set starts nothing. The prefix
  // selects the operation, and serverType follows the user type: the default set gives 0 for user
  // type 0 and 1 for user type 1.
  const std::vector<Case> cases = {
      {"Default BackupSet_alice", 0,
       {{"operationType", 0}, {"operationStartType", 0}, {"operationDetailedType", 0}, {"serverType", 0}}},
      {"Default BackupSet_alice", 1,
       {{"operationType", 0}, {"operationStartType", 0}, {"operationDetailedType", 0}, {"serverType", 1}}},
      {"LocalBackupSet_alice", 1,
       {{"operationType", 1}, {"operationStartType", 0}, {"operationDetailedType", 8}, {"serverType", 1}}},
      {"Default BackupSet_bob", 1, nullptr},
      {"", 1, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.set);
    // The recorded operations belong to the fixture and would otherwise carry over from the
    // previous row.
    operations.clear();
    userType = row.userType;
    // The empty name stands for a record that has no backupsetname attribute at all.
    const std::string record = *row.set ? startRecord(row.set) : "<item other=\"1\"/>";
    // Both answers carry sequence number 4, so the second poll must not start the backup again.
    console.answer(dataAnswer(4, record));
    console.answer(dataAnswer(4, record));
    const auto progress = channel();
    progress->pollOnce();
    progress->pollOnce();
    if (row.expected.is_null()) {
      EXPECT_TRUE(operations.empty());
      continue;
    }
    ASSERT_EQ(operations.size(), 1u);
    for (const auto& [key, value] : row.expected.items()) EXPECT_EQ(operations[0][key], value) << key;
    EXPECT_EQ(operations[0]["actionType"], 0);
    EXPECT_EQ(operations[0]["operationData"]["isRemoteAction"], true);
    EXPECT_EQ(progress->sequence(), 4);
  }
}

TEST_F(ProgressChannelTest, QueuedRecordsLeaveOnePerCycleAndThePollAfterAPushGoesToPush) {
  const auto progress = channel();
  for (const char* record : {"r1", "r2", "r3"}) progress->appendItem(record);
  for (int cycle = 0; cycle < 5; ++cycle) console.answer(R"({"type":"noop","seq":0})");
  for (int cycle = 0; cycle < 5; ++cycle) progress->pollOnce();
  std::vector<std::string> polls, pushed;
  for (const auto& request : console.requests()) {
    // Requests without content are polls; those with content deliver a queued record.
    if (request.content.empty())
      polls.push_back(request.api);
    else
      pushed.push_back(request.content);
    EXPECT_EQ(request.cname, prefix() + "B1_progress");
  }
  EXPECT_EQ(pushed, (std::vector<std::string>{"r1", "r2", "r3"}));
  // Cycles 1 to 3 each poll and then push one record, so the polls of cycles 2 to 4 use push.
  // Cycle 4 pushes nothing, and cycle 5 is back to sub.
  EXPECT_EQ(polls, (std::vector<std::string>{"sub", "push", "push", "push", "sub"}));
  // A quiet answer with sequence number 0 keeps the sequence.
  EXPECT_EQ(progress->sequence(), 0);
}

TEST_F(ProgressChannelTest, AnUnusablePollOrAnUnreachableConsoleHoldsTheRecords) {
  const auto progress = channel();
  progress->appendItem("r1");
  console.answer(std::nullopt);
  progress->pollOnce();
  progress->networkReachability(0);
  progress->pollOnce();
  // The count stays at 1: the failed poll held r1 back, and the cycle while unreachable sent no
  // request.
  EXPECT_EQ(console.requests().size(), 1u);
  EXPECT_EQ(progress->requestQueue(), std::vector<Json>{"r1"});

  progress->clearItemsAndAppend("r2");
  progress->networkReachability(1);
  console.answer(R"({"type":"noop","seq":6})");
  progress->pollOnce();
  // The three requests are the failed poll, the poll after the console came back, and the push of
  // r2, which replaced r1.
  ASSERT_EQ(console.requests().size(), 3u);
  EXPECT_EQ(console.requests()[2].content, "r2");
  EXPECT_EQ(progress->sequence(), 6);
}

TEST_F(ProgressChannelTest, AStartRequestWithoutAnElementUsesTheNameKeptUntilAQuietAnswer) {
  const auto progress = channel();
  console.answer(dataAnswer(1, startRecord("Default BackupSet_alice")));
  console.answer(dataAnswer(2, "no element"));
  console.answer(R"({"type":"ok","seq":3})");
  console.answer(dataAnswer(4, "no element"));
  for (int cycle = 0; cycle < 4; ++cycle) progress->pollOnce();
  // Sequence 1 names the set and 2 reuses that name, which makes two starts. The quiet answer 3
  // drops the name, so 4 starts nothing.
  EXPECT_EQ(operations.size(), 2u);
}

}  // namespace
}  // namespace velmor::daemon::channel_test
