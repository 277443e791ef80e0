/*
 * Checks how listing text becomes batches of local paths. addOutput splits the text into lines,
 * takes the file name of each and passes full batches to a callback; finish hands over the rest,
 * and discard drops it. The fixture's callback collects the batches and can refuse them. The last
 * test holds the recorder's own line reader against the general parser.
 */
#include "daemon/dedup/CleanupListingRecorder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/apphelpers/ZTSFileListHandler.h"
#include "common/foundation/DKSYNCParser.h"

namespace velmor::daemon {
namespace {

// The line break is the last character, which the tests for other line endings rely on when they
// edit the line.
std::string listingLine(const std::string& name) {
  return "<item fname=\"" + name + "\" size=\"5\" file_ver=\"1\" mod_time=\"1700000000\" in_trash=\"0\" "
         "ref_id=\"7\" restype=\"F\" />\n";
}

std::string listing(std::size_t count, const std::string& folder = "/Mac1/home/a/") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += listingLine(folder + "f" + std::to_string(i));
  return text;
}

class CleanupListingRecorderTest : public ::testing::Test {
 protected:
  // All recorders of one test share batches_. A batch is noted before the answer is given, so a
  // refused one is counted too, and refuse_ is read afresh at each call.
  CleanupListingRecorder recorder(bool dedup = false) {
    return CleanupListingRecorder(dedup, [this](const std::vector<std::string>& batch) {
      batches_.push_back(batch);
      return !refuse_;
    });
  }
  std::vector<std::size_t> batchSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& batch : batches_) sizes.push_back(batch.size());
    return sizes;
  }

  std::vector<std::vector<std::string>> batches_;
  bool refuse_ = false;
};

// A batch goes out as soon as it holds 5000 paths: 5001 lines give one batch while running and one
// of a single path at the end. With exactly 5000 nothing is left over, and finish must not send an
// empty batch.
TEST_F(CleanupListingRecorderTest, PathsAreStoredInBatchesOfFiveThousand) {
  struct Case {
    std::size_t lines;
    std::vector<std::size_t> whileRunning, atTheEnd;
  };
  const Case cases[] = {
      {4999, {}, {4999}},
      {5000, {5000}, {5000}},
      {5001, {5000}, {5000, 1}},
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    batches_.clear();
    auto each = recorder();
    // Output arrives in pieces of whole lines.
    const std::string text = listing(c.lines);
    // Cuts after the first line break at or past the middle. Empty text has none, and both pieces
    // are then empty.
    const std::size_t half = text.find('\n', text.size() / 2);
    ASSERT_TRUE(each.addOutput(std::string_view(text).substr(0, half == std::string::npos ? 0 : half + 1)));
    ASSERT_TRUE(each.addOutput(std::string_view(text).substr(half == std::string::npos ? 0 : half + 1)));
    EXPECT_EQ(batchSizes(), c.whileRunning);
    EXPECT_TRUE(each.finish());
    EXPECT_EQ(batchSizes(), c.atTheEnd);
  }
}

TEST_F(CleanupListingRecorderTest, ServerNamesBecomeThisMachinesPaths) {
  auto plain = recorder(false);
  // The first folder is the machine's and is removed with or without a leading slash, so
  // "Mac1/home/b" gives "/home/b". "/Mac1" alone leaves no path and is not stored, and lines that
  // are no listing are passed over without an error.
  ASSERT_TRUE(plain.addOutput(listingLine("/Mac1/home/a/it's.txt") + listingLine("Mac1/home/b") +
                              listingLine("/Mac1") + "not a listing line\n\n"));
  auto dedup = recorder(true);
  ASSERT_TRUE(dedup.addOutput(listingLine("/home/a/c.txt")));
  // CR LF and a lone CR end lines too.
  auto carriageReturns = recorder(false);
  std::string crlf = listingLine("/Mac1/home/c/1");
  // Puts the CR before the final line feed; the second line below has its line feed replaced by a
  // lone CR.
  crlf.insert(crlf.size() - 1, "\r");
  std::string cr = listingLine("/Mac1/home/c/2");
  cr.back() = '\r';
  ASSERT_TRUE(carriageReturns.addOutput(crlf + cr + listingLine("/Mac1/home/c/3")));
  ASSERT_TRUE(plain.finish());
  ASSERT_TRUE(dedup.finish());
  ASSERT_TRUE(carriageReturns.finish());
  // No recorder filled a batch, so each sent its paths at finish, and the batches stand in the
  // order of those calls.
  ASSERT_EQ(batches_.size(), 3u);
  EXPECT_EQ(batches_[0], (std::vector<std::string>{"/home/a/it's.txt", "/home/b"}));
  EXPECT_EQ(batches_[1], std::vector<std::string>{"/home/a/c.txt"});
  EXPECT_EQ(batches_[2], (std::vector<std::string>{"/home/c/1", "/home/c/2", "/home/c/3"}));
}

TEST_F(CleanupListingRecorderTest, ARefusedBatchEndsTheRecording) {
  refuse_ = true;
  auto each = recorder();
  EXPECT_FALSE(each.addOutput(listing(5000)));
  refuse_ = false;
  // The refusal lasts: the callback would accept again, but it is not asked, and the number of
  // batches stays at one.
  EXPECT_FALSE(each.addOutput(listing(5000)));
  EXPECT_FALSE(each.finish());
  EXPECT_EQ(batchSizes(), std::vector<std::size_t>{5000});

  auto discarded = recorder();
  ASSERT_TRUE(discarded.addOutput(listing(3)));
  discarded.discard();
  // After a discard, finish reports failure and the three waiting paths never reach the callback.
  EXPECT_FALSE(discarded.finish());
  EXPECT_EQ(batchSizes(), std::vector<std::size_t>{5000});
}

// The recorder reads only the file name of a line; it must read it exactly as the general parser does.
TEST(CleanupListingLineTest, FileNamesAreReadAsTheListingParserReadsThem) {
  const std::string lines[] = {
      "<item fname=\"/Mac1/home/a/b c.txt\" size=\"5\" restype=\"F\" />",
      "<item size=\"5\" fname=\"/Mac1/a&amp;b &lt;x&gt; &#233;&#x1F600;&bogus;\"/>",
      "<item fname=\"/Mac1/first\" fname=\"/Mac1/second\" />",
      "<item fname=\"/Mac1/closed-by-bracket\">",
      "<item fname=\"/Mac1/last\"",
      "<item fname=\"\" />",
      "<item fname= />",
      "<item FNAME=\"/Mac1/upper\" xfname=\"/Mac1/x\" />",
      "<item fname=\"/Mac1/\"quoted\"\" />",
      "<item fname=\"/Mac1/a b/>c\" size=\"1\"/>",
      "<item fname=\"/Mac1/unclosed />",
      "<item  fname=\"/Mac1/two blanks\"  />",
      "<item fname=\"/Mac1/x\"size=\"1\" />",
      "<item fname=/Mac1/bare />",
      "<item>",
      "<",
      "<\x80",
      "progress 10% <item fname=\"/Mac1/after-text\" />",
      "[F]5]1]0]/Mac1/bracketed]1700000000]0]7]",
      "plain text",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    ZTSFileListHandler record;
    const bool parsed = DKSYNCParser::ParseLineStr(line, record, 1) == DKSYNCParser::kParsed;
    // The parser's answer is the expected value, and a line it does not accept must give no name.
    const std::optional<std::string> expected = parsed ? record.fileName() : std::nullopt;
    EXPECT_EQ(CleanupListingRecorder::fileNameOfLine(line), expected);
  }
  // The loop would also pass if both readers were wrong in the same way, so one result is spelled
  // out: known entities are decoded and the unknown "&bogus;" stays as text.
  EXPECT_EQ(CleanupListingRecorder::fileNameOfLine(lines[1]), "/Mac1/a&b <x> \u00e9\U0001F600&bogus;");
}

}  // namespace
}  // namespace velmor::daemon
