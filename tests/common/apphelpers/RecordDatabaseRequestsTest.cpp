#include "common/apphelpers/RecordDatabaseRequests.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/foundation/RecordDatabaseQueue.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::RecordDatabaseQueue;
using velmor::RecordDatabaseRequests;

class RecordDatabaseRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::PropertyList::writeFile(path_, platform::PlistDict{}, 0660)); }

  RecordDatabaseRequests requests(const std::string& user) {
    return RecordDatabaseRequests(
        path_, [user] { return user; }, [] { return std::vector<std::string>{"/home/ann/Documents"}; },
        [this](const std::string& line) { traces_.push_back(line); });
  }
  platform::PlistDict root() const { return platform::LockedPlist::read(path_).value_or(platform::PlistDict{}); }
  std::vector<std::string> users() const { return RecordDatabaseQueue::usersOf(root()); }
  std::optional<platform::PlistValue> entry(const std::string& user) const {
    const auto r = root();
    const auto it = r.find(user);
    return it == r.end() ? std::nullopt : std::optional<platform::PlistValue>(it->second);
  }
  static platform::PlistValue expected(const std::string& code, std::vector<std::string> paths) {
    return platform::PlistDict{{"OpCode", code}, {"backupset", platform::PlistArray(paths.begin(), paths.end())}};
  }

  testsupport::TempDir dir_;
  std::string path_ = dir_.file("BackupSetOpCodeEntry.plist");
  std::vector<std::string> traces_;
};

TEST_F(RecordDatabaseRequestsTest, AnAccountIsQueuedOnceInOrderWithItsEntryOnlyForBackupCodes) {
  EXPECT_TRUE(requests("ann").notifyDaemonWithOpCode("quta", std::nullopt));
  EXPECT_EQ(users(), std::vector<std::string>{"ann"});
  EXPECT_FALSE(entry("ann"));
  // Already queued with "quta": a later "bckp" changes nothing.
  EXPECT_TRUE(requests("ann").notifyDaemonWithOpCode("bckp", std::vector<std::string>{"/x"}));
  EXPECT_FALSE(entry("ann"));

  EXPECT_TRUE(requests("bob").notifyDaemonWithOpCode("bckp", std::nullopt));
  EXPECT_EQ(entry("bob"), expected("bckp", {"/home/ann/Documents"}));  // the backup screen's set
  EXPECT_TRUE(requests("cid").notifyDaemonWithOpCode("dscn", std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(entry("cid"), expected("dscn", {"/a", "/b"}));
  EXPECT_EQ(users(), (std::vector<std::string>{"ann", "bob", "cid"}));
  EXPECT_TRUE(traces_.empty());
}

TEST_F(RecordDatabaseRequestsTest, AMissingFileIsLeftToTheDaemonAndADamagedOneIsReplaced) {
  ::unlink(path_.c_str());
  EXPECT_FALSE(requests("ann").notifyDaemonWithOpCode("quta", std::nullopt));
  EXPECT_FALSE(testsupport::TempDir::exists(path_));
  ASSERT_EQ(traces_.size(), 1u);

  dir_.write("BackupSetOpCodeEntry.plist", "<plist><dict><key>Users");
  EXPECT_TRUE(requests("ann").notifyDaemonWithOpCode("quta", std::nullopt));
  EXPECT_EQ(users(), std::vector<std::string>{"ann"});
}

TEST_F(RecordDatabaseRequestsTest, TheApplicationAndTheDaemonQueueingAtOnceLoseNoAccount) {
  constexpr int kEach = 20;
  const pid_t daemon = ::fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    // The daemon's writer uses the same rule on the same file.
    bool ok = true;
    for (int i = 0; i < kEach; ++i)
      ok = RecordDatabaseQueue::queueAccountInFile(path_, "daemon" + std::to_string(i), "bckp", {"/d"}, true) && ok;
    ::_exit(ok ? 0 : 1);
  }
  for (int i = 0; i < kEach; ++i) EXPECT_TRUE(requests("app" + std::to_string(i)).notifyDaemonWithOpCode("quta", std::nullopt));
  int status = 0;
  ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(users().size(), 2u * kEach);
  EXPECT_EQ(entry("daemon7"), expected("bckp", {"/d"}));
}

}  // namespace
