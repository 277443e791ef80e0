#include "common/foundation/urlEncode.h"

#include <gtest/gtest.h>

#include <vector>

using velmor::urlEncode;

TEST(urlEncodeTest, EncodedTextsReadBack) {
  for (const std::string& text : std::vector<std::string>{"a", "ab", "abc", "abcd", "abcde", "<item cmd=\"ok\"/>\r\n", "Grüße, 日本",
                                 "emoji 😀 and more 🎉", "####", std::string(1000, 'x')}) {
    const std::string encoded = urlEncode::encodePerRequirement(text);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << text;
    EXPECT_NE(encoded.find_first_not_of("="), std::string::npos);
    EXPECT_EQ(urlEncode::decodePerRequirement(encoded), text) << text;
  }
}

TEST(urlEncodeTest, EmptyAndMalformedInput) {
  EXPECT_EQ(urlEncode::encodePerRequirement(""), "");
  EXPECT_EQ(urlEncode::decodePerRequirement(""), "");
  const std::string encoded = urlEncode::encodePerRequirement("some content");
  for (const std::string& bad : std::vector<std::string>{std::string("!!!!"), std::string("aGVsbG8="), encoded.substr(0, encoded.size() / 2),
                                urlEncode::base64EncodeData(urlEncode::swapCharsToEnc(
                                    urlEncode::base64EncodeData("9000000009abcd")))})
    EXPECT_EQ(urlEncode::decodePerRequirement(bad), "") << bad;
}

TEST(urlEncodeTest, InnerFormHoldsPadDigitLengthAndRearrangedText) {
  // "abcde": five characters, three pad characters, ten length digits.
  const std::string outer = *urlEncode::base64DecodeString(urlEncode::encodePerRequirement("abcde"));
  const std::string inner = *urlEncode::base64DecodeString(urlEncode::swapCharsToDec(outer));
  EXPECT_EQ(inner.substr(0, 11), "30000000005");
  EXPECT_EQ(urlEncode::swapCharsToDec(inner.substr(11)), "abcde###");
}

TEST(urlEncodeTest, GroupRearrangement) {
  const std::string text = "abcdefgh";
  EXPECT_NE(urlEncode::swapCharsToEnc(text), text);
  EXPECT_EQ(urlEncode::swapCharsToDec(urlEncode::swapCharsToEnc(text)), text);
  EXPECT_EQ(urlEncode::swapCharsToEnc("abcdef").size(), 4u);  // the incomplete group is dropped
  EXPECT_EQ(urlEncode::swapCharsToDec(urlEncode::swapCharsToEnc("日本語😀")), "日本語😀");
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
