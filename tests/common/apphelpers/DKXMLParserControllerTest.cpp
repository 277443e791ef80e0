// The XML attribute reader of service replies: one dictionary per element with attributes, in document
// order; nothing from text that is not well-formed or breaks the limits.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/apphelpers/DKXMLParserController.h"

namespace velmor {
namespace {

using Attributes = DKXMLParserController::Attributes;

TEST(DKXMLParserController, GivesTheAttributesOfElementsThatHaveThemInDocumentOrder) {
  DKXMLParserController parser(
      "<?xml version=\"1.0\"?><root><user message=\"SUCCESS\" desc=\"a &amp; b&#10;c\"/><bare/><more "
      "k=\"v\"/></root>");
  ASSERT_TRUE(parser.parseXML());
  // The elements root and bare have no attributes and leave no empty dictionary behind. Character
  // references in values are resolved, so number 10 becomes a line break.
  EXPECT_EQ(parser.iTemArray(),
            (std::vector<Attributes>{{{"message", "SUCCESS"}, {"desc", "a & b\nc"}}, {{"k", "v"}}}));
  EXPECT_EQ(parser.firstWithAttributes().at("message"), "SUCCESS");
}

TEST(DKXMLParserController, RefusedTextGivesNoElements) {
  std::string open, close;
  // The loop runs kMaxDepth + 1 times, one level deeper than is accepted.
  for (std::size_t i = 0; i <= DKXMLParserController::kMaxDepth; ++i) {
    open += "<a x=\"1\">";
    close += "</a>";
  }
  const std::string deep = open + close;
  // One level less is read.
  DKXMLParserController shallow(open.substr(9) + close.substr(4));
  ASSERT_TRUE(shallow.parseXML());
  // Dropping one opening tag of 9 characters and one closing tag of 4 left kMaxDepth levels. Each
  // has an attribute, so the item count equals the depth.
  EXPECT_EQ(shallow.iTemArray().size(), DKXMLParserController::kMaxDepth);
  // The value alone is kMaxBytes long, so the markup around it takes the text over the limit.
  const std::string large = "<a v=\"" + std::string(DKXMLParserController::kMaxBytes, 'x') + "\"/>";
  for (const std::string& text :
       {std::string("<a x=\"1\"><b"), std::string("not xml"), std::string(""), deep, large}) {
    DKXMLParserController parser(text);
    // parseXML may answer either way for these texts, as long as no item comes out.
    EXPECT_FALSE(parser.parseXML() && !parser.iTemArray().empty()) << text.substr(0, 40);
    EXPECT_TRUE(parser.iTemArray().empty());
    EXPECT_TRUE(parser.firstWithAttributes().empty());
  }
}

TEST(DKXMLParserController, DeclaredEntitiesAreNotExpanded) {
  DKXMLParserController parser("<!DOCTYPE a [<!ENTITY e \"xxxxxxxxxxxxxxxx\">]><a v=\"&e;&e;\"/>");
  // The result is ignored, since refusing the text and leaving the entity unexpanded are both
  // acceptable. With no items, the loop below has nothing to check.
  parser.parseXML();
  for (const Attributes& item : parser.iTemArray())
    for (const auto& [name, value] : item) EXPECT_EQ(value.find("xxxxxxxx"), std::string::npos) << name;
}

TEST(DKXMLParserController, AccessPointsMapTheirDecodedNameToTheirAddress) {
  DKXMLParserController parser;
  // Only the first two entries can give a pair. %C3%A9 decodes to the two bytes of one letter, %2
  // lacks a digit, and the byte FF occurs nowhere in UTF-8.
  parser.setXmlData(
      "<list>"
      "<ap><SSID>Home%20Net</SSID><ip>192.168.1.10</ip></ap>"
      "<ap><SSID>Caf%C3%A9</SSID><ip>10.0.0.2</ip></ap>"
      "<ap><SSID>Broken%2</SSID><ip>10.0.0.3</ip></ap>"  // not valid percent encoding: no name
      "<ap><SSID>Bytes%FF</SSID><ip>10.0.0.4</ip></ap>"  // not UTF-8 once decoded
      "<ap><SSID>NoAddress</SSID></ap>"
      "<ap><ip>10.0.0.5</ip></ap>"
      "</list>");
  ASSERT_TRUE(parser.parseXML());
  EXPECT_EQ(parser.ssidIP(),
            (std::map<std::string, std::string>{{"Home Net", "192.168.1.10"}, {"Caf\u00e9", "10.0.0.2"}}));
  EXPECT_TRUE(parser.iTemArray().empty());  // no element here has attributes
  EXPECT_EQ(parser.xmlData().substr(0, 6), "<list>");

  parser.resetItems();
  EXPECT_TRUE(parser.iTemArray().empty());
  parser.setXmlData("<ap><SSID>x</SSID>");
  EXPECT_FALSE(parser.parseXML());
  // The failed parse leaves none of the pairs from the earlier one.
  EXPECT_TRUE(parser.ssidIP().empty());
}

}  // namespace
}  // namespace velmor
