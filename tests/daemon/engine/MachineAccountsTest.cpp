// The record of which profiles use which accounts on this machine: the first user of an account holds it
// while that user exists with the same uid, a profile uses a bounded number of accounts, and the record
// survives the daemon's restart in its root-only file.
#include "daemon/engine/MachineAccounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using Profile = MachineAccounts::Profile;
using Use = MachineAccounts::Use;

class MachineAccountsTest : public ::testing::Test {
 protected:
  std::unique_ptr<MachineAccounts> record(std::size_t cap = 3) {
    return std::make_unique<MachineAccounts>(path_, cap, [this](std::string_view user) -> std::optional<uid_t> {
      const auto it = uids_.find(std::string(user));
      return it == uids_.end() ? std::nullopt : std::optional<uid_t>(it->second);
    });
  }

  testsupport::TempDir dir_;
  std::string path_ = dir_.file("state/MachineAccounts.plist");
  std::map<std::string, uid_t> uids_{{"bob", 1001}, {"alice", 1002}};
  const Profile bob_{"bob", 1001}, alice_{"alice", 1002};
};

TEST_F(MachineAccountsTest, TheFirstUserOfAnAccountHoldsItWhileThatUserExists) {
  auto accounts = record();
  EXPECT_FALSE(accounts->holder("bobacct"));
  EXPECT_TRUE(accounts->mayChangeMachineState(alice_, "bobacct")) << "nobody holds it yet";

  EXPECT_EQ(accounts->use(bob_, "bobacct"), Use::added);
  EXPECT_EQ(accounts->use(alice_, "bobacct"), Use::added);
  EXPECT_EQ(accounts->use(bob_, "bobacct"), Use::known);
  EXPECT_TRUE(accounts->holds(bob_, "bobacct"));
  EXPECT_FALSE(accounts->holds(alice_, "bobacct"));
  EXPECT_FALSE(accounts->mayChangeMachineState(alice_, "bobacct"));

  // The record outlives the process, in a file only root reads.
  auto again = record();
  EXPECT_TRUE(again->holds(bob_, "bobacct"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new user given bob's name is someone else; once bob is gone, the next recorded profile holds it.
  uids_["bob"] = 2001;
  EXPECT_FALSE(again->holds(Profile{"bob", 2001}, "bobacct"));
  EXPECT_TRUE(again->holds(alice_, "bobacct"));
  uids_.erase("alice");
  EXPECT_FALSE(again->holder("bobacct"));
}

TEST_F(MachineAccountsTest, AProfileUsesABoundedNumberOfAccounts) {
  auto accounts = record(3);
  for (const char* account : {"a1", "a2", "a3"}) EXPECT_EQ(accounts->use(alice_, account), Use::added) << account;
  EXPECT_EQ(accounts->use(alice_, "a4"), Use::refused);
  EXPECT_EQ(accounts->use(alice_, "a2"), Use::known) << "an account it uses already";
  EXPECT_EQ(accounts->use(bob_, "a4"), Use::added) << "the cap is each profile's own";
  // Nor does a restart reset the count.
  EXPECT_EQ(record(3)->use(alice_, "a5"), Use::refused);
  // Names that could leave their folder are never recorded.
  EXPECT_EQ(accounts->use(bob_, "../x"), Use::refused);
  EXPECT_EQ(accounts->use(Profile{"..", 1}, "b1"), Use::refused);

  const auto stored = platform::PropertyList::readDictionary(path_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 4u);
  EXPECT_FALSE(stored->count("a5"));
}

TEST_F(MachineAccountsTest, ADamagedRecordStartsAnew) {
  dir_.write("state/MachineAccounts.plist", "<plist><dict><key>x</key>");
  auto accounts = record();
  EXPECT_FALSE(accounts->holder("x"));
  EXPECT_EQ(accounts->use(alice_, "x"), Use::added);
  EXPECT_TRUE(record()->holds(alice_, "x"));
}

}  // namespace
}  // namespace velmor::daemon
