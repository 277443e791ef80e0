// The account's private-key file is named to the storage utility only when it is there: a missing file (or
// a folder, or a link) gives no path, so the path's text is never taken for the key itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "daemon/console/RecordDatabasePaths.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

TEST(RecordDatabasePathsTest, ThePrivateKeyFileIsNamedOnlyWhenItIsARegularFile) {
  testsupport::TempDir dir;
  testsupport::TestResource resource(platform::PlistDict{{"EncryptionKeyPath", dir.file("users/%@/EncryptionKey")}});
  const std::string key = dir.file("users/acct/EncryptionKey");
  std::filesystem::create_directories(dir.file("users/acct"));
  EXPECT_EQ(RecordDatabasePaths::privateKeyFile("acct"), "");
  std::filesystem::create_directories(key);
  EXPECT_EQ(RecordDatabasePaths::privateKeyFile("acct"), "");
  std::filesystem::remove(key);
  { std::ofstream(dir.file("elsewhere")) << "key"; }
  std::filesystem::create_symlink(dir.file("elsewhere"), key);
  EXPECT_EQ(RecordDatabasePaths::privateKeyFile("acct"), "");
  std::filesystem::remove(key);
  { std::ofstream(key) << "key"; }
  EXPECT_EQ(RecordDatabasePaths::privateKeyFile("acct"), key);
  EXPECT_EQ(RecordDatabasePaths::privateKeyFile("../acct"), "");
}

}  // namespace
}  // namespace velmor::daemon
