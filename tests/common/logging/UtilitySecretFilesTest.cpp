#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "common/logging/UtilitySecretFiles.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::UtilitySecretFiles;

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(UtilitySecretFiles, SecretsOfARunAsAnotherUserBelongToThatUserAlone) {
  const auto nobody = platform::Paths::idsForUser("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  testsupport::TempDir dir;
  std::string folder;
  {
    UtilitySecretFiles secrets(dir.path(), platform::SecureFile::Owner{nobody->first, nobody->second});
    std::string error;
    const auto path = secrets.write("password", "the secret", error);
    ASSERT_TRUE(path) << error;
    EXPECT_EQ(testsupport::TempDir::read(*path), "the secret");
    const struct stat file = statOf(*path);
    EXPECT_EQ(file.st_uid, nobody->first);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    folder = platform::Paths::parent(*path);
    const struct stat holder = statOf(folder);
    EXPECT_EQ(holder.st_uid, nobody->first);
    EXPECT_EQ(holder.st_mode & 07777, 0700u);
  }
  EXPECT_FALSE(testsupport::TempDir::exists(folder));
}

TEST(UtilitySecretFiles, WithoutAnOwnerTheFilesAreThisProcesss) {
  testsupport::TempDir dir;
  UtilitySecretFiles secrets(dir.path());
  std::string error;
  const auto path = secrets.write("key", "k", error);
  ASSERT_TRUE(path) << error;
  EXPECT_EQ(statOf(*path).st_uid, ::geteuid());
  EXPECT_EQ(statOf(*path).st_mode & 07777, 0600u);
}

}  // namespace
