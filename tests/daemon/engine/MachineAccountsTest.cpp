// The record of which profiles use which accounts on this machine: only a profile whose sign-in the
// account service accepted holds an account, the first verified one while that user exists with the same
// uid, whoever used the account first; a profile uses a bounded number of accounts; and the record survives
// the daemon's restart in its root-only file, where an entry of an older record proves nothing.
#include "daemon/engine/MachineAccounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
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

TEST_F(MachineAccountsTest, OnlyAVerifiedUserHoldsAnAccountTheFirstOneWhileThatUserExists) {
  auto accounts = record();
  EXPECT_FALSE(accounts->holder("bobacct"));
  EXPECT_FALSE(accounts->mayChangeMachineState(alice_, "bobacct")) << "nobody speaks for an account nobody holds";

  // Alice uses Bob's account first, with login details of her own: that proves nothing.
  EXPECT_EQ(accounts->use(alice_, "bobacct"), Use::added);
  EXPECT_EQ(accounts->use(bob_, "bobacct"), Use::added);
  EXPECT_EQ(accounts->use(alice_, "bobacct"), Use::known);
  EXPECT_FALSE(accounts->holder("bobacct"));
  EXPECT_FALSE(accounts->mayChangeMachineState(alice_, "bobacct"));

  // Bob's verified sign-in makes him the holder; Alice verified later does not take it from him.
  EXPECT_TRUE(accounts->verified(bob_, "bobacct"));
  EXPECT_FALSE(accounts->verified(alice_, "bobacct"));
  EXPECT_TRUE(accounts->holds(bob_, "bobacct"));
  EXPECT_TRUE(accounts->mayChangeMachineState(bob_, "bobacct"));
  EXPECT_FALSE(accounts->mayChangeMachineState(alice_, "bobacct"));
  EXPECT_TRUE(accounts->verified(bob_, "bobacct")) << "verified again, still his";

  // The record outlives the process, in a file only root reads.
  auto again = record();
  EXPECT_TRUE(again->holds(bob_, "bobacct"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new user given bob's name is someone else; once bob is gone, the next verified profile holds it.
  uids_["bob"] = 2001;
  EXPECT_FALSE(again->holds(Profile{"bob", 2001}, "bobacct"));
  EXPECT_TRUE(again->holds(alice_, "bobacct"));
  uids_.erase("alice");
  EXPECT_FALSE(again->holder("bobacct"));
}

// Entries of a record written before sign-ins were verified (no "verified" key) hold nothing: the next
// verified sign-in decides, whatever their order.
TEST_F(MachineAccountsTest, AnOlderRecordsFirstUserHoldsNothingUntilVerified) {
  const auto entry = [](const char* name, std::int64_t uid) {
    return platform::PlistValue(platform::PlistDict{{"profile", std::string(name)}, {"uid", uid}});
  };
  std::filesystem::create_directories(dir_.file("state"));
  ASSERT_TRUE(platform::PropertyList::writeFile(
      path_, platform::PlistValue(platform::PlistDict{
                 {"bobacct", platform::PlistArray{entry("alice", 1002), entry("bob", 1001)}}}),
      0600));
  auto accounts = record();
  EXPECT_FALSE(accounts->holder("bobacct"));
  EXPECT_EQ(accounts->use(alice_, "bobacct"), Use::known);
  EXPECT_TRUE(accounts->verified(bob_, "bobacct"));
  EXPECT_TRUE(record()->holds(bob_, "bobacct"));
}

TEST_F(MachineAccountsTest, AProfileUsesABoundedNumberOfAccounts) {
  auto accounts = record(3);
  for (const char* account : {"a1", "a2", "a3"}) EXPECT_EQ(accounts->use(alice_, account), Use::added) << account;
  EXPECT_EQ(accounts->use(alice_, "a4"), Use::refused);
  EXPECT_FALSE(accounts->verified(alice_, "a4")) << "nor does a verified sign-in go past the cap";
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
  EXPECT_TRUE(accounts->verified(alice_, "x"));
  EXPECT_TRUE(record()->holds(alice_, "x"));
}

}  // namespace
}  // namespace velmor::daemon
