#include "platform/ConsoleUser.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "tests/support/FakeConsoleUser.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

// Sets VELMOR_CONSOLE_USER for one scope.
class ConsoleUserVariable {
 public:
  explicit ConsoleUserVariable(const char* value) {
    if (const char* old = std::getenv(kName)) saved_ = old;
    if (value != nullptr) {
      ::setenv(kName, value, 1);
    } else {
      ::unsetenv(kName);
    }
  }
  ~ConsoleUserVariable() {
    if (saved_) {
      ::setenv(kName, saved_->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "VELMOR_CONSOLE_USER";
  std::optional<std::string> saved_;
};

TEST(ConsoleUserTest, WithoutLogindTheEnvironmentNamesTheUser) {
  testsupport::TempDir dir;
  const auto console = ConsoleUser::system(dir.file("no-seats"));
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string myName = me->pw_name;
  struct Case {
    const char* value;
    ConsoleSession expected;
  };
  const Case cases[] = {
      {myName.c_str(), {ConsoleSession::Kind::User, myName, me->pw_uid}},
      {"", {}},
      {"no-such-user-velmor", {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    ConsoleUserVariable variable(c.value);
    EXPECT_EQ(console->current(), c.expected) << (c.value ? c.value : "unset");
    EXPECT_EQ(console->userName().has_value(), c.expected.kind == ConsoleSession::Kind::User);
  }
}

TEST(ConsoleUserTest, WithoutLogindOnlyTheEnvironmentsUserHasALoginSession) {
  if (::access("/run/systemd/users", F_OK) == 0) GTEST_SKIP() << "logind keeps sessions on this machine";
  testsupport::TempDir dir;
  const auto console = ConsoleUser::system(dir.file("no-seats"));
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const uid_t other = me->pw_uid == 0 ? 65534 : 0;
  {
    ConsoleUserVariable variable(me->pw_name);
    EXPECT_TRUE(console->hasLoginSession(me->pw_uid));
    EXPECT_FALSE(console->hasLoginSession(other));
  }
  ConsoleUserVariable unset(nullptr);
  EXPECT_FALSE(console->hasLoginSession(me->pw_uid));
}

TEST(ConsoleUserTest, ASeatsFolderWithoutAnActiveSeatLeavesTheUserToTheEnvironment) {
  // Containers and CI machines have the folder, empty or without seat0.
  testsupport::TempDir dir;
  dir.write("seats/.keep", "");
  dir.write("other-seats/seat1", "ACTIVE=c1\n");
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string myName = me->pw_name;
  for (const std::string& folder : {dir.file("seats"), dir.file("other-seats")}) {
    const auto console = ConsoleUser::system(folder);
    {
      ConsoleUserVariable variable(myName.c_str());
      EXPECT_EQ(console->current(), (ConsoleSession{ConsoleSession::Kind::User, myName, me->pw_uid})) << folder;
      EXPECT_EQ(console->userName(), myName);
    }
    ConsoleUserVariable unset(nullptr);
    EXPECT_EQ(console->current(), ConsoleSession{}) << folder;
  }
}

TEST(ConsoleUserTest, PollReportsEachChangeOnce) {
  testsupport::FakeConsoleUser console;
  EXPECT_EQ(console.poll(), std::nullopt);  // nobody, as before

  console.setLoginWindow();
  const auto atLogin = console.poll();
  ASSERT_TRUE(atLogin);
  EXPECT_EQ(atLogin->kind, ConsoleSession::Kind::LoginWindow);
  EXPECT_EQ(console.userName(), std::nullopt);
  EXPECT_EQ(console.poll(), std::nullopt);

  console.setUser("ann", 1000);
  EXPECT_EQ(console.poll(), (ConsoleSession{ConsoleSession::Kind::User, "ann", 1000}));
  EXPECT_EQ(console.userName(), "ann");
  console.setUser("bob", 1001);  // fast user switch without the login window in between
  EXPECT_EQ(console.poll()->userName, "bob");
  console.setNobody();
  EXPECT_EQ(console.poll(), ConsoleSession{});
  EXPECT_EQ(console.poll(), std::nullopt);
}

}  // namespace
}  // namespace platform
