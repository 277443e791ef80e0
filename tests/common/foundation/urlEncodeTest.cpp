#include "common/foundation/urlEncode.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/foundation/ServerTimeToken.h"

using velmor::ServerTimeToken;
using velmor::urlEncode;

namespace {

// The inner text of an encoded value: the pad digit, ten length digits and the rearranged padded text.
std::string innerOf(const std::string& encoded) {
  const std::string outer = *urlEncode::base64DecodeString(encoded);
  return *urlEncode::base64DecodeString(urlEncode::swapCharsToDec(outer));
}

TEST(urlEncodeTest, StringEncodeFormIsTheHeaderAndPaddedTextBase64EncodedTwice) {
  // Worked by hand: "4" + "0000000004" + "abcd####", and "3" + "0000000005" + "h\u00e9llo###", each through
  // Base64 twice; nothing is rearranged.
  EXPECT_EQ(urlEncode::encodePerRequirementForCLUEncoding("abcd"), "TkRBd01EQXdNREF3TURSaFltTmtJeU1qSXc9PQ==");
  EXPECT_EQ(urlEncode::encodePerRequirementForCLUEncoding("h\u00e9llo"), "TXpBd01EQXdNREF3TURWb3c2bHNiRzhqSXlNPQ==");
  EXPECT_EQ(urlEncode::encodePerRequirementForCLUEncoding(""), "");
  EXPECT_EQ(urlEncode::encodePerRequirementForCLUEncoding("\xff"), "");
}

}  // namespace

TEST(urlEncodeTest, EncodedTextsReadBackWithTheirPadAndLength) {
  struct Case {
    std::string text;
    std::string header;  // pad digit and ten-digit length in UTF-16 code units
  } cases[] = {
      {"a", "30000000001"},
      {"ab", "20000000002"},
      {"abc", "10000000003"},
      {"abcd", "40000000004"},  // a whole group still gets four "#"
      {"abcde", "30000000005"},
      {"Grüße", "30000000005"},
      {"日本", "20000000002"},
      {"😀", "20000000002"},       // one emoji is two code units
      {"ab😀", "40000000004"},     // the pair is split by the rearrangement
      {"a😀", "10000000003"},
      {"emoji 😀 and 🎉!", "40000000016"},
      {"<item cmd=\"ok\"/>\r\n", "20000000018"},
      {"####", "40000000004"},
      {std::string(1000, 'x'), "40000001000"},
  };
  for (const auto& c : cases) {
    const std::string encoded = urlEncode::encodePerRequirement(c.text);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << c.text;
    EXPECT_EQ(innerOf(encoded).substr(0, 11), c.header) << c.text;
    EXPECT_EQ(urlEncode::decodePerRequirement(encoded), c.text) << c.text;
  }
}

TEST(urlEncodeTest, HandWorkedVectorPinsTheForm) {
  // "abc" + "#" rearranged {2,0,3,1} is "ca#b"; the inner text is then Base64-encoded, rearranged and encoded
  // again.
  EXPECT_EQ(urlEncode::swapCharsToEnc("abc#"), "ca#b");
  const std::string inner = "10000000003ca#b";
  EXPECT_EQ(urlEncode::encodePerRequirement("abc"),
            urlEncode::base64EncodeData(urlEncode::swapCharsToEnc(urlEncode::base64EncodeData(inner))));
  EXPECT_EQ(innerOf(urlEncode::encodePerRequirement("abcd")), "40000000004cadb####");
}

TEST(urlEncodeTest, EmptyAndMalformedInputGiveEmpty) {
  EXPECT_EQ(urlEncode::encodePerRequirement(""), "");
  EXPECT_EQ(urlEncode::decodePerRequirement(""), "");
  EXPECT_EQ(urlEncode::encodePerRequirement("\xff\xfe"), "");  // not UTF-8
  const std::string encoded = urlEncode::encodePerRequirement("some content");
  const std::vector<std::string> bad = {
      "!!!!",                                // not Base64
      "aGVsbG8=",                            // Base64 of something else
      encoded.substr(0, encoded.size() / 2),  // cut short
      // an inner text announcing nine characters and holding four
      urlEncode::base64EncodeData(urlEncode::swapCharsToEnc(urlEncode::base64EncodeData("9000000009abcd"))),
      // a lone half of a pair where the text itself should be
      urlEncode::base64EncodeData(urlEncode::swapCharsToEnc(urlEncode::base64EncodeData("30000000001#\xed\xa0\xbd##"))),
  };
  for (const std::string& text : bad) EXPECT_EQ(urlEncode::decodePerRequirement(text), "") << text;
}

TEST(urlEncodeTest, WebSocketFormLeavesWholeGroupsUnpadded) {
  EXPECT_EQ(innerOf(urlEncode::encodePerRequirementForWebSock("abcd")).substr(0, 11), "00000000004");
  EXPECT_EQ(urlEncode::decodePerRequirement(urlEncode::encodePerRequirementForWebSock("abcd")), "abcd");
  EXPECT_EQ(urlEncode::encodePerRequirementForWebSock("abc"), urlEncode::encodePerRequirement("abc"));
}

TEST(urlEncodeTest, GroupRearrangement) {
  EXPECT_EQ(urlEncode::swapCharsToEnc("abcdefgh"), "cadbgehf");
  EXPECT_EQ(urlEncode::swapCharsToDec("cadbgehf"), "abcdefgh");
  EXPECT_EQ(urlEncode::swapCharsToEnc("abcdef"), "cadb");  // the incomplete group is dropped
  // Groups count code units: the emoji's halves land apart and come back together.
  EXPECT_EQ(urlEncode::swapCharsToDec(urlEncode::swapCharsToEnc("日本😀")), "日本😀");
}

TEST(urlEncodeTest, LenientBase64Reading) {
  EXPECT_EQ(urlEncode::base64EncodeData("hello"), "aGVsbG8=");
  EXPECT_EQ(urlEncode::base64EncodeData(""), "");
  struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"aGVsbG8=", "hello"},    {"aGVs\nbG8", "hello"},  {" aGVsbG8= ", "hello"}, {"", ""},
      {"aGVsbG8*", std::nullopt}, {"aGVsb", std::nullopt}, {"YQ", "a"},           {"YWI", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlEncode::base64DecodeString(c.in), c.out) << c.in;
}

TEST(urlEncodeTest, SessionToken) {
  // "1700000000" and the suffix "480216", each group of four rearranged {3,1,0,2}.
  EXPECT_EQ(urlEncode::encryptServerTime(1700000000), "0710000080046201");
  EXPECT_EQ(urlEncode::decrtyptServerTime("0710000080046201"), "1700000000");

  const ServerTimeToken token = ServerTimeToken::fromEncoded("0710000080046201");
  EXPECT_EQ(token.encoded(), "0710000080046201");  // decoding then encoding gives the same token
  EXPECT_EQ(token.seconds(), 1700000000);
  EXPECT_EQ(token.advancedBy(10).seconds(), 1700000010);
  EXPECT_EQ(ServerTimeToken::fromEncoded(token.advancedBy(10).encoded()), token.advancedBy(10));

  for (const char* bad : {"", "0710000080046202", "07100000800462", "abcdefghijklmnop", "071000008004620x"})
    EXPECT_TRUE(ServerTimeToken::fromEncoded(bad).empty()) << bad;
  EXPECT_TRUE(ServerTimeToken().advancedBy(10).empty());
}
