// Around an older job's end: the job's outcome against the tolerance of failed files, and whether the
// proxy needs credentials.
#include "daemon/legacy/LegacySchedulePost.h"

#include <gtest/gtest.h>

#include "common/http/ProxySettings.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

TEST(LegacySchedulePostTest, TheOutcomeFollowsTheShareOfFailedFiles) {
  const struct {
    bool connection;
    std::int64_t failures, successes, tolerance;
    int status;
  } cases[] = {
      {false, 0, 10, 5, 0},  {false, 0, 0, 5, 0},   {false, 0, 10, -1, 2}, {true, 0, 10, 5, 2},
      {true, 1, 99, 5, 1},   {false, 5, 95, 5, 1},  {false, 6, 94, 5, 2},  {false, 1, 0, 100, 1},
      {false, 1, 0, 99, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LegacySchedulePost::FindOperationStatus(c.connection, c.failures, c.successes, c.tolerance), c.status)
        << c.failures << "/" << c.successes << " tolerance " << c.tolerance << " connection " << c.connection;
}

TEST(LegacySchedulePostTest, TheProxyNeedsCredentialsOnlyWhenOnWithAuthenticationAndAPassword) {
  testsupport::TempDir dir;
  const std::string path = dir.file("proxy.plist");
  ProxySettings::setPasswordLookup([](uid_t) { return std::optional<std::string>("secret"); });
  const auto write = [&](const platform::PlistDict& values) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0644));
  };
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));  // no file
  write({});
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));
  write({{"ProxyEnable", 1}, {"ProxyAuthEnable", 0}, {"ProxyUserName", "u"}});
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));
  write({{"ProxyEnable", 0}, {"ProxyAuthEnable", 1}, {"ProxyUserName", "u"}});
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));
  write({{"ProxyEnable", 2}, {"ProxyAuthEnable", 1}, {"ProxyUserName", "u"}});
  const auto credentials = LegacySchedulePost::isProxyEnabled(path);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->userName, "u");
  EXPECT_EQ(credentials->password, "secret");
  // No password kept: no credentials.
  ProxySettings::setPasswordLookup([](uid_t) { return std::optional<std::string>(); });
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));
  ProxySettings::setPasswordLookup({});
}

}  // namespace
}  // namespace velmor::daemon
