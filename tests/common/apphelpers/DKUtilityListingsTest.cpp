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
      "x//docs/..|0|Mon Jan 15 23:30:00 2024|40755||"  // the parent, not an item
      "x//.|0|Mon Jan 15 23:30:00 2024|40755||"
      "x//docs/a\x01b|1|Mon Jan 15 23:30:00 2024|100644||"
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

// Both zones keep daylight saving, on different days: a wrong offset on either side shows. The texts around
// Pacific changes of offset (a skipped and a repeated hour) and the misspelt ones keep the formatter's reading.
TEST_F(AppListingsTest, ListingDatesFromPacificToTheFormatZone) {
  velmor::DKUtility::setFormatTimeZone("Europe/Berlin");
  const char* numeric = "yyyy/MM/dd HH:mm:ss";
  const char* older = "EEE MMM dd HH:mm:ss yyyy";
  const struct {
    const char* text;
    const char* pattern;
    std::optional<std::string> local;
  } cases[] = {
      {"2024/07/01 23:30:00", numeric, "2024/07/02 08:30:00"},  // summer time on both sides
      {"2024/01/15 23:30:00", numeric, "2024/01/16 08:30:00"},  // winter time on both sides
      {"2024/03/20 12:00:00", numeric, "2024/03/20 20:00:00"},  // Pacific summer time, Berlin winter time
      {"2024/03/30 17:59:59", numeric, "2024/03/31 01:59:59"},  // the last Berlin winter second
      {"2024/03/30 18:00:00", numeric, "2024/03/31 03:00:00"},  // the first Berlin summer second
      {"2024/12/31 20:00:00", numeric, "2025/01/01 05:00:00"},  // into the next year
      {"2024/02/29 08:00:00", numeric, "2024/02/29 17:00:00"},
      {"1969/12/31 16:00:00", numeric, "1970/01/01 01:00:00"},
      {"2024/03/10 01:59:59", numeric, "2024/03/10 10:59:59"},
      {"2024/03/10 02:30:00", numeric, std::nullopt},  // skipped in Pacific time
      {"2024/03/10 03:00:00", numeric, "2024/03/10 11:00:00"},
      {"2024/11/03 01:30:00", numeric, "2024/11/03 10:30:00"},  // repeated: the standard-time one
      {"2024/11/03 02:00:00", numeric, "2024/11/03 11:00:00"},
      {"2024/7/01 03:05:09", numeric, "2024/07/01 12:05:09"},
      {"2024/07/1 03:05:09", numeric, std::nullopt},
      {"2024/07/01 03:05:60", numeric, std::nullopt},
      {"2023/02/29 08:00:00", numeric, std::nullopt},
      {"2024/13/01 08:00:00", numeric, std::nullopt},
      {"2024/07/01 24:00:00", numeric, std::nullopt},
      {"2024/07/01 23:30:00 ", numeric, std::nullopt},
      {"2024/07/01", numeric, std::nullopt},
      {"", numeric, std::nullopt},
      {"Mon Jul 01 23:30:00 2024", older, "2024/07/02 08:30:00"},
      {"Mon Jan 15 23:30:00 2024", older, "2024/01/16 08:30:00"},
      {"Sun Nov 03 01:30:00 2024", older, "2024/11/03 10:30:00"},
      {"Tue Jul 01 23:30:00 2024", older, "2024/07/02 08:30:00"},  // the day of the week is not checked
      {"mon july 01 23:30:00 2024", older, "2024/07/02 08:30:00"},
      {"Mon Jul 1 23:30:00 2024", older, std::nullopt},
      {"Fri Feb 30 10:00:00 2024", older, std::nullopt},
      {"Mon Jly 01 23:30:00 2024", older, std::nullopt},
      // Dates the system clock cannot hold (about 292 years either side of 1970) are damaged ones.
      {"2262/01/01 00:00:00", numeric, "2262/01/01 09:00:00"},
      {"2300/01/01 00:00:00", numeric, std::nullopt},
      {"9999/12/31 23:59:59", numeric, std::nullopt},
      {"Fri Dec 31 23:59:59 9999", older, std::nullopt},
      {"Sat Jan 01 00:00:00 1600", older, std::nullopt},
      {"Mon Jan 15 23:30:0002 24", older, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(U::localListingDate(c.text, c.pattern), c.local) << c.text;
}

// The in-place form rewrites the text it was given (its storage serving again when as long) with the same
// answer as the copying one, through either way of reading, and leaves a text that does not read untouched.
TEST_F(AppListingsTest, ListingDatesRewrittenInPlace) {
  velmor::DKUtility::setFormatTimeZone("Europe/Berlin");
  const struct {
    const char* text;
    const char* pattern;
    const char* local;  // nullptr: does not read
  } cases[] = {
      {"2024/07/01 23:30:00", "yyyy/MM/dd HH:mm:ss", "2024/07/02 08:30:00"},
      {"2024/11/03 01:30:00", "yyyy/MM/dd HH:mm:ss", "2024/11/03 10:30:00"},  // beside a change: the formatter's
      {"2024/7/01 03:05:09", "yyyy/MM/dd HH:mm:ss", "2024/07/01 12:05:09"},   // shorter than its answer
      {"Mon Jul 01 23:30:00 2024", "EEE MMM dd HH:mm:ss yyyy", "2024/07/02 08:30:00"},  // longer
      {"2024/03/10 02:30:00", "yyyy/MM/dd HH:mm:ss", nullptr},
      {"2024/07/01 23:30", "yyyy/MM/dd HH:mm:ss", nullptr},
      {"", "yyyy/MM/dd HH:mm:ss", nullptr},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(U::toLocalListingDate(text, c.pattern), c.local != nullptr) << c.text;
    EXPECT_EQ(text, c.local ? c.local : c.text);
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
