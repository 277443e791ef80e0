// Client text in log lines: escaped so it cannot break or forge a line, and cut short with its length.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "common/foundation/ClientLogText.h"

namespace velmor {
namespace {

TEST(ClientLogTextTest, ShortTextIsQuotedAndEscapedWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice", R"("alice")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nforged : entry\r", R"("line\nforged : entry\r")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // broken UTF-8 becomes the replacement character
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ClientLogText::quoted(text), expected) << text;
}

TEST(ClientLogTextTest, LongTextIsCutWithItsFullLengthNoted) {
  const std::string name(1 << 20, 'x');
  const std::string out = ClientLogText::quoted(name);
  EXPECT_EQ(out, "\"" + std::string(ClientLogText::kMaxBytes, 'x') + "\"... (1048576 bytes)");

  // Escapes do not let the line grow past the limit: 4 KiB of control characters stay short.
  const std::string controls(4096, '\x01');
  const std::string escaped = ClientLogText::quoted(controls);
  EXPECT_LE(escaped.size(), ClientLogText::kMaxBytes + 40);
  EXPECT_EQ(escaped.find('\x01'), std::string::npos);
  EXPECT_NE(escaped.find("(4096 bytes)"), std::string::npos);

  // A cut never splits a character: 300 two-byte characters keep whole ones only.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
  const std::string cut = ClientLogText::quoted(accents, 11);
  EXPECT_EQ(cut, "\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"... (600 bytes)");
}

TEST(ClientLogTextTest, JsonValuesAreShownCompactAndCut) {
  EXPECT_EQ(ClientLogText::json(nlohmann::json{{"k", "v"}, {"n", 1}}), R"({"k":"v","n":1})");
  EXPECT_EQ(ClientLogText::json(nlohmann::json("a\nb")), R"("a\nb")");

  nlohmann::json big = nlohmann::json::array();
  for (int i = 0; i < 100000; ++i) big.push_back("item");
  const std::string whole = big.dump();
  const std::string out = ClientLogText::json(big);
  EXPECT_EQ(out,
            whole.substr(0, ClientLogText::kMaxBytes) + "... (" + std::to_string(whole.size()) + " bytes)");
  EXPECT_EQ(ClientLogText::json(big, 5), "[\"ite... (" + std::to_string(whole.size()) + " bytes)");
}

}  // namespace
}  // namespace velmor
