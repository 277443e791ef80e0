#include "common/apphelpers/DKUtilityListings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

namespace U = app::DKUtility;
using platform::PlistDict;
using platform::PlistValue;

class AppListingsTest : public ::testing::Test {
 protected:
  AppListingsTest()
      : resource_(PlistDict{{"AppDefaultSettings", dir_.path() + "/AppDefaultSettings.plist"},
                            {"snapShotStatusDetails", dir_.path() + "/snapshots.plist"},
                            {"ApplicationPreferenceFile", dir_.path() + "/prefs.plist"}}) {
    velmor::DKUtility::setFormatTimeZone("UTC");
    User::sharedUser().setUserName("anna");
  }
  ~AppListingsTest() override {
    velmor::DKUtility::setFormatTimeZone(std::nullopt);
    User::sharedUser().setUserName("");
  }
  void showHidden(std::optional<bool> show) {
    PlistDict entry;
    if (show) entry["ShowHiddenFilesKey "] = *show;
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("AppDefaultSettings.plist"),
                                                  PlistValue(PlistDict{{"anna", PlistValue(entry)}})));
  }
  static std::vector<std::string> names(const std::vector<U::RemoteEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.at("FileName"));
    return out;
  }
  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
};

TEST_F(AppListingsTest, RecordsBecomeEntriesInReplyOrder) {
  const std::string reply =
      "x//docs/Reports|0|Mon Jul 01 23:30:00 2024|40755||"
      "x//docs/a.txt|12|Mon Jan 15 23:30:00 2024|100644||||"
      "x//docs/bad|1|Mon Jan 15 23:30:00 2024||"           // three fields
      "x//docs/bad2|1|Mon Jan 15 23:30:00 2024|1|extra||"  // five fields
      "no separator|1|2|3||"
      "x//docs/Encrypted_Data|1|Mon Jan 15 23:30:00 2024|100644||"
      "x//docs/list.idxlist|1|Mon Jan 15 23:30:00 2024|100644||"
      "x//docs/odd|1|not a date|100644";
  const auto entries = U::parseOutput(reply);
  ASSERT_EQ(names(entries), (std::vector<std::string>{"Reports", "a.txt", "odd"}));
  EXPECT_EQ(entries[0], (U::RemoteEntry{{"FileName", "Reports"},
                                        {"FileSize", "0"},
                                        {"FileModificationDate", "2024/07/02 06:30:00"},  // Pacific summer time
                                        {"FileType", "D"}}));
  EXPECT_EQ(entries[1].at("FileModificationDate"), "2024/01/16 07:30:00");  // Pacific winter time
  EXPECT_EQ(entries[1].at("FileType"), "F");
  EXPECT_EQ(entries[2].at("FileModificationDate"), "");
}

TEST_F(AppListingsTest, HiddenNamesFollowTheSettings) {
  const std::string reply = "x//.hidden|1|Mon Jan 15 23:30:00 2024|100644||x//shown|1|Mon Jan 15 23:30:00 2024|100644";
  const struct {
    const char* what;
    std::optional<std::optional<bool>> setting;  // nullopt: no settings file
    std::vector<std::string> listed;
  } cases[] = {
      {"no settings file", std::nullopt, {".hidden", "shown"}},
      {"flag absent", std::optional<bool>(), {"shown"}},
      {"flag off", std::optional<bool>(false), {"shown"}},
      {"flag on", std::optional<bool>(true), {".hidden", "shown"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.file("AppDefaultSettings.plist"));
    if (c.setting) showHidden(*c.setting);
    EXPECT_EQ(names(U::parseOutput(reply)), c.listed) << c.what;
  }
}

TEST_F(AppListingsTest, PerUserSwitches) {
  EXPECT_FALSE(U::FetchSnapshotStatusForUser("anna"));
  ASSERT_TRUE(U::SetSnapShotStatusTo(true, "anna"));
  ASSERT_TRUE(U::SetSnapShotStatusTo(false, "bob"));
  EXPECT_TRUE(U::FetchSnapshotStatusForUser("anna"));
  EXPECT_FALSE(U::FetchSnapshotStatusForUser("bob"));

  EXPECT_EQ(U::GetUserDefaultsForRsyncUser("anna"), std::nullopt);  // no file
  const PlistDict prefs = {{"anna", PlistValue(PlistDict{{"Other", "1"}})},
                           {"bob", PlistValue(PlistDict{{"RsyncSettingsRetrieved", true}})}};
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("prefs.plist"), PlistValue(prefs)));
  EXPECT_EQ(U::GetUserDefaultsForRsyncUser("anna"), prefs);
  EXPECT_EQ(U::GetUserDefaultsForRsyncUser("bob"), std::nullopt);
  EXPECT_EQ(U::GetUserDefaultsForRsyncUser("carl"), std::nullopt);
  EXPECT_EQ(U::GetUserDefaultsForRsyncUser(""), std::nullopt);
}

}  // namespace
}  // namespace velmor::app
