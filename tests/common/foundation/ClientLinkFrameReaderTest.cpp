#include "common/foundation/ClientLinkFrameReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/ClientLinkMessage.h"

namespace velmor {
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

// Ordinary bodies are held on the heap and long ones in mapped memory; a body that grows past the heap's
// limit moves over with every byte it had, and reads out byte for byte whatever its reads' sizes.
TEST(ClientLinkFrameReaderTest, BodiesEitherSideOfTheHeapLimitComeOutByteForByte) {
  constexpr std::size_t kLimit = ClientLinkFrameBuffer::kHeapLimit;
  std::string stream;
  std::vector<std::string> expected;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4097}, kLimit - 1, kLimit,
                                 kLimit + 1, 3 * kLimit + 17}) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + size) % 26);
    stream += frame(body);
    expected.push_back(std::move(body));
  }
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1000}, std::size_t{4096}, kLimit + 3}) {
    const Fed fed = feedInChunks(stream, chunk, 1 << 20);
    EXPECT_TRUE(fed.ok) << "chunk " << chunk;
    EXPECT_TRUE(fed.bodies == expected) << "chunk " << chunk;
  }
  ClientLinkFrameBuffer buffer;
  ASSERT_TRUE(buffer.resize(kLimit));
  buffer.append(expected[4]);
  ASSERT_TRUE(buffer.resize(4 * kLimit));
  EXPECT_EQ(buffer.view(), expected[4]);
  ASSERT_TRUE(buffer.resize(kLimit));
  EXPECT_EQ(buffer.view(), expected[4]);
  EXPECT_EQ(buffer.capacity(), kLimit);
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
      EXPECT_EQ(reader.heldBytes(), 0u);
    }
  }
}

TEST(ClientLinkFrameReaderTest, ABodysBufferGrowsWithWhatArrives_AskingBeforeEachGrowth) {
  constexpr std::uint64_t kClaimed = 60ull << 20;
  std::vector<std::pair<std::size_t, std::size_t>> asked;
  std::size_t refuseAbove = SIZE_MAX;
  ClientLinkFrameReader reader(64ull << 20, [&](std::size_t from, std::size_t to) {
    asked.emplace_back(from, to);
    return to <= refuseAbove;
  });
  // A 60 MiB claim with a hundred bytes behind it holds no more than the first buffer.
  auto step = reader.consume(header(kClaimed) + std::string(100, 'x'));
  EXPECT_EQ(step.status, ClientLinkFrameReader::Status::NeedMore);
  EXPECT_TRUE(reader.inFrame());
  EXPECT_EQ(reader.heldBytes(), ClientLinkFrameReader::kFirstCapacity);
  // Bytes as they come in 64 KiB reads: the buffer stays within twice what has arrived.
  std::size_t arrived = 100;
  const std::string chunk(64 * 1024, 'y');
  while (arrived < (3u << 20)) {
    ASSERT_EQ(reader.consume(chunk).status, ClientLinkFrameReader::Status::NeedMore);
    arrived += chunk.size();
    EXPECT_LE(reader.heldBytes(), 2 * arrived);
    EXPECT_GE(reader.heldBytes(), arrived);
  }
  ASSERT_FALSE(asked.empty());
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].first, asked[i - 1].second);
  EXPECT_EQ(asked.back().second, reader.heldBytes());

  // A refused growth gives the stream up and frees what it held.
  refuseAbove = reader.heldBytes();
  step = reader.consume(std::string(reader.heldBytes(), 'z'));
  EXPECT_EQ(step.status, ClientLinkFrameReader::Status::OverBudget);
  EXPECT_EQ(reader.heldBytes(), 0u);
  EXPECT_TRUE(reader.failed());
}

TEST(ClientLinkFrameReaderTest, ConsumeStopsAtTheEndOfEachBody) {
  const std::string first = frame("{\"a\":1}");
  const std::string stream = first + frame("") + frame("two") + header(5) + "par";
  ClientLinkFrameReader reader(1024);
  auto step = reader.consume(stream);
  EXPECT_EQ(step.status, ClientLinkFrameReader::Status::Body);
  EXPECT_EQ(step.used, first.size());
  EXPECT_EQ(reader.takeBody().view(), "{\"a\":1}");
  std::string_view rest = std::string_view(stream).substr(step.used);
  step = reader.consume(rest);
  EXPECT_EQ(step.status, ClientLinkFrameReader::Status::Body);
  EXPECT_EQ(reader.takeBody().view(), "two");
  rest.remove_prefix(step.used);
  step = reader.consume(rest);
  EXPECT_EQ(step.status, ClientLinkFrameReader::Status::NeedMore);
  EXPECT_EQ(step.used, rest.size());
  EXPECT_TRUE(reader.inFrame());
  EXPECT_EQ(reader.consume("ts").status, ClientLinkFrameReader::Status::Body);
  EXPECT_EQ(reader.takeBody().view(), "parts");
  EXPECT_FALSE(reader.inFrame());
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
}  // namespace velmor
