// The writer of JSON text writes every value as the JSON library's dump() does (no indentation, invalid
// UTF-8 replaced): on a table of the values whose text needs care, and on many values drawn at random.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "common/foundation/JsonTextWriter.h"

namespace velmor {
namespace json_text_writer_test {

using Json = nlohmann::json;

std::string libraryText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string ourText(const Json& value) {
  std::string out = "kept:";
  JsonTextWriter::append(value, out);
  return out;
}

TEST(JsonTextWriterTest, WritesTheLibrarysTextForValuesThatNeedCare) {
  const Json cases[] = {
      nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(), 1.5, -0.0, 1e300, 0.1, std::numeric_limits<double>::infinity(),
      "", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t", std::string("nul \0 one \x01 us \x1f del \x7f", 23),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "bad \xff end", "cut \xc3", "overlong \xc0\xaf", "surrogate \xed\xa0\x80",
      Json::array(), Json::object(), Json::array({1, "a", nullptr, Json::array({Json::object()})}),
      Json{{"b", 1}, {"a", Json{{"\xc3\xa9", "x"}, {"k\xff", 2.25}}}, {"", Json::array()}},
      Json::binary({1, 2, 3}),
  };
  for (const Json& value : cases) {
    SCOPED_TRACE(libraryText(value));
    EXPECT_EQ(ourText(value), "kept:" + libraryText(value));
  }
}

// Values built at random from the kinds above, nested a few levels, with texts of bytes of every kind.
Json randomValue(std::mt19937& random, int depth) {
  switch (random() % (depth > 3 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return random() % 2 == 0;
    case 2: return static_cast<std::int64_t>(random()) - (1ll << 31);
    case 3: return (static_cast<std::uint64_t>(random()) << 32) | random();
    case 4: return static_cast<double>(static_cast<std::int32_t>(random())) / 1024.0;
    case 5: {
      std::string text;
      const std::size_t length = random() % 12;
      for (std::size_t i = 0; i < length; ++i) {
        // Mostly plain letters, sometimes control, escape-worthy or high bytes.
        const unsigned pick = random() % 10;
        text.push_back(pick < 6 ? static_cast<char>('a' + random() % 26) : static_cast<char>(random() % 256));
      }
      return text;
    }
    case 6: {
      Json array = Json::array();
      for (std::size_t i = random() % 4; i > 0; --i) array.push_back(randomValue(random, depth + 1));
      return array;
    }
    default: {
      Json object = Json::object();
      for (std::size_t i = random() % 4; i > 0; --i) {
        object[randomValue(random, 9).dump(-1, ' ', false, Json::error_handler_t::replace)] =
            randomValue(random, depth + 1);
      }
      return object;
    }
  }
}

TEST(JsonTextWriterTest, WritesTheLibrarysTextForRandomValues) {
  std::mt19937 random(1220);
  for (int round = 0; round < 20'000; ++round) {
    const Json value = randomValue(random, 0);
    ASSERT_EQ(ourText(value), "kept:" + libraryText(value));
  }
}

}  // namespace json_text_writer_test
}  // namespace velmor
