/*
 * Feeds XML replies to DunmeerEventsXMLParser and checks which delegate calls follow, in which
 * order and with what. When a tree closes, its attributes go to parsedData and the entries
 * gathered so far to parsedListingOutput; a closing notification gives the list alone, and
 * parseError reports a reply that cannot be read. Entries stay in the parser across replies until
 * resetArray, unless setHandsOverEntries passes the list to the delegate, which can also take
 * entries singly through takeEntry.
 */
#include "common/apphelpers/DunmeerEventsXMLParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmor::app {
namespace {

using Attributes = DunmeerEventsXMLParser::Attributes;
using Items = std::vector<Attributes>;

// Records the delegate calls in order.
class RecordingDelegate : public DunmeerEventsXMLParserDelegate {
 public:
  void parsedData(const Attributes& data) override { calls.push_back("data"), data_.push_back(data); }
  void parsedListingOutput(const Items& items) override { calls.push_back("listing"), listings.push_back(items); }
  void parseError(const std::string& error, std::string_view forData) override {
    calls.push_back("error");
    errors.push_back(error);
    // forData is a view, so the text is copied to outlast the call.
    errorData = std::string(forData);
  }
  std::vector<std::string> calls;
  std::vector<Attributes> data_;
  std::vector<Items> listings;
  std::vector<std::string> errors;
  std::string errorData;
};

class EventsParserTest : public ::testing::Test {
 protected:
  EventsParserTest() { parser_.setDelegate(delegate_); }
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  DunmeerEventsXMLParser parser_;
};

TEST_F(EventsParserTest, RepliesBecomeTreeAttributesAndEntries) {
  // calls is the exact sequence of delegate calls. The row whose root is neither tree nor
  // notification has none, though its entry is still gathered and readable through item().
  const struct {
    const char* reply;
    std::vector<std::string> calls;
    Attributes data;
    Items items;
  } cases[] = {
      {"<tree message=\"SUCCESS\"/>", {"data", "listing"}, {{"message", "SUCCESS"}}, {}},
      {"<tree/>", {"data", "listing"}, {}, {}},
      {"<tree total=\"2\">\n  <item name=\"a&amp;b\" size=\"1\"/>\n  <item name=\"c\"/>\n</tree>",
       {"data", "listing"},
       {{"total", "2"}},
       {{{"name", "a&b"}, {"size", "1"}}, {{"name", "c"}}}},
      {"<tree><message>Quota exceeded</message><message1 code=\"7\"/></tree>",
       {"data", "listing"},
       {},
       {{{"message", "Quota exceeded"}}, {{"code", "7"}}}},
      // Out of two levels at once to the next item; the tree ends after both.
      {"<tree><a><b><item id=\"1\"/></b></a><item id=\"2\"/></tree>",
       {"data", "listing"},
       {},
       {{{"id", "1"}}, {{"id", "2"}}}},
      {"<notification><item id=\"1\"/></notification>", {"listing"}, {}, {{{"id", "1"}}}},
      {"<other><item id=\"1\"/></other>", {}, {}, {{{"id", "1"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    delegate_ = std::make_shared<RecordingDelegate>();
    parser_.setDelegate(delegate_);
    // Entries add up across replies, so without the reset a row would also see those of the rows
    // before it.
    parser_.resetArray();
    parser_.parseXMLFile(c.reply);
    EXPECT_EQ(delegate_->calls, c.calls);
    EXPECT_EQ(parser_.item(), c.items);
    if (!delegate_->data_.empty()) {
      EXPECT_EQ(delegate_->data_.front(), c.data);
    }
    if (!delegate_->listings.empty()) {
      EXPECT_EQ(delegate_->listings.front(), c.items);
    }
  }
}

TEST_F(EventsParserTest, EntriesAddUpUntilTheListIsReset) {
  parser_.parseXMLFile("<tree><item n=\"1\"/></tree>");
  parser_.parseXMLFile("<tree><item n=\"2\"/></tree>");
  ASSERT_EQ(delegate_->listings.size(), 2u);
  EXPECT_EQ(delegate_->listings[1], (Items{{{"n", "1"}}, {{"n", "2"}}}));
  parser_.resetArray();
  parser_.parseXMLFile("<tree><item n=\"3\"/></tree>");
  EXPECT_EQ(delegate_->listings[2], (Items{{{"n", "3"}}}));
}

TEST_F(EventsParserTest, AMalformedReplyGivesWhatCameBeforeTheErrorThenTheError) {
  // The text breaks off inside the third item. The first is delivered when the notification
  // closes; the second is complete and stays in item(), but the open tree delivers neither it nor
  // its own attribute.
  const std::string reply = "<tree a=\"1\"><notification><item n=\"1\"/></notification><item n=\"2\"/><item n=";
  parser_.parseXMLFile(reply);
  // The notification closed before the error; the tree never did.
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"listing", "error"}));
  EXPECT_EQ(delegate_->listings[0], (Items{{{"n", "1"}}}));
  EXPECT_EQ(parser_.item(), (Items{{{"n", "1"}}, {{"n", "2"}}}));
  EXPECT_EQ(delegate_->errorData, reply);
  EXPECT_NE(delegate_->errors[0].find("offset"), std::string::npos);

  for (const std::string& bad : {std::string("not xml at all"), std::string(""), std::string("<tree>")}) {
    delegate_->calls.clear();
    parser_.parseXMLFile(bad);
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"error"})) << bad;
  }
}

TEST_F(EventsParserTest, OversizedAndDeepRepliesAreRefused) {
  std::string deep;
  // The tree sits below 10,000 open elements and must not be reported; the error is the only call.
  for (int i = 0; i < 10'000; ++i) deep += "<a>";
  parser_.parseXMLFile(deep + "<tree/>");
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"error"}));

  delegate_->calls.clear();
  // The padding is as long as the limit, so the 13 characters of the two tags exceed it. The
  // delegate still receives the whole text.
  std::string large = "<tree>" + std::string(DunmeerEventsXMLParser::kMaxBytes, ' ') + "</tree>";
  parser_.parseXMLFile(large);
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"error"}));
  EXPECT_EQ(delegate_->errorData.size(), large.size());
}

TEST(EventsParserWithoutDelegateTest, ParsesQuietly) {
  DunmeerEventsXMLParser parser;
  // The first element is complete before the broken one, so its entry is kept although no delegate
  // hears of the error.
  parser.parseXMLFile("<tree><item n=\"1\"/></tree><broken");
  EXPECT_EQ(parser.item(), (Items{{{"n", "1"}}}));
}

// A delegate that takes the entries over: it may empty them, and the next reply starts from none.
TEST_F(EventsParserTest, HandedOverEntriesAreNotKeptForTheNextReply) {
  struct Taker : RecordingDelegate {
    void takeListingOutput(Items& items) override {
      taken.push_back(std::move(items));
      // A moved-from vector has no guaranteed content; clear() makes sure that it is empty.
      items.clear();
    }
    std::vector<Items> taken;
  };
  auto taker = std::make_shared<Taker>();
  parser_.setDelegate(taker);
  parser_.setHandsOverEntries(true);
  parser_.parseXMLFile("<tree><item id=\"1\"/></tree>");
  parser_.parseXMLFile("<tree><item id=\"2\"/></tree>");
  // Two lists of one entry each, not a second list of two, show that the first reply's entry was
  // gone.
  EXPECT_EQ(taker->taken, (std::vector<Items>{{{{"id", "1"}}}, {{{"id", "2"}}}}));
  EXPECT_TRUE(parser_.item().empty());
  EXPECT_TRUE(taker->listings.empty());
}

// A delegate that takes entries as they are read sees each one once, in document order, text pieces as
// {element last opened: text}; what it declines still reaches the list at the end, and nothing taken is kept.
TEST_F(EventsParserTest, EntriesTakenAsTheyAreReadComeInDocumentOrder) {
  struct Taker : RecordingDelegate {
    bool takeEntry(const DunmeerEventsXMLEntry& entry) override {
      Attributes seen;
      entry.forEach([&seen](std::string_view name, std::string_view value) { seen.emplace(name, value); });
      // An entry with a keep attribute is declined, and returning false leaves it to the parser's
      // list.
      const bool take = !seen.count("keep");
      if (take) taken.push_back(std::move(seen));
      return take;
    }
    void takeListingOutput(Items& items) override { rest.push_back(std::move(items)); }
    Items taken;
    std::vector<Items> rest;
  };
  auto taker = std::make_shared<Taker>();
  parser_.setDelegate(taker);
  parser_.setHandsOverEntries(true);
  // The line break stands in an ordinary literal because a raw one would keep the backslash and
  // the n as two characters.
  parser_.parseXMLFile(
      R"(<tree n="1"><item id="1" b="x&amp;y"/> <item keep="1"/><message1 code="7"/>tail)" "\n" R"(<item id="2"/></tree>)");
  // The space after the first item counts as text of item, and the words after message1 as text of
  // message1, line break included.
  EXPECT_EQ(taker->taken, (Items{{{"b", "x&y"}, {"id", "1"}}, {{"item", " "}}, {{"code", "7"}}, {{"message1", "tail\n"}},
                                 {{"id", "2"}}}));
  EXPECT_EQ(taker->rest, (std::vector<Items>{{{{"keep", "1"}}}}));
  // Taker's takeListingOutput records into rest, not into calls, so data alone shows that
  // parsedListingOutput was not called as well.
  EXPECT_EQ(taker->calls, std::vector<std::string>{"data"});
  EXPECT_TRUE(parser_.item().empty());
}

}  // namespace
}  // namespace velmor::app
