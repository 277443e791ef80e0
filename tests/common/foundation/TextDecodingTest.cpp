#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/foundation/TextDecoding.h"

namespace td = velmor::TextDecoding;

TEST(TextDecodingTest, Utf8CheckTellsACutCharacterFromAFault) {
  struct {
    const char* name;
    std::string bytes;
    bool valid;
    std::size_t tail;
  } cases[] = {
      {"empty", "", true, 0},
      {"ascii", "plain text\n", true, 0},
      {"two-byte", "caf\xC3\xA9", true, 0},
      {"four-byte", "\xF0\x9F\x98\x80", true, 0},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, 0},
      {"long ascii run then multibyte", std::string(37, 'a') + "\xE2\x82\xAC" + std::string(9, 'b'), true, 0},
      {"cut after lead byte", "abc\xE2", true, 1},
      {"cut after two of three", "abc\xE2\x82", true, 2},
      {"cut after three of four", "\xF0\x9F\x98", true, 3},
      {"lone continuation",
       "a\x80"
       "b",
       false, 0},
      {"overlong slash", "\xC0\xAF", false, 0},
      {"overlong three-byte", "\xE0\x80\xAF", false, 0},
      {"surrogate", "\xED\xA0\x80", false, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"lead byte F5", "\xF5\x80\x80\x80", false, 0},
      {"broken continuation", "\xE2\x28\xA1", false, 0},
      {"cut character before more text", "\xE2\x82x", false, 0},
      {"invalid prefix of a cut four-byte", "\xF0\x8F", false, 0},
      {"8-bit accent", "Caf\x8E", false, 0},
  };
  for (const auto& c : cases) {
    const td::Utf8Check check = td::checkUtf8(c.bytes);
    EXPECT_EQ(check.valid, c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(check.incompleteTail, c.tail) << c.name;
    }
    EXPECT_EQ(td::isUtf8(c.bytes), c.valid && c.tail == 0) << c.name;
  }
}

TEST(TextDecodingTest, EightBitFallbackReadsEveryByteAsOneCharacter) {
  struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"Caf\x8E", "Caf\xC3\xA9"},                    // é
      {"\x80\x81\x82", "\xC3\x84\xC3\x85\xC3\x87"},  // ÄÅÇ
      {"\xA5 \xAA", "\xE2\x80\xA2 \xE2\x84\xA2"},    // • ™
      {"\xCA", "\xC2\xA0"},                          // no-break space
      {"\xDB", "\xE2\x82\xAC"},                      // €
      {"\xDE\xDF", "\xEF\xAC\x81\xEF\xAC\x82"},      // ﬁ ﬂ
      {"\xF0", "\xEF\xA3\xBF"},                      // private-use character
      {"\xFF", "\xCB\x87"},                          // ˇ
      {"tab\tand\nline", "tab\tand\nline"},          // ASCII unchanged
  };
  for (const auto& c : cases) {
    std::string out;
    td::appendEightBit(out, c.bytes);
    EXPECT_EQ(out, c.text);
  }
}

TEST(TextDecodingTest, EightBitTableGivesDistinctValidCharacters) {
  std::set<char16_t> seen;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char16_t c = td::kHighByteCharacters[static_cast<std::size_t>(byte - 0x80)];
    EXPECT_GE(c, 0x80) << byte;
    EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF) << byte;
    EXPECT_TRUE(seen.insert(c).second) << "byte " << byte << " repeats a character";
    std::string out;
    td::appendEightBit(out, std::string(1, static_cast<char>(byte)));
    EXPECT_TRUE(td::isUtf8(out)) << byte;
  }
}

TEST(TextDecodingTest, DecodeKeepsUtf8AndFallsBackOtherwise) {
  EXPECT_EQ(td::decodeUtf8OrEightBit("caf\xC3\xA9"), "caf\xC3\xA9");
  // A cut character is not UTF-8 on its own: each byte becomes a character.
  EXPECT_EQ(td::decodeUtf8OrEightBit("\xC3"), "\xE2\x88\x9A");
  EXPECT_EQ(td::decodeUtf8OrEightBit(""), "");
}
