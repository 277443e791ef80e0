// The reader of outside JSON: every limit refuses at its bound, however far past it the text goes, and a
// text within the limits reads as the library reads it.
#include <gtest/gtest.h>

#include <string>

#include "common/foundation/BoundedJson.h"

namespace velmor {
namespace bounded_json_test {

using Json = nlohmann::json;
using Outcome = BoundedJson::Outcome;

std::string nestedArrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BoundedJsonTest, EachLimitRefusesAtItsBound) {
  const BoundedJson::Limits small{.maxBytes = 64, .maxDepth = 4, .maxValues = 5};
  const struct {
    std::string text;
    Outcome outcome;
  } cases[] = {
      {"", Outcome::Empty},
      {"not json", Outcome::NotJson},
      {"[1] [2]", Outcome::NotJson},
      {"{\"a\":\"\xff\"}", Outcome::NotJson},
      {"[\"" + std::string(60, 'a') + "\"]", Outcome::Parsed},  // 64 bytes
      {"[\"" + std::string(61, 'a') + "\"]", Outcome::TooLarge},
      {nestedArrays(4), Outcome::Parsed},
      {nestedArrays(5), Outcome::TooDeep},
      {R"({"a":{"b":{"c":{"d":1}}}})", Outcome::Parsed},
      {R"({"a":{"b":{"c":{"d":{}}}}})", Outcome::TooDeep},
      // An unfinished text is refused for its depth before its end is seen.
      {std::string(40, '['), Outcome::TooDeep},
      {"[0,0,0,0]", Outcome::Parsed},  // the array and four items
      {"[0,0,0,0,0]", Outcome::TooManyValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const BoundedJson::Result result = BoundedJson::parse(c.text, small);
    EXPECT_EQ(result.outcome, c.outcome) << BoundedJson::describe(result.outcome);
    EXPECT_EQ(BoundedJson::value(c.text, small).has_value(), c.outcome == Outcome::Parsed);
    if (c.outcome == Outcome::Parsed) EXPECT_EQ(result.value, Json::parse(c.text));
    else EXPECT_TRUE(result.value.is_null());
  }
}

// The review's crash input: 400 KB of nesting, which a plain parse builds and a copy of then overflows the
// stack walking. Here it is refused at the default depth and nothing deep is ever built.
TEST(BoundedJsonTest, FourHundredKilobytesOfNestingAreRefusedByDefault) {
  const std::string deep = R"({"time":1,"value":)" + nestedArrays(200'000) + "}";
  EXPECT_EQ(BoundedJson::parse(deep).outcome, Outcome::TooDeep);
  EXPECT_EQ(BoundedJson::parse(nestedArrays(32)).outcome, Outcome::Parsed);
  EXPECT_EQ(BoundedJson::parse(nestedArrays(33)).outcome, Outcome::TooDeep);
  // A value within the limits is the library's own reading, repeated keys keeping their last value.
  const auto value = BoundedJson::value(R"({"k":[1,-2,3.5,"\u00e9",true,null,{}],"k2":1,"k2":"last"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, (Json{{"k", Json::array({1, -2, 3.5, "\u00e9", true, nullptr, Json::object()})}, {"k2", "last"}}));
}

}  // namespace bounded_json_test
}  // namespace velmor
