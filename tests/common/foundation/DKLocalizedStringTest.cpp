#include "common/foundation/DKLocalizedString.h"

#include <gtest/gtest.h>

#include "tests/support/TestResource.h"

namespace velmor {
namespace {

using testsupport::TestResource;

TEST(DKLocalizedStringTest, GivesStoredValueKeyItselfOrEmptyForNil) {
  TestResource resource(platform::PlistDict{{"ApplicationFullName", "Velmor"}, {"Empty", ""}});
  EXPECT_EQ(DKLocalizedString("ApplicationFullName"), "Velmor");
  EXPECT_EQ(DKLocalizedString("NoSuchKey"), "NoSuchKey");
  EXPECT_EQ(DKLocalizedString("Empty"), "");
  EXPECT_EQ(DKLocalizedString(std::nullopt), "");
  EXPECT_EQ(DKLocalizedString(""), "");
}

TEST(DKLocalizedStringTest, MissingOrMalformedResourceGivesTheKey) {
  const std::optional<std::string> cases[] = {
      std::nullopt,                                       // no resource file
      std::string("<plist><dict><key>Application"),       // cut off
      std::string("not a property list at all"),         // garbage
      std::string("<plist><array><string>x</string></array></plist>"),  // no dictionary
  };
  for (const auto& text : cases) {
    TestResource resource(text);
    EXPECT_EQ(DKLocalizedString("ApplicationFullName"), "ApplicationFullName") << text.value_or("<none>");
    EXPECT_EQ(DKLocalizedString(std::nullopt), "");
  }
}

}  // namespace
}  // namespace velmor
