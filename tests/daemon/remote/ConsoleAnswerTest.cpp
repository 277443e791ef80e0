#include "daemon/remote/ConsoleAnswer.h"

#include <gtest/gtest.h>

#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/urlEncode.h"
#include "daemon/remote/ConsoleItemRecord.h"

namespace velmor::daemon {
namespace {

namespace protocol = velmor::console_protocol;
using Kind = ConsoleAnswer::Kind;

std::string opaque(std::string_view key) { return std::string(key); }

TEST(ConsoleAnswerTest, ShapesThatAreNoAnswer) {
  for (const char* text : {"", "[]", "42", "\"text\"", "not json", "null", "[1, {\"type\": \"data\"}]"})
    EXPECT_FALSE(ConsoleAnswer::parse(text)) << text;
  // Nesting beyond the limit is refused rather than followed.
  EXPECT_FALSE(ConsoleAnswer::parse("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"));
}

TEST(ConsoleAnswerTest, StatusesAndTheirKinds) {
  const std::string content = velmor::urlEncode::encodePerRequirement("<item disable=\"0\" block=\"1\"/>");
  struct Case {
    std::string text;
    Kind kind;
    std::string decoded;
    bool noop = false;
  } cases[] = {
      {R"({"type":"data","seq":3,"content":")" + content + "\"}", Kind::Data, "<item disable=\"0\" block=\"1\"/>"},
      {R"([{"type":"file","content":")" + content + "\"}, {\"type\":\"ok\"}]", Kind::File,
       "<item disable=\"0\" block=\"1\"/>"},
      {R"({"type":"ok"})", Kind::Quiet, ""},
      {R"({"type":"noop"})", Kind::Quiet, "", true},
      {"{\"" + opaque(protocol::kStatusKey) + "\":\"4008\"}", Kind::Quiet, "", true},
      {"{\"" + opaque(protocol::kStatusKey) + "\":\"4001\"}", Kind::Refused, ""},
      {R"({"type":"user authentication failed"})", Kind::Refused, ""},
      {"{\"" + opaque(protocol::kStatusKey) + "\":\"" + opaque(protocol::kFileWord) + "\"}", Kind::File, ""},
      {"{\"" + opaque(protocol::kStatusKey) + "\":\"" + opaque(protocol::kDataWord) + "\"}", Kind::Data, ""},
      {"{\"" + opaque(protocol::kStatusKey) + "\":\"" + opaque(protocol::kOkWord) + "\"}", Kind::Quiet, ""},
      {R"({"type":"something else"})", Kind::Other, ""},
      {R"({"seq":1})", Kind::Other, ""},
  };
  for (const auto& c : cases) {
    const auto answer = ConsoleAnswer::parse(c.text);
    ASSERT_TRUE(answer) << c.text;
    EXPECT_EQ(answer->kind(), c.kind) << c.text;
    EXPECT_EQ(answer->decodedContent(), c.decoded) << c.text;
    EXPECT_EQ(answer->isNoop(), c.noop) << c.text;
  }
}

TEST(ConsoleAnswerTest, OpaqueKeysComeBeforePlainOnes) {
  const std::string opaqueContent = velmor::urlEncode::encodePerRequirement("from the opaque key");
  const std::string plainContent = velmor::urlEncode::encodePerRequirement("from the plain key");
  const auto answer = ConsoleAnswer::parse("{\"type\":\"data\",\"" + opaque(protocol::kStatusKey) + "\":\"" +
                                           opaque(protocol::kFileWord) + "\",\"content\":\"" + plainContent +
                                           "\",\"" + opaque(protocol::kContentKey) + "\":\"" + opaqueContent + "\"}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind(), Kind::File);
  EXPECT_EQ(answer->decodedContent(), "from the opaque key");
}

TEST(ConsoleAnswerTest, SeqFromTheOpaqueKeyOnlyWhenNotZero) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seq;
  } cases[] = {
      {"{\"seq\":5,\"" + opaque(protocol::kSeqKey) + "\":7}", 7},
      {"{\"seq\":5,\"" + opaque(protocol::kSeqKey) + "\":0}", 5},
      {"{\"seq\":\"9\"}", 9},
      {"{\"" + opaque(protocol::kSeqKey) + "\":\"12\"}", 12},
      {"{\"seq\":\"x\"}", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = ConsoleAnswer::parse(c.text);
    ASSERT_TRUE(answer) << c.text;
    EXPECT_EQ(answer->seq(), c.seq) << c.text;
  }
}

TEST(ConsoleItemRecordTest, TheFirstOfSeveralItemsIsRead) {
  const auto item = ConsoleItemRecord::firstItem(
      "<item disable=\"0\" block=\"1\"/>\r\n<item disable=\"1\" block=\"0\"/>\r\n<item other=\"x\"/>\r\n");
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, (ConsoleItemRecord::Attributes{{"block", "1"}, {"disable", "0"}}));
  for (const char* text : {"", "no xml", "<item", "<item/>"}) EXPECT_FALSE(ConsoleItemRecord::firstItem(text)) << text;
}

TEST(ConsoleItemRecordTest, WrittenValuesCannotAddAttributesOrElements) {
  const ConsoleItemRecord::Attributes written = {
      {"name", "x\" cmd=\"y"}, {"path", "a & b <c> 'd'"}, {"lines", "one\r\ntwo"}};
  const std::string text = ConsoleItemRecord::write(written);
  EXPECT_EQ(text.rfind("<item name=\"x&quot; cmd=&quot;y\"", 0), 0u) << text;
  const auto read = ConsoleItemRecord::firstItem(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 3u);
  EXPECT_EQ(ConsoleItemRecord::value(*read, "name"), "x\" cmd=\"y");
  EXPECT_EQ(ConsoleItemRecord::value(*read, "cmd"), std::nullopt);
  EXPECT_EQ(ConsoleItemRecord::value(*read, "path"), "a & b <c> 'd'");
  EXPECT_NE(text.find("one\r\ntwo"), std::string::npos);  // written as it stands
}

}  // namespace
}  // namespace velmor::daemon
