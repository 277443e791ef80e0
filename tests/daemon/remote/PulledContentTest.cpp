#include "daemon/remote/PulledContent.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor::daemon {
namespace {

std::string gzipBase64(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return velmor::DKUtility::getBase64EncodedStringFromString(out);
}

TEST(PulledContentTest, CompressedAndTextContentBothReadAndDamagedOrOversizedContentIsRefused) {
  const std::string json = R"({"bkpset": ["/home/alice/Documents"]})";
  EXPECT_EQ(PulledContent::text(gzipBase64(json)), json);
  EXPECT_EQ(PulledContent::text(json), json);
  EXPECT_EQ(PulledContent::text(""), "");

  // Cut short: the gzip stream never ends.
  std::string cut = gzipBase64(std::string(5000, 'x') + json);
  const auto raw = velmor::DKUtility::base64Decode(cut);
  ASSERT_TRUE(raw);
  const std::string half = velmor::DKUtility::getBase64EncodedStringFromString(raw->substr(0, raw->size() / 2));
  EXPECT_EQ(PulledContent::text(half), std::nullopt);

  // Exactly the cap inflates; one byte more is refused, however small the compressed text.
  const std::string atCap(PulledContent::kMaxText, 'a');
  EXPECT_EQ(PulledContent::decompressed(gzipBase64(atCap))->size(), PulledContent::kMaxText);
  const std::string bomb = gzipBase64(atCap + "a");
  EXPECT_LT(bomb.size(), 100'000u);
  EXPECT_EQ(PulledContent::text(bomb), std::nullopt);
}

}  // namespace
}  // namespace velmor::daemon
