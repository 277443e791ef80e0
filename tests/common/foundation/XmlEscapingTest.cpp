#include "common/foundation/XmlEscaping.h"

#include <gtest/gtest.h>

TEST(XmlEscapingTest, EveryCharacterThatCouldLeaveTheValueBecomesAnEntity) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a&b", "a&amp;b"},
      {"x\" cmd=\"y", "x&quot; cmd=&quot;y"},
      {"it's", "it&apos;s"},
      {"<item/>", "&lt;item/&gt;"},
      {"&amp;", "&amp;amp;"},  // escaped once more, so it reads back as written
      {"two\r\nlines", "two\r\nlines"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(velmor::escapedXmlAttributeValue(c.in), c.out) << c.in;
}
