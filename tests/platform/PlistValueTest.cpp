#include "platform/PlistValue.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PlistValueTest, LenientReadsFollowKeyValueCoding) {
  struct Case {
    PlistValue value;
    std::int64_t asInt;
    bool asBool;
    std::string asText;
  };
  const Case cases[] = {
      {PlistValue(std::int64_t{42}), 42, true, "42"},
      {PlistValue("17"), 17, true, "17"},
      {PlistValue("YES"), 0, true, "YES"},
      {PlistValue(true), 1, true, "1"},
      {PlistValue(1.5), 1, true, "1.5"},
      {PlistValue(), 0, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.intValue(), c.asInt);
    EXPECT_EQ(c.value.stringValue(), c.asText);
  }
  EXPECT_TRUE(PlistValue("17").boolValue());
  EXPECT_TRUE(PlistValue("YES").boolValue());
  EXPECT_FALSE(PlistValue("0").boolValue());
  EXPECT_FALSE(PlistValue().boolValue());
}

TEST(PlistValueTest, FindLooksUpDictionaryMembersOnly) {
  PlistValue dict(PlistDict{{"port", PlistValue(std::int64_t{4242})}});
  ASSERT_NE(dict.find("port"), nullptr);
  EXPECT_EQ(dict.find("port")->intValue(), 4242);
  EXPECT_EQ(dict.find("missing"), nullptr);
  EXPECT_EQ(PlistValue("text").find("port"), nullptr);
}

}  // namespace
}  // namespace platform
