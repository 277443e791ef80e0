// The parser of frame bodies: nesting, value and memory limits refuse hostile bodies without building or
// walking them, long bodies of short types are refused from their type alone, and a message's data is
// handed over whole.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

// Bytes the heap holds for the process's live allocations.
std::size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string membersBody(std::size_t count, const char* keyFormat, const char* value) {
  std::string body = R"({"type":"T","data":{)";
  for (std::size_t i = 0; i < count; ++i) {
    char key[80];
    std::snprintf(key, sizeof key, keyFormat, static_cast<unsigned long>(i));
    body += (i ? ",\"" : "\"") + std::string(key) + "\":" + value;
  }
  return body + "}}";
}

std::string itemsBody(std::size_t count, const std::string& item) {
  std::string body = R"({"type":"T","data":[)";
  for (std::size_t i = 0; i < count; ++i) body += (i ? "," : "") + item;
  return body + "]}";
}

TEST(ClientLinkBodyParserTest, TheMemoryLimitBoundsWhatTheParsedMessageHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator keeps its own books";
#endif
  const struct {
    const char* shape;
    std::string body;
  } cases[] = {
      {"long keys", membersBody(20'000, "%060lu", "1")},
      {"short keys", membersBody(50'000, "k%lu", "true")},
      {"long texts", itemsBody(5'000, "\"" + std::string(200, 'x') + "\"")},
      {"small objects", itemsBody(20'000, R"({"a":1,"b":[null,"text"]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    // What the message really holds on the heap while it lives.
    const std::size_t before = heapInUse();
    auto parsed = ClientLinkBodyParser::parse(c.body, {.maxBytes = SIZE_MAX});
    const std::size_t held = heapInUse() - before;
    ASSERT_EQ(parsed.outcome, Outcome::Parsed);
    parsed.message.reset();
    // A limit a little below that refuses the body; twice that lets it through, so ordinary bodies are not
    // refused for memory they do not take.
    EXPECT_EQ(ClientLinkBodyParser::parse(c.body, {.maxBytes = held - held / 20}).outcome, Outcome::TooLarge);
    EXPECT_EQ(ClientLinkBodyParser::parse(c.body, {.maxBytes = 2 * held}).outcome, Outcome::Parsed);
  }
}

TEST(ClientLinkBodyParserTest, LongBodiesOfShortTypesAreRefusedFromTheirTypeBeforeAnyValueIsBuilt) {
  const ClientLinkBodyParser::Limits limits{.maxShortBodyBytes = 1000, .longBodyTypes = {"Long"}};
  const std::string padding = R"(,"pad":")" + std::string(2000, 'x') + R"(")";
  const struct {
    std::string body;
    Outcome outcome;
    const char* type;
  } cases[] = {
      {R"({"type":"Long","data":{"a":1})" + padding + "}", Outcome::Parsed, "Long"},
      {R"({"type":"Short","data":{"a":1})" + padding + "}", Outcome::TooLongForType, nullptr},
      {R"({"type":"Short","data":{"a":1}})", Outcome::Parsed, "Short"},
      // A repeated "type" counts with its last value, as the message's type does.
      {R"({"type":"Long","data":{"type":"Long"})" + padding + R"(,"type":"Short"})", Outcome::TooLongForType,
       nullptr},
      {R"({"type":"Short")" + padding + R"(,"type":"Long"})", Outcome::Parsed, "Long"},
      {R"({"type":7)" + padding + "}", Outcome::NotAMessage, nullptr},
      {R"({"type":"Long")" + padding, Outcome::NotJson, nullptr},
      {R"(["Long",")" + std::string(2000, 'x') + R"("])", Outcome::NotAMessage, nullptr},
      {R"({"type":"Long","data":)" + std::string(2000, '[') + "1" + std::string(2000, ']') + "}", Outcome::TooDeep,
       nullptr},
  };
  for (const auto& c : cases) {
    const auto result = ClientLinkBodyParser::parse(c.body, limits);
    EXPECT_EQ(result.outcome, c.outcome) << c.body.substr(0, 60);
    if (c.type) {
      EXPECT_EQ(result.message->type, c.type);
    }
  }
  // Two million values of a short type cost their scan only: refused for the type, not for the values.
  std::string many = R"({"type":"Short","data":[)";
  for (int i = 0; i < 2'000'000; ++i) many += "0,";
  many += "0]}";
  EXPECT_EQ(ClientLinkBodyParser::parse(many, limits).outcome, Outcome::TooLongForType);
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
