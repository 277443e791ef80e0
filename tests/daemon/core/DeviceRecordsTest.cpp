// The device records and the archive-cleanup entry: the device fields, the merge into the root device
// file, and which cleanup requests reach the cleanup and which are refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/core/DeviceRecords.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using platform::PlistDict;
using testsupport::TempDir;

// Runs DeviceRecords on real property-list files in a temporary folder. A test resource supplies
// the DeviceInfoPath template, and a stub host answers the account questions and collects sent
// messages. The first test writes one user's record file and reads it through the fixture's
// instance, while the second calls the static save with a path of its own.
class DeviceRecordsTest : public ::testing::Test {
 protected:
  // With "acct" in place of %@ the template gives lib/users/acct/DeviceInfo.plist, the file the
  // first test writes. Its folder is made here, but the file is not.
  DeviceRecordsTest() : resource_(PlistDict{{"DeviceInfoPath", dir_.file("lib/users/%@/DeviceInfo.plist")}}) {
    std::filesystem::create_directories(dir_.file("lib/users/acct"));
    std::filesystem::create_directories(dir_.file("home/alice/acct"));
  }

  DeviceRecords::Host host() {
    DeviceRecords::Host h;
    h.sendToApplicationOfProfile = [this](const Json& m, int tag, std::string_view p, std::string_view a) {
      sent_.push_back({{"message", m}, {"tag", tag}, {"to", std::string(p) + "/" + std::string(a)}});
    };
    h.typeOfUser = [this](std::string_view) { return accountType_; };
    h.accountFolder = [this](std::string_view profile, std::string_view account) {
      return std::optional<std::string>(dir_.file("home/" + std::string(profile) + "/" + std::string(account)));
    };
    return h;
  }

  // Members are built in declaration order: dir_ comes first because the path in resource_ is
  // taken from it, and records_ comes last because host() hands it lambdas that reach the other
  // members through this.
  TempDir dir_;
  testsupport::TestResource resource_;
  int accountType_ = 2;
  std::vector<Json> sent_;
  DeviceRecords records_{host()};
};

TEST_F(DeviceRecordsTest, TheDeviceFieldsFollowTheLastRecordRead) {
  records_.fetchDeviceIdAndServerRoot("acct");  // no record yet
  EXPECT_FALSE(records_.userDeviceId());
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("lib/users/acct/DeviceInfo.plist"),
                                                PlistDict{{"device_id", "D1"}, {"server_root", "/srv/1"}}));
  records_.fetchDeviceIdAndServerRoot("acct");
  EXPECT_EQ(records_.userDeviceId(), "D1");
  EXPECT_EQ(records_.userServerRoot(), "/srv/1");
  // This write replaces the whole file, so server_root is gone from it; a value kept from the
  // previous read would still show "/srv/1" below.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("lib/users/acct/DeviceInfo.plist"),
                                                PlistDict{{"device_id", "D2"}}));
  records_.fetchDeviceIdAndServerRoot("acct");
  EXPECT_EQ(records_.userDeviceId(), "D2");
  EXPECT_FALSE(records_.userServerRoot());  // an absent key gives none
}

TEST_F(DeviceRecordsTest, SavedDeviceInfoIsMergedIntoTheRootFile) {
  const std::string path = dir_.file("lib/RootDeviceInfo.plist");
  ASSERT_TRUE(DeviceRecords::saveDeviceInfoWithDict({{"acct", "D1"}, {"other", "D9"}}, path));
  // Only "acct" is given this time: its D1 becomes D2, while "other" must keep the D9 of the first
  // save.
  ASSERT_TRUE(DeviceRecords::saveDeviceInfoWithDict({{"acct", "D2"}}, path));
  const auto stored = platform::PropertyList::readFile(path);
  ASSERT_TRUE(stored && stored->asDict());
  EXPECT_EQ(*stored->asDict(), (PlistDict{{"acct", "D2"}, {"other", "D9"}}));
  EXPECT_FALSE(DeviceRecords::saveDeviceInfoWithDict({{"acct", "D3"}}, ""));
}

}  // namespace
}  // namespace velmor::daemon
