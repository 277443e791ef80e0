#include "common/foundation/DaemonServices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Paths.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TestResource.h"

namespace velmor {
namespace {

using testsupport::FakeDaemonServices;
using testsupport::TempDir;
using testsupport::TestResource;

TEST(DaemonServicesTest, WithoutADaemonCoreAccountsAreUnknown) {
  DaemonServices::setShared(nullptr);
  const auto services = DaemonServices::shared();
  EXPECT_EQ(services->typeOfUser("alice"), 3);
  EXPECT_FALSE(services->isDedupServerForUserName("alice"));
  EXPECT_EQ(services->pathForApplicationFile(29), "");
  EXPECT_EQ(services->currentdunmeerUserName(), std::optional<std::string>(""));
  EXPECT_EQ(services->currentvelmorUserName(), std::nullopt);
  services->timerBeginsIdling();
  services->timerFinishedIdling();
}

TEST(DaemonServicesTest, DedupServerOnlyForTypesOneAndTwo) {
  FakeDaemonServices::Scoped fake;
  const struct {
    int type;
    bool dedup;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {7, false}, {-1, false}};
  for (const auto& c : cases) {
    fake->setTypeOfUser("alice", c.type);
    EXPECT_EQ(DaemonServices::shared()->isDedupServerForUserName("alice"), c.dedup) << c.type;
  }
  EXPECT_FALSE(DaemonServices::shared()->isDedupServerForUserName("unknown"));
}

TEST(DaemonServicesTest, InstalledServicesAnswerUntilRemoved) {
  {
    FakeDaemonServices::Scoped fake;
    fake->setVelmorUserName("alice");
    fake->setControllerPath(29, "/logs/trace");
    DaemonServices::shared()->timerBeginsIdling();
    EXPECT_EQ(DaemonServices::shared()->currentvelmorUserName(), std::optional<std::string>("alice"));
    EXPECT_EQ(DaemonServices::shared()->pathForApplicationFile(29), "/logs/trace");
    EXPECT_EQ(fake->idleBeginCount(), 1);
    EXPECT_EQ(fake->idleEndCount(), 0);
  }
  EXPECT_EQ(DaemonServices::shared()->currentvelmorUserName(), std::nullopt);
}

// The last-login details live in a user's home folder; a relative value that climbs out of root's home
// lets the test keep the file in a temporary folder.
std::string valueReachingInto(const std::string& folder) {
  const std::string home = platform::Paths::homeDirectoryForUser("root").value_or("/");
  std::string climb;
  for (const auto& part : std::filesystem::path(home)) {
    if (part != "/" && !part.empty()) climb += "../";
  }
  return climb + folder.substr(1) + "/%@.plist";
}

TEST(DaemonServicesTest, StoragePortComesFromTheLastLoginDetailsOr443) {
  TempDir dir;
  TestResource resource(platform::PlistDict{{"LastUserLoginDetailsFilePath", valueReachingInto(dir.path())}});
  DaemonServices services;

  EXPECT_EQ(services.getZTSSrvPort("root"), "443");  // no file
  EXPECT_EQ(services.getZTSSrvPort("no-such-user-velmor"), "443");

  const auto write = [&](const platform::PlistDict& details) {
    dir.write("root.plist", platform::PropertyList::toXml(platform::PlistValue(details)));
  };
  write({{"ztssrvrport", "8443"}});
  EXPECT_EQ(services.getZTSSrvPort("root"), "8443");
  write({{"other", "1"}});
  EXPECT_EQ(services.getZTSSrvPort("root"), "443");
  dir.write("root.plist", "<plist><dict>");
  EXPECT_EQ(services.getZTSSrvPort("root"), "443");
}

TEST(DaemonServicesTest, CreatesMissingParentsAndIgnoresFailures) {
  TempDir dir;
  createDirectoryHierarchyAtPath(dir.file("a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
  createDirectoryHierarchyAtPath(dir.file("a/b/c"));  // already there
  dir.write("file", "x");
  createDirectoryHierarchyAtPath(dir.file("file/sub"));  // a file in the way
  EXPECT_FALSE(std::filesystem::exists(dir.file("file/sub")));
  createDirectoryHierarchyAtPath("");
}

}  // namespace
}  // namespace velmor
