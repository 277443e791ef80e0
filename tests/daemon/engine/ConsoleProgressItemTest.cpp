// The console's progress items: the three literal forms, the transfer-mode table, and values that would
// otherwise break out of their attribute.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "daemon/engine/ConsoleProgressItem.h"

namespace velmor::daemon {
namespace {

// Compares the preparing, stop and progress items with their full literal text, so a change in
// attribute order, spacing or spelling fails here. The later tests check how a transfer mode
// becomes a type and parse an item built from awkward input to show that its values survive.
TEST(ConsoleProgressItemTest, TheFixedFormsAreTheConsolesOwn) {
  EXPECT_EQ(ConsoleProgressItem::preparing("Backup", "acct", "1"),
            "<item desc=\"MSG_PREP_FILE_LIST\" fname=\"\" type=\"\" fsize=\"\" cumsize=\"\" totrfsize=\"\" trfrate=\"\" "
            "totpers=\"\" telapse=\"\" tleft=\"\" bckstart=\"0\" opType=\"Backup\" username=\"acct\" prgtype=\"1\" />");
  EXPECT_EQ(ConsoleProgressItem::stop("Restore", "acct", "4"),
            "<item desc=\"?stop\" fname=\"\" type=\"\" fsize=\"\" cumsize=\"\" totrfsize=\"\" trfrate=\"\" totpers=\"\" "
            "telapse=\"\" tleft=\"\" bckstart=\"0\" opType=\"Restore\" username=\"acct\" prgtype=\"4\" />");
  const ConsoleProgressItem::Progress p{"a.txt", "2", "10", "20", "30", "40 KB/s", "50", "00:01", "00:02"};
  EXPECT_EQ(ConsoleProgressItem::progress(p, "Backup", "acct", "1"),
            "<item desc=\"\" fname=\"a.txt\" type=\"2\" fsize=\"10\" cumsize=\"20\" totrfsize=\"30\" trfrate=\"40 KB/s\" "
            "totpers=\"50\" telapse=\"00:01\" tleft=\"00:02\" bckstart=\"0\" opType=\"Backup\" username=\"acct\" "
            "prgtype=\"1\" />");
}

TEST(ConsoleProgressItemTest, TransferModesMapToTheConsolesTypes) {
  // Matching is by exact text: "Full" gives 1 while "full" gives an empty type, as does an empty
  // mode.
  const std::pair<const char*, const char*> cases[] = {
      {"[Full Restore]", "1"},        {"[Full Backup]", "1"},        {"Full", "1"},
      {"[Incremental Restore]", "2"}, {"[Incremental Backup]", "2"}, {"INCREMENTAL", "2"},
      {"[Sync File]", "4"},           {"full", ""},                  {"", ""},
  };
  for (const auto& [mode, type] : cases) EXPECT_EQ(ConsoleProgressItem::typeForTransferMode(mode), type) << mode;
}

TEST(ConsoleProgressItemTest, AHostileFileNameArrivesEscapedAndTheItemStillParses) {
  // The name holds a quote, angle brackets and a ready-made entity. Its ampersand has to be
  // escaped again, or parsing would turn "&amp;" into a bare ampersand and change the name.
  platform::PlistDict data{{"filename", "x\" evil=\"1\"><b>&amp;'.txt"},
                           {"tansferMode", "[Full Backup]"},
                           {"Remotefilesize", std::int64_t{123}},
                           {"RemotePercentage", "7"}};
  const auto item = ConsoleProgressItem::progress(
      ConsoleProgressItem::fromProgressData(data, ConsoleProgressItem::kTransferModeKey), "Backup",
      "a<cct", "1");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(item.c_str())) << item;
  const auto element = doc.first_child();
  EXPECT_STREQ(element.name(), "item");
  // A quote or bracket let through unescaped would show as a second element, a child node or an
  // extra attribute.
  EXPECT_FALSE(element.next_sibling());
  EXPECT_FALSE(element.first_child());
  EXPECT_FALSE(element.attribute("evil"));
  EXPECT_STREQ(element.attribute("fname").value(), "x\" evil=\"1\"><b>&amp;'.txt");
  EXPECT_STREQ(element.attribute("username").value(), "a<cct");
  EXPECT_STREQ(element.attribute("type").value(), "1");
  EXPECT_STREQ(element.attribute("fsize").value(), "123");
  EXPECT_STREQ(element.attribute("totpers").value(), "7");
  // The data has no cumulative size, so the value reads as empty and the item is still produced.
  EXPECT_STREQ(element.attribute("cumsize").value(), "");
}

}  // namespace
}  // namespace velmor::daemon
