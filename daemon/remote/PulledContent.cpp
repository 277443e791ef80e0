#include "daemon/remote/PulledContent.h"

#include <zlib.h>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor::daemon {

std::optional<std::string> PulledContent::decompressed(std::string_view base64Gzip) {
  const auto data = velmor::DKUtility::base64Decode(base64Gzip);
  if (!data || data->size() < 2 || static_cast<unsigned char>((*data)[0]) != 0x1f ||
      static_cast<unsigned char>((*data)[1]) != 0x8b)
    return std::nullopt;
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data->data()));
  stream.avail_in = static_cast<uInt>(data->size());
  std::string out;
  char buffer[64 * 1024];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (out.size() > kMaxText) {
      status = Z_MEM_ERROR;
      break;
    }
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      status = Z_DATA_ERROR;  // the data ended before the stream did
      break;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> PulledContent::text(std::string_view content) {
  if (auto inflated = decompressed(content)) return inflated;
  // Base64 of gzip data that failed to inflate is refused, not taken as text.
  const auto data = velmor::DKUtility::base64Decode(content);
  if (data && data->size() >= 2 && static_cast<unsigned char>((*data)[0]) == 0x1f &&
      static_cast<unsigned char>((*data)[1]) == 0x8b)
    return std::nullopt;
  return std::string(content);
}

}  // namespace velmor::daemon
