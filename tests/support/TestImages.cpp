/*
 * Produces image files for tests: PNG and BMP are assembled byte by byte from a computed colour
 * pattern, while JPEG comes from running an external converter on a PNG written just before. The
 * converter runs as a given user and sends its result to standard output, which is saved only if
 * jpegSize finds a frame header in it. The writers report failure by returning false.
 */
#include "tests/support/TestImages.h"

#include <pwd.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/Process.h"

namespace testsupport {

namespace {

void putBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length field counts only the data, while the checksum covers the four type bytes and the
// data together, so both go into body first.
void putChunk(std::string& out, const char* type, const std::string& data) {
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  putBigEndian(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                       static_cast<uInt>(body.size()))));
}

}  // namespace

std::string TestImages::imageTool() {
  const char* binary = std::getenv("VELMOR_TEST_BINARY_DIR");
  return std::string(binary ? binary : ".") + "/daemon/imgtool/velmor-imgtool";
}

bool TestImages::writePng(const std::string& path, int width, int height) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    // Each PNG row starts with a filter byte, 0 meaning unfiltered; hence the 1 + 3 * width bytes
    // per row reserved above.
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      // Red runs from 0 at the left edge to 255 at the right; a one-pixel width divides by 1
      // instead of 0.
      raw.push_back(static_cast<char>((x * 255) / (width > 1 ? width - 1 : 1)));
      raw.push_back(static_cast<char>((y * 255) / (height > 1 ? height - 1 : 1)));
      raw.push_back(static_cast<char>((x + y) & 0xFF));
    }
  }
  uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 1) != Z_OK)
    return false;
  // compress2 has replaced the upper bound in packedSize with the real length, so the unused tail
  // is cut off before it reaches the chunk.
  packed.resize(packedSize);
  std::string header;
  putBigEndian(header, static_cast<std::uint32_t>(width));
  putBigEndian(header, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, which would otherwise end the string early.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << png;
  return static_cast<bool>(out);
}

bool TestImages::writeBmp(const std::string& path, int width, int height) {
  const auto little = [](std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // BMP rows are padded to a multiple of four bytes: width 5 gives 15 colour bytes, and (15 + 3) /
  // 4 * 4 = 16.
  const std::size_t rowBytes = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  const auto pixels = static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(height));
  std::string bmp = "BM";
  // Pixel data starts after a 14-byte file header and a 40-byte info header, 54 bytes in all.
  little(bmp, 54 + pixels, 4);
  little(bmp, 0, 4);
  little(bmp, 54, 4);
  little(bmp, 40, 4);
  little(bmp, static_cast<std::uint32_t>(width), 4);
  little(bmp, static_cast<std::uint32_t>(height), 4);
  little(bmp, 1, 2);
  little(bmp, 24, 2);
  little(bmp, 0, 4);
  little(bmp, pixels, 4);
  little(bmp, 2835, 4);
  little(bmp, 2835, 4);
  little(bmp, 0, 8);
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      row.push_back(static_cast<char>(x & 0xFF));
      row.push_back(static_cast<char>(y & 0xFF));
      row.push_back(static_cast<char>((x + y) & 0xFF));
    }
    row.resize(rowBytes, '\0');
    bmp += row;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bmp;
  return static_cast<bool>(out);
}

bool TestImages::writeJpeg(const std::string& path, int width, int height, const std::string& user) {
  const passwd* entry = ::getpwnam(user.c_str());
  if (entry == nullptr) return false;
  const std::string png = path + ".source.png";
  // The converter runs as this user, so the source is handed over first; giving files to another
  // user normally needs root.
  if (!writePng(png, width, height) || ::chown(png.c_str(), entry->pw_uid, entry->pw_gid) != 0) return false;
  platform::Process convert(imageTool(), {"-s", "format", "jpeg", "formatOptions", "90", png, "--out", "-"});
  convert.setUser(user);
  convert.setWorkingDirectory("/");
  const platform::ProcessResult result = convert.run();
  ::unlink(png.c_str());
  if (!result.succeeded() || !jpegSize(result.output)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << result.output;
  // Closing flushes the data, so a late write error shows in the stream state tested next.
  out.close();
  return out && ::chown(path.c_str(), entry->pw_uid, entry->pw_gid) == 0;
}

std::optional<std::pair<int, int>> TestImages::jpegSize(const std::string& bytes) {
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (byte(at) != 0xFF) return std::nullopt;
    const unsigned char marker = byte(at + 1);
    // The length includes its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 2 + 2 + 16 = 20.
    const std::size_t length = (byte(at + 2) << 8) | byte(at + 3);
    // Frame headers: SOF0 to SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 9 > bytes.size()) return std::nullopt;
      // The frame header stores height before width; the pair is returned as width, then height.
      return std::make_pair((byte(at + 7) << 8) | byte(at + 8), (byte(at + 5) << 8) | byte(at + 6));
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace testsupport
