#include <gtest/gtest.h>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "tests/support/TestResource.h"

namespace {

using platform::PlistValue;
using velmor::app::DKLocalizedString;

class AppKeyLookup : public ::testing::Test {
 protected:
  ~AppKeyLookup() override { velmor::DKUtility::setUserTypeWithDedupServerState(false); }
  testsupport::TestResource resource_{
      platform::PlistDict{{"ExecuterPathZTS", PlistValue("/opt/v/bin/utility")},
                          {"ExecuterPathDedupZTS", PlistValue("/opt/v/bin/utility-dedup")},
                          {"ExecuterPath", PlistValue("/opt/v/bin/rsync-utility")},
                          {"ApplicationName", PlistValue("Velmor")}}};
};

TEST_F(AppKeyLookup, TheUtilityPathFollowsTheAccountKindOnEveryCall) {
  struct Case {
    bool dedup;
    const char* key;
    const char* value;
  } cases[] = {
      {false, "ExecuterPathZTS", "/opt/v/bin/utility"},
      {true, "ExecuterPathZTS", "/opt/v/bin/utility-dedup"},
      // Only that one key is substituted.
      {true, "ExecuterPath", "/opt/v/bin/rsync-utility"},
      {true, "ExecuterPathDedupZTS", "/opt/v/bin/utility-dedup"},
      {true, "ApplicationName", "Velmor"},
      {false, "ExecuterPathZTS", "/opt/v/bin/utility"},
  };
  for (const auto& c : cases) {
    velmor::DKUtility::setUserTypeWithDedupServerState(c.dedup);
    EXPECT_EQ(DKLocalizedString(std::string_view(c.key)), c.value) << c.key << " dedup " << c.dedup;
  }
}

TEST_F(AppKeyLookup, AMissingKeyIsItsOwnValueAndANilKeyIsEmpty) {
  EXPECT_EQ(DKLocalizedString(std::string_view("Do you want to save the changes?")),
            "Do you want to save the changes?");
  EXPECT_EQ(DKLocalizedString(std::nullopt), "");
}

TEST(AppKeyLookupWithoutResource, AnswersTheKeyItself) {
  testsupport::TestResource missing{std::optional<std::string>()};
  velmor::DKUtility::setUserTypeWithDedupServerState(true);
  EXPECT_EQ(DKLocalizedString(std::string_view("ExecuterPathZTS")), "ExecuterPathDedupZTS");
  velmor::DKUtility::setUserTypeWithDedupServerState(false);
  EXPECT_EQ(DKLocalizedString(std::string_view("ExecuterPathZTS")), "ExecuterPathZTS");
}

}  // namespace
