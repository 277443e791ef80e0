// The logout-state file: the scheduler's two changes, a missing file left missing, and writers that never
// lose each other's change.
#include <gtest/gtest.h>

#include <thread>

#include "daemon/core/LogoutStateFile.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// The members' order matters: path_ is built from dir_, so dir_ must stay declared first. No file
// is made at set-up, and a test that needs one calls write().
class LogoutStateFileTest : public ::testing::Test {
 protected:
  void write(const PlistArray& entries) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path_, PlistValue(entries), 0644));
  }
  // A failed read and an empty list both come back as an empty array here, so a test that cares
  // about the file's existence has to ask TempDir::exists.
  PlistArray entries() const { return LogoutStateFile(path_).read().value_or(PlistArray{}); }

  testsupport::TempDir dir_;
  const std::string path_ = dir_.file("LogoutState.plist");
};

TEST_F(LogoutStateFileTest, BackupMarksClearAndTheSessionsOfOneUserGo) {
  write({PlistValue(PlistDict{
             {"Profile", "alice"}, {"VelmorUser", "acct"}, {"Session", "s1"}, {"BackupProgressState", true}}),
         PlistValue(PlistDict{
             {"Profile", "bob"}, {"VelmorUser", "acct2"}, {"Session", "s2"}, {"BackupProgressState", true}}),
         PlistValue(PlistDict{{"Profile", "carol"}, {"VelmorUser", "acct"}}),
         PlistValue(PlistDict{{"Profile", "dave"}, {"VelmorUser", "acct"}, {"Session", "s3"}})});
  const LogoutStateFile file(path_);
  EXPECT_TRUE(file.clearBackupProgressStates());
  std::vector<std::string> taken;
  // Three entries belong to "acct", yet two sessions are taken, in file order: carol's entry has
  // no Session and adds nothing to the list.
  EXPECT_TRUE(file.removeSessionsOfVelmorUser("acct", &taken));
  EXPECT_EQ(taken, (std::vector<std::string>{"s1", "s3"}));
  const PlistArray after = entries();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3], PlistValue(PlistDict{{"Profile", "dave"}}));
  // The user goes together with the session, while the progress mark stays in the entry as the
  // false that the first call wrote.
  EXPECT_EQ(after[0], PlistValue(PlistDict{{"Profile", "alice"}, {"BackupProgressState", false}}));
  EXPECT_EQ(
      after[1],
      PlistValue(PlistDict{
          {"Profile", "bob"}, {"VelmorUser", "acct2"}, {"Session", "s2"}, {"BackupProgressState", false}}));
  // Without a session the entry keeps its user.
  EXPECT_EQ(after[2], PlistValue(PlistDict{{"Profile", "carol"}, {"VelmorUser", "acct"}}));
  // Nothing to change: nothing written.
  EXPECT_FALSE(file.clearBackupProgressStates());
}

TEST_F(LogoutStateFileTest, AMissingFileStaysMissing) {
  const LogoutStateFile file(path_);
  EXPECT_FALSE(file.clearBackupProgressStates());
  // The list of taken sessions is optional and is left out here.
  EXPECT_FALSE(file.removeSessionsOfVelmorUser("acct"));
  EXPECT_FALSE(testsupport::TempDir::exists(path_));
}

TEST_F(LogoutStateFileTest, ConcurrentWritersKeepEveryChange) {
  write({});
  constexpr int kEach = 40;
  auto add = [&](const std::string& who) {
    // A new LogoutStateFile is made for each change, so the two threads share the path but no
    // object; what keeps them apart cannot live in a member.
    for (int i = 0; i < kEach; ++i)
      LogoutStateFile(path_).update([&](PlistArray& all) {
        all.emplace_back(PlistDict{{"Profile", who + std::to_string(i)}});
        return true;
      });
  };
  std::thread one(add, "a"), two(add, "b");
  one.join();
  two.join();
  // Two threads with 40 entries each must leave 80. Had one writer saved a list read before the
  // other's save, that other entry would be gone and the count lower.
  EXPECT_EQ(entries().size(), 2u * kEach);
}

}  // namespace
}  // namespace velmor::daemon
