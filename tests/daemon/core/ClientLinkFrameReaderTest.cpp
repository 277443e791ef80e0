#include "daemon/core/ClientLinkFrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/ClientLinkMessage.h"

namespace velmor::daemon {
namespace {

std::string header(std::uint64_t length) {
  std::string h(ClientLinkMessage::kHeaderSize, '\0');
  ClientLinkMessage::encodeLength(length, reinterpret_cast<unsigned char*>(h.data()));
  return h;
}
std::string frame(const std::string& body) { return header(body.size()) + body; }

struct Fed {
  std::vector<std::string> bodies;
  bool ok = true;
};

// Feeds the stream in chunks of the given size (0: all at once).
Fed feedInChunks(const std::string& stream, std::size_t chunk, std::uint64_t limit = 1024) {
  ClientLinkFrameReader reader(limit);
  Fed fed;
  const std::size_t step = chunk == 0 ? stream.size() : chunk;
  for (std::size_t pos = 0; pos < stream.size() && fed.ok; pos += step) {
    fed.ok = reader.feed(std::string_view(stream).substr(pos, step),
                         [&](std::string_view body) { fed.bodies.emplace_back(body); });
  }
  return fed;
}

TEST(ClientLinkFrameReaderTest, BodiesComeOutWhole_HoweverTheStreamIsSplit) {
  const std::string stream = frame("{\"a\":1}") + frame("") + frame("second") + frame(std::string(300, 'x'));
  const std::vector<std::string> expected = {"{\"a\":1}", "second", std::string(300, 'x')};
  for (std::size_t chunk : {0u, 1u, 3u, 7u, 8u, 9u, 64u}) {
    const Fed fed = feedInChunks(stream, chunk);
    EXPECT_TRUE(fed.ok) << "chunk " << chunk;
    EXPECT_EQ(fed.bodies, expected) << "chunk " << chunk;
  }
}

TEST(ClientLinkFrameReaderTest, LengthOverTheLimitFailsForGood_AfterEarlierBodies) {
  struct Case {
    std::uint64_t length;
    bool ok;
  };
  for (const Case c : {Case{1024, true}, Case{1025, false}, Case{1ull << 40, false}, Case{~0ull, false}}) {
    ClientLinkFrameReader reader(1024);
    std::vector<std::string> bodies;
    auto collect = [&](std::string_view body) { bodies.emplace_back(body); };
    const bool ok = reader.feed(frame("before") + header(c.length), collect);
    EXPECT_EQ(ok, c.ok) << c.length;
    EXPECT_EQ(bodies, std::vector<std::string>{"before"}) << c.length;
    if (!c.ok) {
      // The stream cannot be trusted after a bad length: nothing more comes out.
      EXPECT_FALSE(reader.feed(frame("after"), collect));
      EXPECT_EQ(bodies.size(), 1u);
      EXPECT_EQ(reader.pendingBytes(), 0u);
    }
  }
}

TEST(ClientLinkMessageTest, LengthIsLittleEndianAndParseKeepsOnlyTypedObjects) {
  const std::string f = ClientLinkMessage::frame(ClientLinkMessage::make("PingMessage", {{"k", "v"}}));
  const std::string body = R"({"data":{"k":"v"},"type":"PingMessage"})";
  EXPECT_EQ(f.substr(0, 8), std::string("\x27\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(f.substr(8), body);
  EXPECT_EQ(ClientLinkMessage::decodeLength(reinterpret_cast<const unsigned char*>("\x01\x02\0\0\0\0\0\x80")),
            0x8000000000000201ull);

  auto parsed = ClientLinkMessage::parse(body);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->type, "PingMessage");
  EXPECT_EQ(parsed->stringValue("k"), "v");
  EXPECT_EQ(ClientLinkMessage::parse(R"({"type":"X","data":""})")->data, "");

  for (const char* bad : {"", "not json", "[1,2]", "\"text\"", "{}", R"({"type":3})", "{\"type\":\"a\"",
                          "{\"type\":\"\xff\xfe\"}"}) {
    EXPECT_FALSE(ClientLinkMessage::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmor::daemon
