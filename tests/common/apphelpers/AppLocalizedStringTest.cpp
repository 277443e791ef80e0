/*
 * Looks up application strings and paths by key in a property list resource and checks what comes
 * back for present, missing and nil keys. One key is swapped for another depending on the account
 * kind, which is a setting for the whole process. Each test that turns this setting on has to turn
 * it off again, or later lookups would get the other path.
 */
#include <gtest/gtest.h>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "platform/Paths.h"
#include "tests/support/TestResource.h"

namespace {

using platform::PlistValue;
using velmor::app::DKLocalizedString;

class AppKeyLookup : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so the account kind does not leak into the next one.
  ~AppKeyLookup() override { velmor::DKUtility::setUserTypeWithDedupServerState(false); }
  testsupport::TestResource resource_{
      platform::PlistDict{{"ExecuterPathZTS", PlistValue("/opt/v/bin/utility")},
                          {"ExecuterPathDedupZTS", PlistValue("/opt/v/bin/utility-dedup")},
                          {"ExecuterPath", PlistValue("/opt/v/bin/rsync-utility")},
                          {"ApplicationName", PlistValue("Velmor")},
                          {"MarkerPath", PlistValue("~/.config/v/marker")},
                          {"RelativePath", PlistValue("v/marker")}}};
};

// The last row repeats the first after the dedup rows, so an answer remembered from an earlier
// call would fail.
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

// A path key names a file only as an absolute path: a missing key or a relative value names none.
TEST_F(AppKeyLookup, APathKeyNamesOnlyAnAbsolutePath) {
  // A leading tilde is expanded to the home directory before the path is judged.
  EXPECT_EQ(velmor::app::DKLocalizedPath("MarkerPath"),
            platform::Paths::homeDirectory() + "/.config/v/marker");
  EXPECT_EQ(velmor::app::DKLocalizedPath("ExecuterPath"), "/opt/v/bin/rsync-utility");
  EXPECT_EQ(velmor::app::DKLocalizedPath("RelativePath"), "");
  // A missing key yields its own text, "NoSuchPath", which is not absolute and therefore becomes
  // empty.
  EXPECT_EQ(velmor::app::DKLocalizedPath("NoSuchPath"), "");
}

TEST(AppKeyLookupWithoutResource, AnswersTheKeyItself) {
  testsupport::TestResource missing{std::optional<std::string>()};
  velmor::DKUtility::setUserTypeWithDedupServerState(true);
  // The key is swapped before the lookup, so with no resource the answer is the name of the
  // swapped key.
  EXPECT_EQ(DKLocalizedString(std::string_view("ExecuterPathZTS")), "ExecuterPathDedupZTS");
  velmor::DKUtility::setUserTypeWithDedupServerState(false);
  EXPECT_EQ(DKLocalizedString(std::string_view("ExecuterPathZTS")), "ExecuterPathZTS");
}

}  // namespace
