// The parser of frame bodies: nesting and value limits refuse hostile bodies without building or walking
// them, and a message's data is handed over whole.
#include <gtest/gtest.h>

#include <string>

#include "common/foundation/ClientLinkBodyParser.h"

namespace velmor {
namespace {

using Outcome = ClientLinkBodyParser::Outcome;

// {"type":"T","data":X} where X nests `levels` arrays (or objects) around a 1.
std::string nested(std::size_t levels, bool objects) {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += objects ? "{\"a\":" : "[";
    close += objects ? "}" : "]";
  }
  return R"({"type":"T","data":)" + open + "1" + close + "}";
}

TEST(ClientLinkBodyParserTest, NestingIsRefusedPastTheLimit_HoweverDeep) {
  struct Case {
    std::size_t levels;
    Outcome outcome;
  };
  // The body's own object is the first level.
  for (const Case c : {Case{63, Outcome::Parsed}, Case{64, Outcome::TooDeep}, Case{20'000, Outcome::TooDeep},
                       Case{100'000, Outcome::TooDeep}}) {
    for (const bool objects : {false, true}) {
      const auto result = ClientLinkBodyParser::parse(nested(c.levels, objects));
      EXPECT_EQ(result.outcome, c.outcome) << c.levels << (objects ? " objects" : " arrays");
      EXPECT_EQ(result.message.has_value(), c.outcome == Outcome::Parsed);
    }
  }
  // An unfinished deep body is refused for its depth before its end is seen.
  EXPECT_EQ(ClientLinkBodyParser::parse(R"({"type":"T","data":)" + std::string(1000, '[')).outcome,
            Outcome::TooDeep);
  // The limit is the caller's.
  EXPECT_EQ(ClientLinkBodyParser::parse(nested(3, false), {.maxDepth = 3}).outcome, Outcome::TooDeep);
  EXPECT_EQ(ClientLinkBodyParser::parse(nested(2, false), {.maxDepth = 4}).outcome, Outcome::Parsed);
}

TEST(ClientLinkBodyParserTest, ValuesPastTheLimitAreRefused) {
  // Seven values: the object, "T", the array and its four items (keys are not values).
  const std::string body = R"({"type":"T","data":[0,0,0,0]})";
  EXPECT_EQ(ClientLinkBodyParser::parse(body, {.maxValues = 7}).outcome, Outcome::Parsed);
  EXPECT_EQ(ClientLinkBodyParser::parse(body, {.maxValues = 6}).outcome, Outcome::TooManyValues);
  // Millions of empty arrays in a few megabytes are refused, not built.
  std::string many = R"({"type":"T","data":[)";
  for (int i = 0; i < 1'000'000; ++i) many += "[],";
  many += "[]]}";
  EXPECT_EQ(ClientLinkBodyParser::parse(many).outcome, Outcome::TooManyValues);
}

TEST(ClientLinkBodyParserTest, OutcomesOfBodiesThatAreNoMessage) {
  const std::pair<std::string, Outcome> cases[] = {
      {"", Outcome::Empty},
      {"not json", Outcome::NotJson},
      {R"({"type":"T"} trailing)", Outcome::NotJson},
      {"{\"type\":\"\xff\"}", Outcome::NotJson},
      {"[1,2]", Outcome::NotAMessage},
      {R"({"type":3})", Outcome::NotAMessage},
      {R"({"data":{}})", Outcome::NotAMessage},
  };
  for (const auto& [body, outcome] : cases) {
    EXPECT_EQ(ClientLinkBodyParser::parse(body).outcome, outcome) << body;
    EXPECT_FALSE(ClientLinkBodyParser::describe(outcome).empty());
  }
}

TEST(ClientLinkBodyParserTest, DataIsHandedOverAndOtherTopLevelKeysStay) {
  const auto result = ClientLinkBodyParser::parse(
      R"({"type":"Progress","State":"1","data":{"k":[1,{"x":null}],"k":"last"}})");
  ASSERT_EQ(result.outcome, Outcome::Parsed);
  const ClientLinkMessage& message = *result.message;
  EXPECT_EQ(message.type, "Progress");
  // A repeated key keeps its last value, as the JSON reader always did.
  EXPECT_EQ(message.data, (nlohmann::json{{"k", "last"}}));
  EXPECT_EQ(message.body, (nlohmann::json{{"type", "Progress"}, {"State", "1"}}));
  EXPECT_EQ(ClientLinkBodyParser::parse(R"({"type":"X"})").message->data, "");
  EXPECT_EQ(
      ClientLinkBodyParser::parse(R"({"type":"X","data":[1.5,true,-2,18446744073709551615]})").message->data,
      nlohmann::json::parse("[1.5,true,-2,18446744073709551615]"));
}

}  // namespace
}  // namespace velmor
