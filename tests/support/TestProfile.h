// A throwaway local user for tests that need a real second user (owners, modes, rights): made with useradd,
// its home a new folder of its own under the temporary folder, removed with userdel when the object goes.
// Only root can make one; elsewhere create() answers nullptr and the test skips. Homes and ids come from
// the password database, as in production. One object per user; not thread-safe.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class TestProfile {
 public:
  // A new user with the given supplementary groups (existing group names), or nullptr with the reason in
  // whyNot (not root, no useradd, useradd failed).
  static std::unique_ptr<TestProfile> create(std::string* whyNot = nullptr,
                                             const std::vector<std::string>& groups = {});
  ~TestProfile();
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;

  const std::string& name() const { return name_; }
  // The home folder: mode 0755, owned by the user, empty at first.
  const std::string& home() const { return home_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  TestProfile() = default;

  std::string name_;
  std::string parent_;  // the temporary folder that holds the home
  std::string home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Skips the calling test when no throwaway user can be made; otherwise `var` holds one.
#define VELMOR_TEST_PROFILE_OR_SKIP(var, ...)                                             \
  std::string var##WhyNot;                                                                \
  auto var = ::testsupport::TestProfile::create(&var##WhyNot __VA_OPT__(, ) __VA_ARGS__); \
  if (!var) GTEST_SKIP() << "needs a throwaway local user: " << var##WhyNot

}  // namespace testsupport
