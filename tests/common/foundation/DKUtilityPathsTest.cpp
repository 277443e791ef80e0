#include "common/foundation/DKUtilityPaths.h"

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "tests/support/TestResource.h"

namespace velmor {
namespace {

using testsupport::TestResource;

TEST(DKUtilityPathsTest, LastLoginDetailsLieInThePasswordDatabaseHome) {
  TestResource resource(platform::PlistDict{{"LastUserLoginDetailsFilePath", ".config//velmor/./%@/Last.plist"}});
  const auto home = platform::Paths::homeDirectoryForUser("root");
  ASSERT_TRUE(home);
  EXPECT_EQ(DKUtility::pathForApplicationFile("root"), *home + "/.config/velmor/root/Last.plist");
  EXPECT_EQ(DKUtility::pathForApplicationFile("no-such-user-velmor"), "");
}

TEST(DKUtilityPathsTest, ValueWithoutPlaceholderNeedsNoUserComponent) {
  TestResource resource(platform::PlistDict{{"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"}});
  const auto home = platform::Paths::homeDirectoryForUser("root");
  ASSERT_TRUE(home);
  EXPECT_EQ(DKUtility::pathForApplicationFile("root"), *home + "/.config/velmor/LastLoginDetails.plist");
}

}  // namespace
}  // namespace velmor
