#include "common/foundation/DKSYNCParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/foundation/FileTransferData.h"
#include "common/foundation/FileTransferRateData.h"

using velmor::DKSYNCParser;
using velmor::FileTransferData;
using velmor::SyncParserBuild;

namespace {

// Records every pair in delivery order and how often it was cleared.
class Recorder : public velmor::DataHandler {
 public:
  void ClearData() override {
    pairs.clear();
    ++clears;
  }
  void Data(std::string_view value, std::string_view forKey) override { pairs.emplace_back(forKey, value); }

  std::vector<std::pair<std::string, std::string>> pairs;
  int clears = 0;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(DKSYNCParserTest, ShortAndGarbageLines) {
  struct {
    const char* line;
    SyncParserBuild build;
    int result;
  } cases[] = {
      {"", SyncParserBuild::daemon, -1},
      {"[", SyncParserBuild::daemon, -1},
      {"x", SyncParserBuild::application, -1},
      {"é", SyncParserBuild::daemon, -1},
      {"abc", SyncParserBuild::daemon, -2},
      {"abc", SyncParserBuild::application, -2},
      {"only < here", SyncParserBuild::daemon, -2},
      {"Warning: <item a=\"1\" />", SyncParserBuild::application, -2},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.pairs.emplace_back("stale", "value");
    EXPECT_EQ(DKSYNCParser::ParseLineStr(c.line, r, 0, c.build), c.result) << c.line;
    EXPECT_EQ(r.clears, 1) << c.line;
    EXPECT_TRUE(r.pairs.empty()) << c.line;
  }
}

TEST(DKSYNCParserTest, BracketedLines) {
  struct {
    const char* name;
    std::string line;
    int option;
    int result;
    Pairs pairs;
  } cases[] = {
      {"deletion", "[D] [/Users/a/My Docs/x.txt]", 4, 0, {{"op", "D"}, {"fname", "/Users/a/My Docs/x.txt"}}},
      {"quota", "[1024] [12]", 5, 0, {{"quota_used", "1024"}, {"files_count", "12"}}},
      {"too few fields", "[1024]", 5, -1, {}},
      {"search name with brackets", "[t] [5] [2] [0] [a]b]c]", 1, 0,
       {{"mod_time", "t"}, {"size", "5"}, {"file_ver", "2"}, {"in_trash", "0"}, {"fname", "a]b]c"}}},
      {"a run of ] collapses", "[t] [5] [2] [0] [a]]b]", 1, 0,
       {{"mod_time", "t"}, {"size", "5"}, {"file_ver", "2"}, {"in_trash", "0"}, {"fname", "a]b"}}},
      {"daemon option 8 is the short search table", "[rw] [5] [t] [/f]", 8, 0,
       {{"perm", "rw"}, {"size", "5"}, {"mod_time", "t"}, {"fname", "/f"}}},
      {"daemon option 9 has no table", "[rw] [5] [t] [/f]", 9, -1, {}},
      {"option 10 has no table", "[a] [b]", 10, -1, {}},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(DKSYNCParser::ParseLineStr(c.line, r, c.option), c.result) << c.name;
    EXPECT_EQ(r.pairs, c.pairs) << c.name;
  }
}

TEST(DKSYNCParserTest, ProgressLineWithoutItsFifthFieldGetsTheFiller) {
  FileTransferData d;
  const std::string line = "[100] [2048] [4096] [8192] [50] [1.2kB/s] [00:01] [FULL] [/home/u/a.txt]";
  ASSERT_EQ(DKSYNCParser::ParseLineStr(line, d, 0), 0);
  EXPECT_EQ(d.offset(), "100");
  EXPECT_EQ(d.cum_size(), "              0");
  EXPECT_EQ(d.per(), "50");
  EXPECT_EQ(d.trf_type(), "FULL");
  EXPECT_EQ(d.fname(), "/home/u/a.txt");

  const std::string full = "[1] [2] [3] [4] [5] [100] [0.00kB/s] [00:00] [FILE IN SYNC] [/f]";
  ASSERT_EQ(DKSYNCParser::ParseLineStr(full, d, 7), 0);
  EXPECT_EQ(d.cum_size(), "5");
  EXPECT_EQ(d.rate_trf(), "0.00kB/s");
  EXPECT_EQ(d.trf_type(), "FILE IN SYNC");
}

TEST(DKSYNCParserTest, ApplicationTablesDifferInOptionsEightAndNine) {
  EXPECT_EQ(DKSYNCParser::HeadderForType(8, SyncParserBuild::application).size(), 7u);
  EXPECT_EQ(DKSYNCParser::HeadderForType(9, SyncParserBuild::application).size(), 4u);
  EXPECT_EQ(DKSYNCParser::HeadderForType(8, SyncParserBuild::daemon).size(), 4u);
  EXPECT_TRUE(DKSYNCParser::HeadderForType(9, SyncParserBuild::daemon).empty());
  EXPECT_TRUE(DKSYNCParser::HeadderForType(-1).empty());
}

TEST(DKSYNCParserTest, XmlLines) {
  struct {
    const char* name;
    std::string line;
    SyncParserBuild build;
    Pairs pairs;
  } cases[] = {
      {"closed by />", R"(<item size="10" fname="Tom &amp; Jerry.txt"/>)", SyncParserBuild::daemon,
       {{"size", "10"}, {"fname", "Tom & Jerry.txt"}}},
      {"closed by a bare >: last attribute lost", R"(<item size="10" fname="Tom &amp; Jerry.txt">)",
       SyncParserBuild::daemon, {{"size", "10"}}},
      {"blank before />", R"(<item a="1" b="x y=z" />)", SyncParserBuild::application,
       {{"a", "1"}, {"b", "x y=z"}}},
      {"doubled blanks", R"(<item  a="1"  b="2"/>)", SyncParserBuild::daemon, {{"a", "1"}, {"b", "2"}}},
      {"empty value", R"(<item a="" b="2"/>)", SyncParserBuild::daemon, {{"a", ""}, {"b", "2"}}},
      {"no attributes", "<tree>", SyncParserBuild::daemon, {}},
      {"leading text in the daemon build", R"(Info: done <item fname="/a" size="3"/>)", SyncParserBuild::daemon,
       {{"fname", "/a"}, {"size", "3"}}},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(DKSYNCParser::ParseLineStr(c.line, r, 10, c.build), 0) << c.name;
    EXPECT_EQ(r.pairs, c.pairs) << c.name;
  }
}

TEST(DKSYNCParserTest, EntityDecoding) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;b&gt; &amp; &quot;q&quot; &apos;s&apos;", "<b> & \"q\" 's'"},
      {"&#65;&#x42;&#x63", "ABc"},
      {"&#x1F600; and &#128512;", "\xF0\x9F\x98\x80 and \xF0\x9F\x98\x80"},
      {"&#233;&#x20AC;", "é€"},
      {"&#xyz; &#; &nbsp; AT&T &amp", "&#xyz; &#; &nbsp; AT&T &amp"},
      {"AT&T &amp; co", "AT&T & co"},
      {"&#xD800;&#1114112;&#0;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(DKSYNCParser::stringByDecodingXMLEntities(c.in), c.out) << c.in;
}

TEST(DKSYNCParserTest, TokenHelpers) {
  const std::string line = R"(<item a="1"/>)";
  EXPECT_EQ(DKSYNCParser::LocateNextDataLocation(line, 0), 6);
  EXPECT_EQ(DKSYNCParser::LocateNextDataLocation(line, 6), 12);
  EXPECT_EQ(DKSYNCParser::LocateNextDataLocation(line, 12), 0);
  EXPECT_EQ(DKSYNCParser::LocateNextDataLocation(line, 99), -1);
  EXPECT_EQ(DKSYNCParser::LocateNextDataLocation(R"(<item a="1">)", 6), 13);

  std::string key = "k", value = "v";
  EXPECT_EQ(DKSYNCParser::ExtractData("<item ", key, value), -1);
  EXPECT_EQ(DKSYNCParser::ExtractData("a=1", key, value), 0);
  EXPECT_EQ(key, "a");
  EXPECT_EQ(value, "");
}

TEST(DKSYNCParserTest, FileTransferRecordKeepsKnownFieldsOnly) {
  FileTransferData d;
  ASSERT_EQ(DKSYNCParser::ParseLineStr(
                R"(<item fname="/a" enc_name="x1" mpc="Mac" folder_id="7" file_ver="3" chk="ab" bogus="z"/>)", d, 0),
            0);
  EXPECT_EQ(d.fname(), "/a");
  EXPECT_EQ(d.enc_name(), "x1");
  EXPECT_EQ(d.mpc(), "Mac");
  EXPECT_EQ(d.folder_id(), "7");
  EXPECT_EQ(d.file_ver(), "3");
  EXPECT_EQ(d.chk(), "ab");
  EXPECT_EQ(d.field("bogus"), nullptr);
  EXPECT_EQ(d.size(), std::nullopt);
  EXPECT_EQ(d.description(), "mModTime (null) \nmEncFile x1 \nmMPCName Mac \nmFolderID 7");

  // A failed line leaves an empty record behind.
  EXPECT_EQ(DKSYNCParser::ParseLineStr("garbage", d, 0), -2);
  EXPECT_EQ(d.fname(), std::nullopt);
  EXPECT_EQ(d.enc_name(), std::nullopt);
}

TEST(DKSYNCParserTest, TransferRateRecord) {
  velmor::FileTransferRateData rate;
  ASSERT_EQ(DKSYNCParser::ParseLineStr(R"(<item trf_type="UPLOAD" trf_rate="812.40kb/s" size="1"/>)", rate, 5), 0);
  EXPECT_EQ(rate.FileTransferType(), "UPLOAD");
  EXPECT_EQ(rate.FileTransferRate(), "812.40kb/s");
  EXPECT_EQ(DKSYNCParser::ParseLineStr("no record", rate, 5), -2);
  EXPECT_EQ(rate.FileTransferType(), std::nullopt);
  EXPECT_EQ(rate.FileTransferRate(), std::nullopt);
}
