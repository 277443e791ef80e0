// Images made by tests: PNG and BMP files written here byte by byte (no image library), JPEGs made from them
// by the thumbnail program, and the pixel size read back from a JPEG's frame header. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace testsupport {

class TestImages {
 public:
  // The built thumbnail program.
  static std::string imageTool();
  // An RGB PNG of the size with a gradient, written to path.
  static bool writePng(const std::string& path, int width, int height);
  // A 24-bit BMP of the size with a gradient, written to path.
  static bool writeBmp(const std::string& path, int width, int height);
  // A JPEG of the size at path, owned by `user` (the program converts as that user, who must reach the
  // folder). Requires: root.
  static bool writeJpeg(const std::string& path, int width, int height, const std::string& user);
  // Width and height from the first frame header (SOF) of JPEG bytes; nullopt when there is none.
  static std::optional<std::pair<int, int>> jpegSize(const std::string& bytes);
};

}  // namespace testsupport
