// The application status file holds a scheduled backup back only for the account its interactive-backup
// entry names, while the application runs, and only when the file is root's own; a missing file is made.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "daemon/legacy/OlderApplicationStatus.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

TEST(OlderApplicationStatusTest, OnlyTheNamedAccountWaitsWhileTheApplicationRuns) {
  testsupport::TempDir dir;
  const std::string file = dir.file("run/ApplicationStatus.plist");
  std::filesystem::create_directories(dir.file("run"));
  testsupport::TestResource resource(platform::PlistDict{{"ApplicationStatusPath", file}});
  const auto running = [] { return true; };
  const auto stopped = [] { return false; };

  // Missing: made, and nothing waits.
  EXPECT_TRUE(OlderApplicationStatus::shouldExecuteBackupForUser("acct", running));
  EXPECT_TRUE(std::filesystem::exists(file));

  ASSERT_TRUE(platform::PropertyList::writeFile(
      file, platform::PlistValue(platform::PlistDict{{OlderApplicationStatus::kInteractiveBackupKey, "acct"}}), 0644));
  EXPECT_FALSE(OlderApplicationStatus::shouldExecuteBackupForUser("acct", running));
  EXPECT_TRUE(OlderApplicationStatus::shouldExecuteBackupForUser("acct", stopped));
  EXPECT_TRUE(OlderApplicationStatus::shouldExecuteBackupForUser("other", running));

  // A file others may write holds nothing back.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_TRUE(OlderApplicationStatus::shouldExecuteBackupForUser("acct", running));
}

}  // namespace
}  // namespace velmor::daemon
