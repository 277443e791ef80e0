// The reader of JSON text accepts and refuses what the JSON library's strict parse does and reads the same
// values, kinds of number included: on a table of the edges of the grammar, and on many texts made by
// damaging valid ones byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/JsonEventReader.h"

namespace velmor {
namespace json_event_reader_test {

using Json = nlohmann::json;

// Limits no text here comes near: what is compared is the reading itself.
const BoundedJson::Limits kWide{.maxBytes = SIZE_MAX, .maxDepth = 10'000, .maxValues = SIZE_MAX};

// Equal values of the same kinds all the way down (the library's own == takes 1 and 1.0 as equal).
bool sameValue(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
      if (it.key() != other.key() || !sameValue(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameValue(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Our reading against the library's, for one text.
void expectReadAsTheLibrary(const std::string& text) {
  const Json library = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool libraryAccepts = !library.is_discarded();
  const auto ours = BoundedJson::value(text, kWide);
  ASSERT_EQ(ours.has_value(), libraryAccepts) << "text: " << Json(text).dump(-1, ' ', true,
                                                                             Json::error_handler_t::replace);
  if (libraryAccepts) {
    EXPECT_TRUE(sameValue(*ours, library)) << "ours " << ours->dump() << " library " << library.dump();
  }
}

TEST(JsonEventReaderTest, AcceptsAndReadsAsTheLibraryOnTheEdgesOfTheGrammar) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      // Values and white space around them.
      {"null", true}, {" \t\r\n true \n", true}, {"false", true}, {"nul", false}, {"truex", false},
      {"True", false}, {" ", false}, {"\f1", false}, {"1 2", false}, {"{} {}", false}, {"[", false},
      {"]", false}, {"{", false}, {"[1,]", false}, {"[,1]", false}, {"[1 2]", false}, {"{\"a\" 1}", false},
      {"{\"a\":}", false}, {"{\"a\":1,}", false}, {"{1:2}", false}, {"{\"a\":1 \"b\":2}", false},
      {"[[[]], {}, [{}], {\"\":[]}]", true}, {"{\"a\":1,\"a\":2}", true},
      // A byte order mark may lead the text; nothing else unusual may.
      {"\xEF\xBB\xBF[1]", true}, {"\xEF\xBB[1]", false}, {"\xEF[1]", false}, {" \xEF\xBB\xBF[1]", false},
      // Numbers: kinds, bounds and the shapes the grammar refuses.
      {"0", true}, {"-0", true}, {"01", false}, {"-", false}, {"+1", false}, {".5", false}, {"1.", false},
      {"1.5", true}, {"-1.5e3", true}, {"1e", false}, {"1e+", false}, {"1E-2", true}, {"2e308", false}, {"-1e999", false},
      {"1e-400", true}, {"18446744073709551615", true}, {"18446744073709551616", true},
      {"-9223372036854775808", true}, {"-9223372036854775809", true}, {"9223372036854775808", true},
      {"0x10", false}, {"1.0e+0001", true}, {"[-]", false}, {"[1e5,-0.0,123456789012345678901234567890]", true},
      // Strings: escapes, surrogates, control characters and UTF-8.
      {R"("a\"b\\c\/d\b\f\n\r\t")", true}, {R"("\x")", false}, {R"("\u00e9\u20AC")", true},
      {R"("\u0000")", true}, {R"("\ud83d\ude00")", true}, {R"("\ud83d")", false}, {R"("\ude00")", false},
      {R"("\ud83d\u0041")", false}, {R"("\ud83dx")", false}, {R"("\u12")", false}, {R"("\u12G4")", false},
      {"\"a\tb\"", false}, {"\"a\nb\"", false}, {std::string("\"a\0b\"", 5), false}, {"\"\x7f\"", true},
      {"\"\xc3\xa9\"", true}, {"\"\xc3\"", false}, {"\"\xc0\xaf\"", false}, {"\"\xe0\x9f\x80\"", false},
      {"\"\xed\xa0\x80\"", false}, {"\"\xef\xbf\xbd\"", true}, {"\"\xf0\x9f\x98\x80\"", true},
      {"\"\xf4\x90\x80\x80\"", false}, {"\"\xf5\x80\x80\x80\"", false}, {"\"\x80\"", false}, {"\"abc", false},
      {"{\"\xc3\xa9\":\"k\"}", true}, {"{\"\xff\":1}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BoundedJson::value(c.text, kWide).has_value(), c.accepted);
    expectReadAsTheLibrary(c.text);
  }
}

// Texts near valid ones: each a valid document with a few bytes replaced, inserted or removed, drawn from
// the bytes that matter to the grammar. The same seed every run, so a failure repeats.
TEST(JsonEventReaderTest, DamagedTextsAreReadAsTheLibraryReadsThem) {
  const std::vector<std::string> documents = {
      R"({"type":"clientStatus","data":{"profileName":"","UserName":"bench","n":42}})",
      R"([1,-2,3.25,-0.5e-3,1E+2,true,false,null,"\u00e9\ud83d\ude00\n",{"a":[{}],"b":""}])",
      "{\"k\xc3\xa9y\":\"v\xe2\x82\xac\",\"n\":18446744073709551615,\"m\":-9223372036854775808}",
      R"({"a" : [ 1 , 2 ] , "b" : { "c" : "d\\\"e" } })",
  };
  const std::string alphabet = "{}[]:,\" \\/ubfnrt0123456789-+.eEaxtrufalsn\x01\x7f\x80\xbf\xc3\xe2\xed\xef\xf0\xf4\xff";
  std::mt19937 random(20261220);
  int accepted = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text = documents[random() % documents.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      const char byte = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text[at] = byte; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        default: text.erase(at, 1); break;
      }
    }
    expectReadAsTheLibrary(text);
    if (HasFatalFailure()) return;
    if (BoundedJson::value(text, kWide)) ++accepted;
  }
  // Both kinds of text were met: damage that keeps a text JSON and damage that does not.
  EXPECT_GT(accepted, 500);
  EXPECT_LT(accepted, 19'500);
}

// A handler that says stop ends the read there, and nesting far deeper than any stack could recurse is
// followed without recursion.
TEST(JsonEventReaderTest, StopsWhenTheHandlerSaysSoAndFollowsDeepNestingWithoutRecursion) {
  struct Counter {
    std::size_t events = 0;
    std::size_t stopAt = SIZE_MAX;
    bool step() { return ++events < stopAt; }
    bool null() { return step(); }
    bool boolean(bool) { return step(); }
    bool number_integer(std::int64_t) { return step(); }
    bool number_unsigned(std::uint64_t) { return step(); }
    bool number_float(double, const std::string&) { return step(); }
    bool string(std::string&) { return step(); }
    bool key(std::string&) { return step(); }
    bool start_object(std::size_t) { return step(); }
    bool end_object() { return step(); }
    bool start_array(std::size_t) { return step(); }
    bool end_array() { return step(); }
  };
  Counter all;
  EXPECT_TRUE(JsonEventReader::read(R"({"a":[1,"x",null]})", all));
  EXPECT_EQ(all.events, 8u);
  Counter stopped{.stopAt = 3};
  EXPECT_FALSE(JsonEventReader::read(R"({"a":[1,"x",null]})", stopped));
  EXPECT_EQ(stopped.events, 3u);
  const std::size_t levels = 1'000'000;
  Counter deep;
  EXPECT_TRUE(JsonEventReader::read(std::string(levels, '[') + std::string(levels, ']'), deep));
  EXPECT_EQ(deep.events, 2 * levels);
}

}  // namespace json_event_reader_test
}  // namespace velmor
