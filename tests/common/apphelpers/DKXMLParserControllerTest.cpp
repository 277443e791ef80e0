#include "common/apphelpers/DKXMLParserController.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

using Attributes = DKXMLParserController::Attributes;

std::vector<Attributes> parsed(std::string_view text) {
  DKXMLParserController parser(text);
  parser.parseXML();
  return parser.iTemArray();
}

TEST(DKXMLParserControllerTest, AttributesOfEveryElementInDocumentOrder) {
  EXPECT_EQ(parsed("<list a=\"1\"><item z=\"2\" b=\"3\"/><empty/><item c=\"&lt;4&gt;\"/></list>"),
            (std::vector<Attributes>{{{"a", "1"}}, {{"z", "2"}, {"b", "3"}}, {{"c", "<4>"}}}));
  // Records one after another, without an enclosing element.
  EXPECT_EQ(parsed("<item x=\"1\"/>\r\n<item x=\"2\"/>\r\n"), (std::vector<Attributes>{{{"x", "1"}}, {{"x", "2"}}}));
}

TEST(DKXMLParserControllerTest, TextThatIsNotXmlOrTooLargeGivesNothing) {
  for (const std::string& text : {std::string(), std::string("not xml <"), std::string("<item a=\"1\""),
                                 std::string("<item a=\"1\"></other>")})
    EXPECT_TRUE(parsed(text).empty()) << text;
  const std::string large = "<item a=\"" + std::string(DKXMLParserController::kMaxBytes, 'x') + "\"/>";
  EXPECT_TRUE(parsed(large).empty());
}

}  // namespace
}  // namespace velmor
